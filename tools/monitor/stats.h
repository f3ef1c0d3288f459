// SPDX-License-Identifier: MIT
// The monitor's figures in fixed space, however long it watches: counters
// per address word, and the response times as a histogram of fixed bins,
// from which min, median and max are read. Nothing is kept per poll.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace monitor {

// Response times, taken in whole microseconds as the clock gives them, so
// that every machine bins them alike; read in milliseconds. Min and max are
// exact; the median is read from bins of 0.1 ms up to 1 s, of 1 ms up to
// 10 s and of 100 ms up to 400 s (the longest wait is six ticks of 60 s),
// each bin holding the values above its lower edge up to its upper edge,
// and taken at the middle of its bin, within [min, max].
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

 private:
  std::int64_t Value(long rank) const;  // the rank-th smallest (0-based), at its bin's middle

  long count_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::int64_t sum_ = 0;
  std::vector<std::uint32_t> bins_;  // allocated at the first value, never grown
};

// The outcome of a poll's wait, each poll counted once.
enum class PollOutcome { kOk, kBad, kIncomplete, kTimeout };

struct AddressTotals {
  long polls = 0;
  long replies = 0;  // frames in this address's waits, and frames nobody asked for that carry it
  long outcomes[4] = {0, 0, 0, 0};  // by PollOutcome
  long unsolicited = 0;
  // The ok polls by what their accepted reply stored: a temperature, or none
  // (status 1, or a reply without the temperature).
  long readings = 0;
  long status_one = 0;
  long no_temperature = 0;
  long waiting = 0;      // polls still waiting when watching stopped
  long noise_bytes = 0;  // noise in this address's waits
  ResponseTimes response;
  long Outcome(PollOutcome o) const { return outcomes[static_cast<int>(o)]; }
};

struct MonitorTotals {
  std::map<long, AddressTotals> by_address;  // at most one entry per address word
  long frames = 0;
  long other = 0;
  long noise_runs = 0;
  long noise_bytes = 0;               // all of it
  long polls_unanswered = 0;          // polls whose wait ended without an accepted reply, or had not ended
  long polls_on_rx = 0;               // the unit's polls on the channel of what reaches it: a tap swapped
  long answered_without_reading = 0;  // polls whose accepted reply had no reading (status 1, echo)
};

}  // namespace monitor
