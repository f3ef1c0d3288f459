// SPDX-License-Identifier: MIT
// Waiting that SIGINT, SIGTERM and SIGHUP interrupt at once.
//
// The signals stay blocked except inside ppoll, so a signal that comes
// between a check of the flag and the wait still ends the wait.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>

namespace tools {

using Clock = std::chrono::steady_clock;

// Blocks SIGINT, SIGTERM and SIGHUP and installs a handler that records them.
void CatchStopSignals();

// True once SIGINT, SIGTERM or SIGHUP has arrived.
bool StopRequested();

// ppoll on fds until deadline, a ready descriptor or a stop signal. Returns
// ppoll's result: 0 at the deadline, -1 with EINTR for a signal.
int WaitUntil(pollfd* fds, nfds_t n, Clock::time_point deadline);

// Milliseconds between two instants.
inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace tools
