// SPDX-License-Identifier: MIT
// Exit codes of every tool, as shells and scripts read them.
#pragma once

namespace tools {

// All went as asked.
inline constexpr int kExitOk = 0;
// The run worked, but a check or a poll failed.
inline constexpr int kExitFailed = 1;
// The command line is wrong: one line on standard error says what.
inline constexpr int kExitUsage = 2;
// A run-time failure: the port, the driver, the line lost, a child gone.
inline constexpr int kExitRuntime = 3;

}  // namespace tools
