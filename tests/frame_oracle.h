// SPDX-License-Identifier: MIT
// The framing as the tests and the fuzz targets judge the driver by it,
// written out on its own terms, apart from codec/: the character rules, and
// the frames every test builds its input and its expectations from, the
// driver's tests and the tools' alike (frame_oracle.cpp).
//
//   ~ VER ADR CID1 CID2 LENGTH INFO CHKSUM \r
//
// Every byte between SOI '~' and EOI CR travels as two hexadecimal
// characters, high nibble first, upper case when sent. CHKSUM is the 16-bit
// two's complement of the sum of the character codes before it, from VER on;
// LENGTH's LCHKSUM makes its four nibbles sum to 0 modulo 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ------------------------------------------------------------ frames

// "~" + body + CHKSUM + end.
std::string Frame(const std::string& body, const char* end = "\r");

// The reading reply of a device: the given status and hundredths of a degree.
std::string Reading(std::uint16_t address_word, unsigned status, unsigned centi);

// The poll request of a device: CID1 00, CID2 02, LENGTH 8008, four zero
// INFO bytes.
std::string Poll(std::uint16_t address_word);

// Any frame: the address word, CID1, CID2, LENGTH for the INFO characters
// given, the INFO characters, CHKSUM and end.
std::string Encode(unsigned address_word, unsigned cid1, unsigned cid2, const std::string& info_hex,
                   const char* end = "\r");

}  // namespace oracle
