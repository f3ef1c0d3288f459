/*
 * Counts response times in a histogram whose bins widen from 0.1 ms to 1 ms to 100 ms. Add files a
 * time in its bin and tracks the exact extremes; Median finds the middle ranks by walking the
 * counts and answers from bin midpoints.
 */
#include "tools/monitor/stats.h"

#include <algorithm>
#include <cmath>

namespace monitor {
namespace {

// The bins: [from, to) milliseconds cut into bins of 1 / per_ms.
struct Tier {
  double from, to, per_ms;
  std::size_t count() const { return static_cast<std::size_t>(std::lround((to - from) * per_ms)); }
};
constexpr Tier kTiers[] = {{0, 1000, 10}, {1000, 10000, 1}, {10000, 400000, 0.01}};

// 1234.5 ms falls in the second tier: 10000 bins before it plus 234 gives bin 10234. Negative
// times land in bin 0.
std::size_t BinOf(double ms) {
  std::size_t base = 0;
  for (const Tier& t : kTiers) {
    if (ms < t.to) {
      const auto i = static_cast<std::size_t>(std::max(0.0, (ms - t.from) * t.per_ms));
      return base + std::min(i, t.count() - 1);
    }
    base += t.count();
  }
  return base - 1;  // beyond the last tier: its last bin
}

double MiddleOf(std::size_t bin) {
  for (const Tier& t : kTiers) {
    if (bin < t.count()) return t.from + (static_cast<double>(bin) + 0.5) / t.per_ms;
    bin -= t.count();
  }
  return kTiers[2].to;
}

}  // namespace

std::size_t ResponseTimes::Bins() {
  std::size_t n = 0;
  for (const Tier& t : kTiers) n += t.count();
  return n;
}

void ResponseTimes::Add(double ms) {
  if (bins_.empty()) bins_.assign(Bins(), 0);
  min_ = count_ == 0 ? ms : std::min(min_, ms);
  max_ = count_ == 0 ? ms : std::max(max_, ms);
  ++count_;
  ++bins_[BinOf(ms)];
}

// Rank counts from 0. Clamping to the extremes keeps a lone 5.02 ms from being reported as its
// bin's middle, 5.05.
double ResponseTimes::Value(long rank) const {
  long seen = 0;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    seen += static_cast<long>(bins_[i]);
    if (seen > rank) return std::min(max_, std::max(min_, MiddleOf(i)));
  }
  return max_;
}

double ResponseTimes::Median() const {
  if (count_ == 0) return 0;
  if (count_ % 2 != 0) return Value(count_ / 2);
  return (Value(count_ / 2 - 1) + Value(count_ / 2)) / 2;
}

}  // namespace monitor
