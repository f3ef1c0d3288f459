// SPDX-License-Identifier: MIT
// host-sim's timing rules, apart from the clock that drives them, so that
// each boundary can be shown to the microsecond:
//   - the cycles on a grid of one slot every --interval from the run's
//     start; a cycle that overran its slot is followed by the next at once
//     (its polls keep the guard time) and the grid goes on from then: the
//     slots it missed are skipped, never made up;
//   - the guard before a poll: the line quiet for 3.5 character times, the
//     quiet time started again by every read in it, and given up one second
//     and a guard time after it began, on a line that keeps talking;
//   - the wait ticks of a poll: one every --wait-tick from the moment the
//     poll was written, each passed once its time is reached.
#pragma once

#include "tools/common/line.h"
#include "tools/common/signals.h"

namespace host_sim {

// The start of the cycle after one that was due at due, with the time now
// that it ended.
tools::Clock::time_point NextDue(tools::Clock::time_point due, tools::Clock::duration period,
                                 tools::Clock::time_point now);

// The quiet time before a poll, 3.5 character times of the line.
tools::Clock::duration GuardTime(const tools::LineSettings& line);

class Guard {
 public:
  // The guard started at start, guard long, given up limit after it.
  Guard(tools::Clock::time_point start, tools::Clock::duration guard, tools::Clock::duration limit);
  // Bytes were read at now: the line is quiet from a guard time after.
  void Heard(tools::Clock::time_point now);
  // The poll may go out at now.
  bool Over(tools::Clock::time_point now) const;
  // When to look again if nothing is read.
  tools::Clock::time_point wake() const;

 private:
  tools::Clock::duration guard_;
  tools::Clock::time_point limit_;
  tools::Clock::time_point quiet_until_;
};

class TickClock {
 public:
  // The first tick a tick after start.
  TickClock(tools::Clock::time_point start, tools::Clock::duration tick) : next_(start + tick), tick_(tick) {}
  // True when a tick's time is reached at now; it is then counted, and the
  // next one is due a tick after it (not after now).
  bool Passed(tools::Clock::time_point now);
  tools::Clock::time_point next() const { return next_; }

 private:
  tools::Clock::time_point next_;
  tools::Clock::duration tick_;
};

}  // namespace host_sim
