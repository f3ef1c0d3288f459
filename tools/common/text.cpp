// SPDX-License-Identifier: MIT
#include "tools/common/text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools {

// Turns bytes and numbers into text for messages, and typed text back into bytes or a number.
// Escape and Unescape are a pair: what the first writes, the second reads back byte for byte, and
// Unescape quotes a faulty part of its input through Escape. No state is kept between calls; only
// ErrnoText depends on something outside its arguments, the current errno.
std::string Escape(const unsigned char* data, std::size_t n) {
  std::string out;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = data[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  return out;
}

// On false, out still holds the characters decoded before the fault, so it is of use only after
// true.
bool Unescape(const std::string& text, std::string* out, std::string* err) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i + 1 >= text.size()) {
      *err = "a backslash at the end";
      return false;
    }
    const char e = text[++i];
    if (e == 'r') {
      *out += '\r';
    } else if (e == 'n') {
      *out += '\n';
    } else if (e == 't') {
      *out += '\t';
    } else if (e == '\\') {
      *out += '\\';
    } else if (e == 'x') {
      // Here i stands on the x. For \x07 that is index 1 of 4, and the last digit, at i + 2 = 3,
      // is just inside the text.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        *err = "\\x" + Escape(text.substr(i + 1, 2)) + ": \\x takes two hexadecimal digits, as \\x07";
        return false;
      }
      *out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      *err =
          "unknown escape \\" + Escape(std::string(1, e)) + "; the escapes are \\r, \\n, \\t, \\\\ and \\xNN";
      return false;
    }
  }
  return true;
}

bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // strtod alone would also take leading blanks, inf, nan and hexadecimal; this filter keeps
    // them from it.
    if (!std::isdigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The filter lets through texts such as 1-2 or 1e, which strtod reads only in part; end then
  // falls short of the text's end. ERANGE catches values too large or too small for a double.
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string Shorten(const std::string& text, std::size_t max) {
  constexpr std::size_t kTail = 16;
  if (text.size() <= max || max < 2 * kTail) return text;
  // The middle's own text is at most 24 characters.
  const std::size_t head = max > 24 + kTail ? max - 24 - kTail : kTail;
  // With max 120 the head is 80 characters. A text of 200 then loses 200 - 80 - 16 = 104, and the
  // result has 80 + 20 + 16 = 116.
  const std::string middle = "...(" + std::to_string(text.size() - head - kTail) + " left out)...";
  return text.substr(0, head) + middle + text.substr(text.size() - kTail);
}

std::string ShortestNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const double magnitude = std::fabs(v);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)) {
    // Plain decimals, as few as read back: 20, 24.5; never 2e+01.
    for (int decimals = 0; decimals <= 20; ++decimals) {
      // For 24.5, no decimals gives 24, which reads back as another value; one decimal gives 24.5
      // and ends the search. At the lower bound 1e-4, 20 decimals still show 17 significant
      // digits.
      std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
      if (std::strtod(buf, nullptr) == v) return buf;
    }
  }
  // Very large and very small values take the exponent form. 17 significant digits identify any
  // double, so the last round reads back at the latest.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// Call it right after the failed call, before anything else can change errno.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string MillisText(long long us) {
  char b[32];
  if (us % 1000 == 0) {
    std::snprintf(b, sizeof b, "%lld", us / 1000);
  } else {
    std::snprintf(b, sizeof b, "%lld.%03lld", us / 1000, us % 1000);
  }
  return b;
}

std::string Counted(long long n, const std::string& noun, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

}  // namespace tools
