// SPDX-License-Identifier: MIT
// Publishing the cycles: one line per cycle and device, and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/fields.h"
#include "tools/common/output.h"
#include "tools/host_sim/host.h"

namespace host_sim {

using Format = tools::OutputFormat;

class Publisher {
 public:
  Publisher(std::FILE* out, Format f, tools::OutputCheck* check) : out_(out), format_(f), check_(check) {}
  // False once the output takes no more: a reader such as head has gone,
  // or the output failed (check says which).
  bool Publish(const Sample& s);
  // The csv header where no cycle brought a line: a file of that format is
  // always headed.
  void Finish();

 private:
  void Header();
  std::FILE* out_;
  Format format_;
  tools::OutputCheck* check_;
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
  long cycles = 0;                  // cycles whose polls all ended
  long count[5] = {0, 0, 0, 0, 0};  // by result code
  long polls = 0;                   // polls sent, those cut short too
  long without_reading = 0;         // polls that brought no accepted reading
  // Why an accepted reply brought none: status 1, INFO without the
  // temperature, the poll's own echo taken for the reply.
  long status_one = 0;
  long no_temperature = 0;
  long echo = 0;
  long cut_short = 0;  // polls sent whose wait a stop cut short
  long cut_lost = 0;   // polls sent whose wait the lost line cut short
  // Cycle times: from a cycle's start to its last poll's end, over all its
  // devices; only cycles that ended.
  double total_ms = 0;
  double worst_ms = 0;
  void Add(const Sample& s);
  // A cycle whose polls all ended, in ms.
  void AddCycle(double ms);
  // A poll sent and left unanswered by a stop or by the lost line: counted,
  // never published.
  void AddCutShort();
  void AddCutByLostLine();
};

// Cycles, each result's count, why polls brought no reading, polls per
// second over the run's seconds, mean and worst cycle time.
std::string Summary(const Stats& st, double seconds);

}  // namespace host_sim
