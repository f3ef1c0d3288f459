// Publishing the cycles: one line per cycle and device, and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/host_sim/host.h"

namespace host {

enum class Format { kTable, kCsv, kJsonl };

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
// address, result, code, temperature, status, upper_a, upper_b, lower, ms;
// null where there is no value yet (tools/common/fields.h).
std::string JsonLine(const Sample& s);

// Running totals of a run.
struct Stats {
  long cycles = 0;
  long count[5] = {0, 0, 0, 0, 0};  // by result code
  long polls = 0;
  long without_reading = 0;  // cycles that brought no accepted reading
  double total_ms = 0;
  double worst_ms = 0;
  void Add(const Sample& s);
};

// Cycles, each result's count, polls per second, mean and worst cycle time.
std::string Summary(const Stats& st, double seconds);

}  // namespace host
