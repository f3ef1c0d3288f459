// SPDX-License-Identifier: MIT
// Hexadecimal character conversions of the frame format.
//
// Between its start and end characters a frame carries every byte as two
// ASCII hexadecimal characters, high nibble first: the byte 0x7E travels as
// "7E". Outgoing letters are upper case; on receipt '0'-'9', 'A'-'F' and
// 'a'-'f' are accepted. A character that is not a hexadecimal digit decodes
// as 0: by the time received text is decoded its checksum and its digits
// have been verified.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Value of one hexadecimal character, 0 for any other character.
constexpr std::uint8_t NibbleOf(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return 0;
}

// True for the characters a frame may carry between SOI and EOI: '0'-'9',
// 'A'-'F' and 'a'-'f'.
constexpr bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Outgoing digits, upper case.
inline constexpr unsigned char kHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Upper-case character of the low nibble of v.
constexpr unsigned char CharOf(unsigned v) { return kHexDigits[v & 0xFu]; }

// The byte written by p[0] (high nibble) and p[1] (low nibble).
inline std::uint8_t AscToHex(const unsigned char* p) {
  return static_cast<std::uint8_t>((NibbleOf(p[0]) << 4) | NibbleOf(p[1]));
}

// The 16-bit value written by p[0] to p[3], p[0] most significant.
inline std::uint16_t Asc4ToHex(const unsigned char* p) {
  return static_cast<std::uint16_t>((AscToHex(p) << 8) | AscToHex(p + 2));
}

// Asc4ToHex with an int result, 0 to 65535; no sign is applied.
inline int HexToInt(const unsigned char* p) { return Asc4ToHex(p); }

// Toolkit functions no entry point calls, kept with the toolkit's names and
// signatures as the host's other drivers have them, for the tools and the
// tests (codec/hex.cpp, in t0225_codec_kit, outside the shipped library):
// HexToAsc, Data_Open and Data_Close.
//
// In place: turns each of the first n nibble values of buf into its
// character. Works in pairs, so for an odd n the last value stays as it is.
void HexToAsc(unsigned char* buf, std::uint16_t n);

// In place: expands count bytes into 2 * count nibbles, high nibble first,
// from the last byte backwards so nothing is overwritten before it is read.
// buf must hold 2 * count bytes. Returns 2 * count modulo 256: the frame
// counts are 8-bit.
std::uint8_t Data_Open(unsigned char* buf, std::uint8_t count);

// In place inverse of Data_Open: packs count / 2 nibble pairs into bytes and
// zeroes buf[count / 2] to buf[count - 1]. Returns count / 2.
std::uint8_t Data_Close(unsigned char* buf, std::uint8_t count);

}  // namespace codec
