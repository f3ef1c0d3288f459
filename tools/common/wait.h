// SPDX-License-Identifier: MIT
// The host's wait tick as the tools take it. How the ticks make the driver's
// timeout (wait_count, the kTimeoutWaits-th tick, the link reset) is the
// driver's rule, driver/host_interface.h.
#pragma once

#include <chrono>

#include "driver/host_interface.h"

namespace tools {

// The unit's wait tick: host-sim's, and the monitor's where neither the
// command line nor the capture gives one. The timeout comes kTimeoutWaits
// of them after the poll, 1.2 s.
inline constexpr std::chrono::milliseconds kDefaultWaitTick{200};
inline constexpr std::chrono::milliseconds kDefaultWait = kDefaultWaitTick * driver::kTimeoutWaits;

// The longest wait tick the tools take (--wait-tick, a capture's
// "# wait-tick"), and the longest wait it makes.
inline constexpr std::chrono::milliseconds kLongestWaitTick{60000};
inline constexpr std::chrono::milliseconds kLongestWait = kLongestWaitTick * driver::kTimeoutWaits;

}  // namespace tools
