// SPDX-License-Identifier: MIT
#include "jsonl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace e2e {
namespace {

// A quoted string at s[*i]; *i moves past its closing quote.
bool StringAt(const std::string& s, std::size_t* i, std::string* v) {
  // The bounds test comes first, so an index at the end is refused without reading. On a mismatch
  // the index has already moved, which is harmless because callers give up on false.
  if (*i >= s.size() || s[(*i)++] != '"') return false;
  while (*i < s.size() && s[*i] != '"') {
    char c = s[(*i)++];
    if (c == '\\') {
      if (*i >= s.size()) return false;
      const char e = s[(*i)++];
      switch (e) {
        case '"':
        case '\\':
        case '/': c = e; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          if (*i + 4 > s.size()) return false;
          char* end = nullptr;
          const std::string hex = s.substr(*i, 4);
          const long code = std::strtol(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4 || code > 0xFF) return false;
          c = static_cast<char>(code);
          *i += 4;
          break;
        }
        default: return false;
      }
    }
    *v += c;
  }
  // The loop also stops when the input runs out; the comparison then fails, so a string without a
  // closing quote is refused.
  return (*i)++ < s.size();
}

}  // namespace

bool ParseJsonLine(const std::string& s, JsonLine* out) {
  out->raw = s;
  std::size_t i = 0;
  if (s.empty() || s[i++] != '{') return false;
  while (i < s.size() && s[i] != '}') {
    std::string key, value;
    if (!StringAt(s, &i, &key) || i >= s.size() || s[i++] != ':' || i >= s.size()) return false;
    if (s[i] == '"') {
      if (!StringAt(s, &i, &value)) return false;
      out->text[key] = value;
    } else if (s.compare(i, 4, "null") == 0) {
      out->null[key] = true;
      i += 4;
    } else {
      char* end = nullptr;
      // strtod stops at the first character outside the number, and that position becomes the next
      // index: in 20.5,"a" it is the comma.
      out->num[key] = std::strtod(s.c_str() + i, &end);
      if (end == s.c_str() + i) return false;
      i = static_cast<std::size_t>(end - s.c_str());
    }
    if (i < s.size() && s[i] == ',') {
      ++i;
      if (i < s.size() && s[i] == '}') return false;
    } else if (i < s.size() && s[i] != '}') {
      return false;
    }
  }
  // The brace must be the last character, so both a truncated object and {}x are refused.
  return i + 1 == s.size() && s[i] == '}';
}

std::vector<JsonLine> ParseJsonLines(const std::string& out) {
  std::vector<JsonLine> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) {
    JsonLine l;
    // A bad line fails the test but is still appended, so the result keeps one entry a line.
    EXPECT_TRUE(ParseJsonLine(s, &l)) << "not a flat JSON object: " << s;
    lines.push_back(l);
  }
  return lines;
}

}  // namespace e2e
