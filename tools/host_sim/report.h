// SPDX-License-Identifier: MIT
// Publishing the cycles: one line per cycle and device, and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/fields.h"
#include "tools/host_sim/host.h"

namespace host_sim {

using Format = tools::OutputFormat;

class Publisher {
 public:
  Publisher(std::FILE* out, Format f) : out_(out), format_(f) {}
  // False once the output takes no more (a reader such as head has gone).
  bool Publish(const Sample& s);

 private:
  std::FILE* out_;
  Format format_;
  bool header_done_ = false;
};

// The jsonl line of a sample, without its line end. Keys: cycle, time,
// address, result, code, temperature, status, stored_temperature, upper_a,
// upper_b, lower, ms; null where there is no value (tools/common/fields.h):
// temperature and status where this cycle brought none, stored_temperature
// before the first reading, an alarm before its first evaluation.
std::string JsonLine(const Sample& s);

// Running totals of a run.
struct Stats {
  long cycles = 0;
  long count[5] = {0, 0, 0, 0, 0};  // by result code
  long polls = 0;
  long without_reading = 0;  // polls that brought no accepted reading
  long cut_short = 0;        // polls sent whose wait a stop cut short
  double total_ms = 0;
  double worst_ms = 0;
  void Add(const Sample& s);
  // A poll sent and left unanswered by a stop: counted, never published.
  void AddCutShort();
};

// Cycles, each result's count, polls per second, mean and worst cycle time.
std::string Summary(const Stats& st, double seconds);

}  // namespace host_sim
