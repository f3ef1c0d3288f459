// SPDX-License-Identifier: MIT
#include "tools/common/fields.h"

#include <cstdio>
#include <ctime>

namespace tools {

// Parses the tools' output format names and writes instants and strings as their output lines need
// them. The functions share no state and can be called in any order. An unknown format name
// returns false and leaves the caller's value as it was.
bool ParseOutputFormat(const std::string& name, bool terminal, OutputFormat* out) {
  if (name.empty()) {
    *out = terminal ? OutputFormat::kTable : OutputFormat::kJsonl;
  } else if (name == "table") {
    *out = OutputFormat::kTable;
  } else if (name == "csv") {
    *out = OutputFormat::kCsv;
  } else if (name == "jsonl") {
    *out = OutputFormat::kJsonl;
  } else {
    return false;
  }
  return true;
}

std::string IsoTime(WallClock::time_point t, int decimals) {
  const long long per_second = decimals == 6 ? 1000000 : 1000;
  // Floored to the unit, as the seconds below: an instant 1 us before 1970
  // is at .999, not at .000 of 1970.
  const long long units = decimals == 6
                              ? std::chrono::floor<std::chrono::microseconds>(t.time_since_epoch()).count()
                              : std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Floor division, so instants before 1970 keep their fraction right.
  long long seconds = units / per_second;
  long long fraction = units % per_second;
  // For 1 us before 1970 in milliseconds, units is -1, so the division gives seconds 0 and
  // fraction -1; they become -1 and 999, which prints 1969-12-31T23:59:59.999Z.
  if (fraction < 0) {
    fraction += per_second;
    --seconds;
  }
  const auto tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char date[32] = "";
  if (::gmtime_r(&tt, &tm) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, decimals == 6 ? "%s.%06lldZ" : "%s.%03lldZ", date, fraction);
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test for control
    // characters; as unsigned, UTF-8 goes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace tools
