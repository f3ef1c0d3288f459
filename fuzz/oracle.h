// SPDX-License-Identifier: MIT
// The frame format's character rules, written out again on their own terms
// for the fuzz targets to judge the driver by, independent of codec/.
//
//   ~ VER ADR CID1 CID2 LENGTH INFO CHKSUM \r
//
// Every byte between SOI '~' and EOI CR travels as two hexadecimal
// characters, high nibble first, upper case when sent. CHKSUM is the 16-bit
// two's complement of the sum of the character codes before it, from VER on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace oracle {

constexpr unsigned char kSoi = '~';
constexpr unsigned char kEoi = '\r';

constexpr bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value of a hexadecimal digit, either case.
constexpr unsigned HexValue(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20u) - 'a' + 10u; }

constexpr unsigned char UpperDigit(unsigned v) {
  return static_cast<unsigned char>("0123456789ABCDEF"[v & 0xFu]);
}

constexpr unsigned char LowerDigit(unsigned v) {
  return static_cast<unsigned char>("0123456789abcdef"[v & 0xFu]);
}

inline std::uint16_t Checksum(const unsigned char* chars, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += chars[i];
  return static_cast<std::uint16_t>(0x10000u - (sum & 0xFFFFu));
}

// Whether the n characters end in the CHKSUM of those before them, all four
// in upper case or all four in lower case.
inline bool ChecksumHolds(const unsigned char* chars, std::size_t n) {
  if (n < 4) return false;
  const std::uint16_t sum = Checksum(chars, n - 4);
  bool upper = true;
  bool lower = true;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned nibble = (sum >> (12 - 4 * k)) & 0xFu;
    upper = upper && chars[n - 4 + k] == UpperDigit(nibble);
    lower = lower && chars[n - 4 + k] == LowerDigit(nibble);
  }
  return upper || lower;
}

// A property does not hold: report it and stop, so that libFuzzer keeps the
// input that showed it.
[[noreturn]] inline void Fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %s (%lld)\n", what, detail);
  std::abort();
}

inline void Check(bool ok, const char* what, long long detail = 0) {
  if (!ok) Fail(what, detail);
}

}  // namespace oracle
