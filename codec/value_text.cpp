// SPDX-License-Identifier: MIT
#include "codec/value_text.h"

#include <cstddef>
#include <cstring>
#include <ctime>

#include <time.h>  // strptime (POSIX)

namespace codec {
namespace {

int DigitValue(char c) {
  // Bytes from 0x80 up turn negative here even where plain char is unsigned, as on ARM, so they
  // take the c - 48 branch.
  const auto s = static_cast<signed char>(c);
  // Lower case is not folded: 'a' (97) gives 42, so "0a" decodes to 0x2A.
  return s >= 'A' ? s - 55 : s - 48;
}

}  // namespace

std::uint32_t IEEE_754(const char* text) {
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // The mask also folds negative sums into a byte: two blanks give -16 * 16 - 16 = -272, hence
    // 0xF0.
    const int byte = (DigitValue(text[2 * k]) * 16 + DigitValue(text[2 * k + 1])) & 0xFF;
    bits |= static_cast<std::uint32_t>(byte) << (8 * k);
  }
  return bits;
}

void D754_IEEE(float f, unsigned char* out) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof f, "binary32");
  std::memcpy(&bits, &f, sizeof bits);
  for (unsigned k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

std::uint32_t IEEE_INT_COMPAGE(const char* text) {
  for (unsigned i = 0; i < 8; ++i) {
    if (text[i] == ' ') return 0;
  }
  return IEEE_754(text);
}

int strtotime(const char* text) {
  std::tm tm{};
  const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
  // Text left over after the seconds is rejected too; mktime's own failure value is the same -1.
  if (end == nullptr || *end != '\0') return -1;
  tm.tm_isdst = -1;  // let the C library decide whether daylight saving applies
  return static_cast<int>(std::mktime(&tm));
}

}  // namespace codec
