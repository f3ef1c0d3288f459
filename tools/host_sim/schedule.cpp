// SPDX-License-Identifier: MIT
#include "tools/host_sim/schedule.h"

#include <algorithm>

namespace host_sim {
namespace {

// The quiet time before a poll, in character times, as Modbus RTU keeps it.
constexpr double kGuardChars = 3.5;

}  // namespace

tools::Clock::time_point NextDue(tools::Clock::time_point due, tools::Clock::duration period,
                                 tools::Clock::time_point now) {
  // With due 0 ms and period 100 ms, a cycle ending at 40 gives 100, while one ending at 250 gives
  // 250, from which the caller's next slot is 350.
  const tools::Clock::time_point next = due + period;
  return next < now ? now : next;
}

tools::Clock::duration GuardTime(const tools::LineSettings& line) {
  return std::chrono::duration_cast<tools::Clock::duration>(tools::CharTime(line) * kGuardChars);
}

Guard::Guard(tools::Clock::time_point start, tools::Clock::duration guard, tools::Clock::duration limit)
    : guard_(guard), limit_(start + limit + guard), quiet_until_(start + guard) {}

// Only the quiet time moves; limit_ stays fixed, so constant traffic cannot postpone the poll
// forever.
void Guard::Heard(tools::Clock::time_point now) { quiet_until_ = now + guard_; }

// Both bounds are inclusive, so a caller waking exactly at wake() finds the guard over.
bool Guard::Over(tools::Clock::time_point now) const { return now >= quiet_until_ || now >= limit_; }

tools::Clock::time_point Guard::wake() const { return std::min(quiet_until_, limit_); }

// One call counts at most one tick: with ticks every 10 ms from 0, calls at 35 return true three
// times, then false with next_ at 40.
bool TickClock::Passed(tools::Clock::time_point now) {
  if (now < next_) return false;
  next_ += tick_;
  return true;
}

}  // namespace host_sim
