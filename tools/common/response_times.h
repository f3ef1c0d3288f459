// SPDX-License-Identifier: MIT
// Response times in fixed space, however many: a histogram of fixed bins,
// from which min, median and max are read, and the counts at or below a
// bound that Prometheus's buckets are (tools/metrics/series.h). The
// monitor's summary and both tools' figures read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/wait.h"

namespace tools {

// Response times, taken in whole microseconds as the clock gives them, so
// that every machine bins them alike; read in milliseconds. Min and max are
// exact; the median is read from bins of 0.1 ms up to 1 s, of 1 ms up to
// 10 s and of 100 ms up to kTopUs, above the longest wait the tools take
// (kLongestWait, tools/common/wait.h), each bin holding the values above its
// lower edge up to its upper edge, and taken at the middle of its bin,
// within [min, max].
class ResponseTimes {
 public:
  void Add(std::int64_t us);
  long count() const { return count_; }
  double min() const { return static_cast<double>(min_) / 1000; }
  double max() const { return static_cast<double>(max_) / 1000; }
  double Median() const;
  // The sum of all values, in microseconds.
  std::int64_t sum_us() const { return sum_; }
  // How many values are at most bound_us, exact where bound_us is a bin's
  // edge (a multiple of 100 us up to 1 s, of 1 ms up to 10 s, of 100 ms
  // above); 0 and below: none.
  long CountAtMost(std::int64_t bound_us) const;
  // The bins' total, whatever the number of values added.
  static std::size_t Bins();
  // The last bin's upper edge: 400 s, a whole number of 100 ms bins above
  // the longest wait, so that every wait a tool takes is binned exactly.
  static constexpr std::int64_t kTopUs = 400000000;
  static_assert(kTopUs >= std::chrono::microseconds(kLongestWait).count(), "the bins cover the longest wait");

 private:
  std::int64_t Value(long rank) const;  // the rank-th smallest (0-based), at its bin's middle

  long count_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::int64_t sum_ = 0;
  std::vector<std::uint32_t> bins_;  // allocated at the first value, never grown
};

}  // namespace tools
