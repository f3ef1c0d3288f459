// SPDX-License-Identifier: MIT
#include "tools/common/response_times.h"

#include <algorithm>

namespace tools {
namespace {

// The bins: (from, to] microseconds cut into bins width wide, each holding
// the values above its lower edge up to and including its upper edge, so a
// count up to an edge holds the values on it (Prometheus's le: less than or
// equal). 0 goes in the first bin.
struct Tier {
  std::int64_t from, to, width;
  std::size_t count() const { return static_cast<std::size_t>((to - from) / width); }
};
constexpr Tier kTiers[] = {
    {0, 1000000, 100}, {1000000, 10000000, 1000}, {10000000, ResponseTimes::kTopUs, 100000}};

std::size_t BinOf(std::int64_t us) {
  std::size_t base = 0;
  for (const Tier& t : kTiers) {
    if (us <= t.to)
      return base + static_cast<std::size_t>(std::max<std::int64_t>(0, us - t.from - 1) / t.width);
    base += t.count();
  }
  return base - 1;  // beyond the last tier: its last bin
}

// The middle of a bin, in microseconds (bins are an even number wide).
std::int64_t MiddleOf(std::size_t bin) {
  for (const Tier& t : kTiers) {
    if (bin < t.count()) return t.from + static_cast<std::int64_t>(bin) * t.width + t.width / 2;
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

void ResponseTimes::Add(std::int64_t us) {
  if (bins_.empty()) bins_.assign(Bins(), 0);
  min_ = count_ == 0 ? us : std::min(min_, us);
  max_ = count_ == 0 ? us : std::max(max_, us);
  ++count_;
  sum_ += us;
  ++bins_[BinOf(us)];
}

long ResponseTimes::CountAtMost(std::int64_t bound_us) const {
  if (bins_.empty() || bound_us <= 0) return 0;
  if (bound_us >= kTiers[2].to) return count_;
  const std::size_t last = BinOf(bound_us);
  long n = 0;
  for (std::size_t i = 0; i <= last; ++i) n += static_cast<long>(bins_[i]);
  return n;
}

std::int64_t ResponseTimes::Value(long rank) const {
  long seen = 0;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    seen += static_cast<long>(bins_[i]);
    if (seen > rank) return std::min(max_, std::max(min_, MiddleOf(i)));
  }
  return max_;
}

double ResponseTimes::Median() const {
  if (count_ == 0) return 0;
  if (count_ % 2 != 0) return static_cast<double>(Value(count_ / 2)) / 1000;
  return static_cast<double>(Value(count_ / 2 - 1) + Value(count_ / 2)) / 2000;
}

}  // namespace tools
