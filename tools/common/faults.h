// SPDX-License-Identifier: MIT
// The faults the emulated sensor can put on its replies, by the names of
// --fault KIND=P: sensor-sim applies them, host-sim passes them on.
#pragma once

#include <array>

namespace tools {

inline constexpr int kSensorFaultKinds = 8;
inline constexpr std::array<const char*, kSensorFaultKinds> kSensorFaultNames = {
    "drop", "corrupt", "lowercase", "crlf", "split", "wrong-address", "garbage", "echo"};

}  // namespace tools
