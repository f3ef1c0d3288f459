// SPDX-License-Identifier: MIT
// The fields of the tools' jsonl and csv lines, written the same way by
// every tool that writes them:
//   time         ISO 8601 in UTC with milliseconds: "2026-03-01T12:00:00.250Z"
//   address      the address word as text: "0x2001"
//   temperature  the shortest text of the stored float: 18.74
//   no value     null in jsonl, an empty field in csv, "-" in a table
#pragma once

#include <chrono>
#include <string>

namespace tools {

using WallClock = std::chrono::system_clock;

inline constexpr char kJsonNone[] = "null";
inline constexpr char kCsvNone[] = "";
inline constexpr char kTableNone[] = "-";

// The tools' output formats: --format table, csv or jsonl.
enum class OutputFormat { kTable, kCsv, kJsonl };

// A --format name; empty: table on a terminal, jsonl otherwise. False for
// any other name.
bool ParseOutputFormat(const std::string& name, bool terminal, OutputFormat* out);

// ISO 8601, UTC, milliseconds: 2026-03-01T12:00:00.250Z; with decimals 6,
// microseconds: 2026-03-01T12:00:00.250000Z.
std::string IsoTime(WallClock::time_point t, int decimals = 3);

// A JSON string: quoted, with quote, backslash and control characters escaped.
std::string JsonString(const std::string& s);

}  // namespace tools
