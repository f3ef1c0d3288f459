// SPDX-License-Identifier: MIT
// CHKSUM, the one computation of it: the 16-bit two's complement of the sum
// of the character codes from VER to the end of INFO, written as four
// upper-case characters. Frame assembly (BuildFrame, EnCheckSum) and
// verification (CheckFrameText, CheckSum) both come here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/hex.h"

namespace codec {

// Nonzero for each character a frame may not carry between SOI and EOI:
// every one but the hexadecimal digits of IsHexDigit, looked up in one load.
struct NotDigitTable {
  unsigned char of[256];
};
constexpr NotDigitTable MakeNotDigitTable() {
  NotDigitTable t{};
  for (unsigned c = 0; c < 256; ++c) t.of[c] = IsHexDigit(static_cast<unsigned char>(c)) ? 0 : 1;
  return t;
}
inline constexpr NotDigitTable kNotDigit = MakeNotDigitTable();

// The sum of the character codes and, from the same pass, whether any of
// them is not a hexadecimal digit (nonzero not_digit). A caller that never
// reads not_digit pays nothing for it once this is inlined.
struct TextSum {
  unsigned sum;
  unsigned not_digit;
};
inline TextSum SumText(const unsigned char* data, std::size_t n) {
  TextSum t{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    t.sum += data[i];
    t.not_digit |= kNotDigit.of[data[i]];
  }
  return t;
}

// 16-bit two's complement of the sum of the character codes.
// Unsigned addition wraps modulo 2^32, so cutting the total to 16 bits at
// the end keeps the same low 16 bits as cutting it at every step.
constexpr std::uint16_t Complement(unsigned sum) { return static_cast<std::uint16_t>((0u - sum) & 0xFFFFu); }

// CHKSUM over data[0] to data[n-1].
inline std::uint16_t FrameChecksum(const unsigned char* data, std::size_t n) {
  return Complement(SumText(data, n).sum);
}

// w as four upper-case characters, most significant first.
constexpr void RenderWord(unsigned w, unsigned char* out) {
  out[0] = CharOf(w >> 12);
  out[1] = CharOf(w >> 8);
  out[2] = CharOf(w >> 4);
  out[3] = CharOf(w);
}

// CheckSum's verdict; with digits_only, also 1 when a character before the
// CHKSUM is not a hexadecimal digit, seen in the pass that sums them. The
// CHKSUM characters need no look: equal to a rendered checksum, they are
// digits.
inline int VerifyText(const unsigned char* data, int n, bool digits_only) {
  if (n < 4) return 1;
  const std::size_t body = static_cast<std::size_t>(n) - 4;
  const TextSum text = SumText(data, body);
  if (digits_only && text.not_digit != 0) return 1;
  unsigned char expected[4];
  RenderWord(Complement(text.sum), expected);
  const unsigned char* received = data + body;
  if (std::memcmp(expected, received, 4) == 0) return 0;
  // The same checksum in lower case is accepted too; a mix of cases is not.
  for (unsigned char& c : expected) {
    if (c > '9') c = static_cast<unsigned char>(c + 0x20);
  }
  return std::memcmp(expected, received, 4) == 0 ? 0 : 1;
}

}  // namespace codec
