// SPDX-License-Identifier: MIT
// The options that more than one tool takes, each declared here once with
// its type name, its help, its check and its message. A value that fails its
// check is a usage error when the command line is parsed: one line,
// "<tool>: --baud: '7' is not a baud rate termios knows (see --help)", exit 2
// (tools/common/cli.h).
//
//   host-sim    --address --baud --wait-tick/--timeout --format --driver --count, and the
//               emulator's --temperature --profile --status --fault --seed
//               --sim-baud, checked before it starts sensor-sim
//   sensor-sim  --address --baud --count and the emulator's options
//   frame-tool  monitor and replay: --baud --wait-tick/--timeout --format --driver
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/faults.h"
#include "tools/common/fields.h"

namespace tools {

// -a,--address ADDR, as often as given: address words in hexadecimal, in
// the order given.
CLI::Option* AddAddresses(CLI::App* app, std::vector<std::uint16_t>* out, const std::string& help);

// A line speed that termios knows; with zero_allowed, also 0 (its meaning in
// help). names: "-b,--baud" or "--sim-baud", the message names the option given.
CLI::Option* AddBaud(CLI::App* app, const std::string& names, unsigned* out, bool zero_allowed,
                     const std::string& help);

// The host's wait tick: --wait-tick MS (1 to 60000), or --timeout MS (6 to
// 360000) for all six ticks, a sixth of it each, rounded to the microsecond
// (--timeout 1000: 166.667 ms). Not both. *out keeps its value when neither
// is given. default_note: follows the defaults in the help (", or the
// capture's"), empty for none.
inline constexpr std::chrono::milliseconds kDefaultWaitTick{200};
void AddWaitTick(CLI::App* app, std::chrono::microseconds* out, const std::string& default_note);

// An integer option in decimal within [min, max]; range: how the help and
// the message write the range ("0 to 2^40"; empty: "MIN to MAX"). A text
// that is no decimal integer "is not a whole number", one beyond the range
// "is out of range". *out keeps its value when the option is not given.
CLI::Option* AddInteger(CLI::App* app, const std::string& names, long long min, long long max, long long* out,
                        const std::string& help, const std::string& range = {});

// -c,--count N: host-sim's cycles, sensor-sim's replies; 0 (the default)
// for no end, at most 2^40.
CLI::Option* AddCount(CLI::App* app, long long* out, const std::string& help);

// -f,--format FORMAT: table, csv or jsonl. Unset when not given.
CLI::Option* AddFormat(CLI::App* app, std::optional<OutputFormat>* out);
// The format given, else table on a terminal and jsonl otherwise.
OutputFormat FormatFor(const std::optional<OutputFormat>& given, bool terminal);

// --driver FILE: the driver library; empty when not given.
CLI::Option* AddDriver(CLI::App* app, std::string* out);

// The emulated sensor's options, which sensor-sim takes and host-sim passes
// on to the sensor-sim it starts.
struct SensorOptions {
  // Temperatures in hundredths of a degree, as the reading carries them:
  // --temperature, unless --profile gives a ramp.
  std::uint16_t temperature = 2450;
  bool ramp = false;
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint16_t step = 0;
  std::uint8_t status = 0;
  std::uint32_t seed = 1;
  std::array<double, kSensorFaultKinds> fault{};  // fraction of replies, 0 to 1, by kSensorFaultNames
  // Each option as given, "--temperature=30", in the order given: what
  // host-sim passes on to sensor-sim.
  std::vector<std::string> given;
};

// --temperature C, --profile FROM:TO:STEP, --status N, --fault KIND=P, --seed N,
// in the help group given (empty: the ordinary options).
void AddSensorOptions(CLI::App* app, SensorOptions* out, const std::string& group);

}  // namespace tools
