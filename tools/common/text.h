// SPDX-License-Identifier: MIT
// Frames as readable text, and decimal numbers as users type them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// Printable ASCII as it stands; CR, LF, TAB and the backslash as \r, \n, \t,
// \\; every other byte as \xNN. A frame reads ~20010002800800000000FC2B\r.
std::string Escape(const unsigned char* data, std::size_t n);
inline std::string Escape(const std::string& s) {
  return Escape(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The inverse of Escape: \r, \n, \t, \\ and \xNN. False with *err set for a
// backslash that starts none of them.
bool Unescape(const std::string& text, std::string* out, std::string* err);

// A finite decimal number: digits, a point, an exponent; no hexadecimal,
// no inf or nan, nothing before or after. Integers: tools/common/numbers.h.
bool ParseNumber(const std::string& text, double* out);

// Text cut to at most max characters for a message: the head and the tail
// kept, the middle replaced by "...(N left out)...".
std::string Shorten(const std::string& text, std::size_t max);

// "what: " and the text of errno, for a failed call's message.
std::string ErrnoText(const char* what);

// Microseconds as milliseconds: whole milliseconds without decimals, any
// other value with all three: 200000 as "200", 166667 as "166.667", 166500
// as "166.500".
std::string MillisText(long long us);

// A count with its noun, singular for exactly one: "1 byte", "0 bytes",
// "3 replies" (plural given where it is not noun + "s").
std::string Counted(long long n, const std::string& noun, const std::string& plural = {});

// The shortest decimal text that reads back as exactly v, as a JSON number.
std::string ShortestNumber(double v);

}  // namespace tools
