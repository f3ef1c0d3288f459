// SPDX-License-Identifier: MIT
// Value text of the same toolkit: IEEE 754 single-precision values written
// as eight hexadecimal characters, and local time stamps as text.
//
// The eight characters carry the value's four bytes least significant first,
// its memory order on a little-endian unit: "0000C842" is 0x42C80000, 100.0.
//
// Toolkit functions no entry point calls, kept with the toolkit's names and
// signatures as the host's other drivers have them, for the tests
// (codec/value_text.cpp, in t0225_codec_kit, outside the shipped library).
#pragma once

#include <cstdint>

namespace codec {

// Bit pattern of the float written as text[0] to text[7]. Only '0'-'9' and
// 'A'-'F' give their hexadecimal value: a character at or above 'A' counts
// as c - 55, any other as c - 48, and each byte is taken modulo 256.
std::uint32_t IEEE_754(const char* text);

// The four bytes of f, least significant first, to out[0] to out[3].
void D754_IEEE(float f, unsigned char* out);

// IEEE_754 of text[0] to text[7], or 0 (the bits of 0.0) when one of those
// characters is a blank.
std::uint32_t IEEE_INT_COMPAGE(const char* text);

// Seconds since the epoch of a local time written "%Y-%m-%d %H:%M:%S";
// the C library decides daylight saving. -1 when text does not match.
int strtotime(const char* text);

}  // namespace codec
