// SPDX-License-Identifier: MIT
#include "tools/common/numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

bool ParseHex(const std::string& text, unsigned max_digits, std::uint32_t max, std::uint32_t* out) {
  std::size_t start = 0;
  // The length test leaves a bare "0x" with its prefix in place, so it fails below at the x, which
  // is no hexadecimal digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
  const std::size_t digits = text.size() - start;
  // Eight digits fill 32 bits, so whatever max_digits allows, the shift below never pushes a digit
  // out of v. Leading zeros count as digits.
  if (digits == 0 || digits > max_digits || digits > 8) return false;
  std::uint32_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return false;
    const unsigned d = std::isdigit(c) ? c - '0' : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    v = v << 4 | d;
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool ParseAddress(const std::string& text, std::uint16_t* out) {
  std::uint32_t v = 0;
  if (!ParseHex(text, 4, 0xFFFF, &v)) return false;
  *out = static_cast<std::uint16_t>(v);
  return true;
}

bool ParseDecimal(const std::string& text, long long min, long long max, long long* out) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  // A lone minus sign is refused here. Eighteen digits always fit a long long, so strtoll below
  // has no overflow to meet; leading zeros count towards the eighteen.
  if (text.size() == start || text.size() - start > 18) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < min || v > max) return false;
  *out = v;
  return true;
}

std::string AddressText(std::uint16_t address) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", static_cast<unsigned>(address));
  return b;
}

// Tries ever longer texts and returns the first that strtof turns back into v. For 18.74 these are
// 19, 18.7 and then 18.74. Negative zero comes out as "-0", since it compares equal to zero.
std::string ShortestFloat(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  const float magnitude = std::fabs(v);
  // Outside this range plain decimals would be long. A value inside it that twelve decimals cannot
  // reproduce also falls through to the loop below.
  if (magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e9f)) {
    // Plain decimals, as few as read back: 20, 18.74, 0.01; never 2e+01.
    for (int decimals = 0; decimals <= 12; ++decimals) {
      std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
      if (std::strtof(buf, nullptr) == v) return buf;
    }
  }
  // Nine significant digits always read back as the same float.
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace tools
