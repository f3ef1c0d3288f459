// SPDX-License-Identifier: MIT
// The longest wait the tools take: --wait-tick up to kLongestWaitTick
// (tools/common/options.h), and the driver declares the timeout at the
// kTimeoutWaits-th tick (driver/host_interface.h).
#pragma once

#include <chrono>

#include "driver/host_interface.h"

namespace tools {

inline constexpr std::chrono::milliseconds kLongestWaitTick{60000};
inline constexpr std::chrono::milliseconds kLongestWait = kLongestWaitTick * driver::kTimeoutWaits;

}  // namespace tools
