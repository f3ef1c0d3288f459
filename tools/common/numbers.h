// SPDX-License-Identifier: MIT
// Numbers as every tool reads and writes them. One rule for all options and
// arguments: an address word or a frame's byte is hexadecimal, with or
// without 0x (2001 and 0x2001 are the same address), as frames and logs show
// them; every other number is decimal.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// What --help says of the rule.
inline constexpr char kNumbersHelp[] =
    "Numbers: addresses in hexadecimal, with or without 0x (2001 is 0x2001); every other number in decimal.";

// Hexadecimal digits, with or without a 0x prefix, at most max_digits of
// them, within [0, max]. False for anything else: a sign, a space, no digit.
bool ParseHex(const std::string& text, unsigned max_digits, std::uint32_t max, std::uint32_t* out);

// An address word, 0 to FFFF in hexadecimal.
bool ParseAddress(const std::string& text, std::uint16_t* out);

// A decimal integer with an optional minus sign, within [min, max]; no 0x,
// no exponent, nothing before or after.
bool ParseDecimal(const std::string& text, long long min, long long max, long long* out);

// An address word as the tools write it: 0x2001.
std::string AddressText(std::uint16_t address);

// The shortest decimal text that reads back as exactly the float v (18.74,
// not 18.739999771118164): a temperature the driver stored is a float
// widened to double. "nan", "inf" or "-inf" for those.
std::string ShortestFloat(float v);

}  // namespace tools
