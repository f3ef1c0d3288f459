// SPDX-License-Identifier: MIT
// The monitor's output, as host-sim's: one line per event on standard
// output (table, csv or jsonl), and on standard error the summary and the
// line's hints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/common/fields.h"
#include "tools/monitor/analyzer.h"

namespace monitor {

class EventPrinter {
 public:
  EventPrinter(std::FILE* out, tools::OutputFormat f, std::int64_t start_unix_us, bool two_channels)
      : out_(out), format_(f), start_unix_us_(start_unix_us), channels_(two_channels) {}
  // Every kind but noise_only, which is a hint (NoiseOnlyText).
  void Print(const Event& e);

 private:
  std::string WallTime(const Event& e) const;
  // The table's row, with the header before the first.
  void PrintRow(const Event& e);
  // A jsonl object or a csv line of every field, the csv header first.
  void PrintRecord(const Event& e);
  std::FILE* out_;
  tools::OutputFormat format_;
  std::int64_t start_unix_us_;
  bool channels_;
  bool header_done_ = false;
};

// The one line for a noise_only event; baud: the line's speed as set, 0
// where not known (a replay).
std::string NoiseOnlyText(const char* program, const Event& e, unsigned baud);

// The summary: one line for the line, one for each address.
std::string MonitorSummary(const char* program, const MonitorTotals& t, double seconds);

}  // namespace monitor
