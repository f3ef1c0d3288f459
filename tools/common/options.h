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
//
// Inline, like tools/metrics/options.h: CLI11 is header-only and costs every
// file that includes it seconds of compile time, which the files that build
// a command line pay already; a file of its own would pay it once more.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/host_interface.h"
#include "tools/common/faults.h"
#include "tools/common/fields.h"
#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/common/wait.h"

namespace tools {

// What the options below share.
namespace detail {

// What a value is said to be in a message: escaped, so that a control
// character or a byte of another encoding shows as \xNN.
inline std::string Quoted(const std::string& text) { return "'" + Escape(text) + "' "; }

// A check that stores the value: empty when the text is sound, else the
// message after "--name: ".
inline CLI::Option* Checked(CLI::Option* option, std::function<std::string(const std::string&)> check) {
  return option->check(CLI::Validator([check](std::string& text) { return check(text); }, std::string()));
}

// A temperature in hundredths, as the reading carries it: 0 to 655.35.
inline bool Centi(const std::string& text, std::uint16_t* out) {
  double c = 0;
  if (!ParseNumber(text, &c) || c < 0.0 || c > 655.35) return false;
  *out = static_cast<std::uint16_t>(std::lround(c * 100.0));
  return true;
}

// An option without a variable of its own: its check stores the value.
inline CLI::Option* Declare(CLI::App* app, const std::string& names, const std::string& help) {
  return app->add_option(names)->description(help);
}

}  // namespace detail

// -a,--address ADDR, as often as given: address words in hexadecimal, in
// the order given.
inline CLI::Option* AddAddresses(CLI::App* app, std::vector<std::uint16_t>* out, const std::string& help) {
  auto* o = detail::Declare(app, "-a,--address", help)
                ->type_name("ADDR")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return detail::Checked(o, [out](const std::string& text) -> std::string {
    std::uint16_t v = 0;
    if (!ParseAddress(text, &v)) {
      return detail::Quoted(Shorten(text, 120)) + "is not an address word in hex, 0 to FFFF (2001 or 0x2001)";
    }
    out->push_back(v);
    return {};
  });
}

// A line speed that termios knows; with zero_allowed, also 0 (its meaning in
// help). names: "-b,--baud" or "--sim-baud", the message names the option given.
inline CLI::Option* AddBaud(CLI::App* app, const std::string& names, unsigned* out, bool zero_allowed,
                            const std::string& help) {
  auto* o = detail::Declare(app, names, help)->type_name("BAUD");
  return detail::Checked(o, [out, zero_allowed](const std::string& text) -> std::string {
    long long v = 0;
    speed_t unused;
    const bool zero = zero_allowed && ParseDecimal(text, 0, 0, &v);
    if (!zero && (!ParseDecimal(text, 1, 4000000, &v) || !SpeedFor(static_cast<unsigned>(v), &unused))) {
      return detail::Quoted(text) + "is not a baud rate termios knows" + (zero_allowed ? ", or 0" : "");
    }
    *out = static_cast<unsigned>(v);
    return {};
  });
}

// The host's wait tick (tools/common/wait.h): --wait-tick MS (1 to
// kLongestWaitTick), or --timeout MS (kTimeoutWaits to kLongestWait) for all
// the ticks of the driver's timeout, a kTimeoutWaits-th of it each, rounded
// to the microsecond (--timeout 1000: 166.667 ms). Not both. *out keeps its
// value when neither is given. default_note: follows the defaults in the
// help (", or the capture's"), empty for none.
inline void AddWaitTick(CLI::App* app, std::chrono::microseconds* out, const std::string& default_note) {
  // The help's words: six ticks, a sixth of the timeout, the sixth tick.
  static_assert(driver::kTimeoutWaits == 6, "the help and the messages count the timeout's ticks in words");
  const std::string ticks = std::to_string(driver::kTimeoutWaits);
  const std::string longest_tick = std::to_string(kLongestWaitTick.count());
  const std::string longest_wait = std::to_string(kLongestWait.count());
  auto* timeout =
      detail::Declare(app, "--timeout",
                      "Milliseconds without a reply before the driver declares a timeout, " + ticks + " to " +
                          longest_wait + " (default " + std::to_string(kDefaultWait.count()) + default_note +
                          "): six wait ticks of a sixth of it each")
          ->type_name("MS");
  detail::Checked(
      timeout, [out, range = ticks + " to " + longest_wait](const std::string& text) -> std::string {
        long long ms = 0;
        if (!ParseDecimal(text, driver::kTimeoutWaits, kLongestWait.count(), &ms))
          return detail::Quoted(text) + "is not " + range + " ms";
        // A sixth, to the nearest microsecond: 1000 ms gives 166.667 ms.
        *out = std::chrono::microseconds((ms * 1000 + driver::kTimeoutWaits / 2) / driver::kTimeoutWaits);
        return {};
      });
  auto* tick = detail::Declare(app, "--wait-tick",
                               "Milliseconds of one wait tick, 1 to " + longest_tick +
                                   "; the driver declares a timeout at the sixth (default " +
                                   std::to_string(kDefaultWaitTick.count()) + default_note + ")")
                   ->type_name("MS");
  detail::Checked(tick, [out, range = "1 to " + longest_tick](const std::string& text) -> std::string {
    long long ms = 0;
    if (!ParseDecimal(text, 1, kLongestWaitTick.count(), &ms))
      return detail::Quoted(text) + "is not " + range + " ms";
    *out = std::chrono::milliseconds(ms);
    return {};
  });
  app->parse_complete_callback([timeout, tick] {
    if (timeout->count() > 0 && tick->count() > 0) {
      throw CLI::ValidationError("--timeout and --wait-tick set the same thing: give one");
    }
  });
}

// An integer option in decimal within [min, max]; range: how the help and
// the message write the range ("0 to 2^40"; empty: "MIN to MAX"). A text
// that is no decimal integer "is not a whole number", one beyond the range
// "is out of range". *out keeps its value when the option is not given.
inline CLI::Option* AddInteger(CLI::App* app, const std::string& names, long long min, long long max,
                               long long* out, const std::string& help, const std::string& range = {}) {
  const std::string shown = range.empty() ? std::to_string(min) + " to " + std::to_string(max) : range;
  auto* o = detail::Declare(app, names, help)->type_name("N");
  return detail::Checked(o, [out, min, max, shown](const std::string& text) -> std::string {
    long long v = 0;
    if (ParseDecimal(text, min, max, &v)) {
      *out = v;
      return {};
    }
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool digits =
        text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
    return detail::Quoted(Shorten(text, 120)) + (digits ? "is out of range, " : "is not a whole number, ") +
           shown;
  });
}

// -c,--count N: host-sim's cycles, sensor-sim's replies; 0 (the default)
// for no end, at most 2^40.
inline CLI::Option* AddCount(CLI::App* app, long long* out, const std::string& help) {
  return AddInteger(app, "-c,--count", 0, 1LL << 40, out, help, "a count from 0 to 2^40");
}

// -f,--format FORMAT: table, csv or jsonl. Unset when not given.
inline CLI::Option* AddFormat(CLI::App* app, std::optional<OutputFormat>* out) {
  auto* o = detail::Declare(app, "-f,--format",
                            "table, csv or jsonl (default: table on a terminal, jsonl otherwise)")
                ->type_name("FORMAT");
  return detail::Checked(o, [out](const std::string& text) -> std::string {
    OutputFormat f = OutputFormat::kJsonl;
    if (text.empty() || !ParseOutputFormat(text, false, &f))
      return detail::Quoted(text) + "is not table, csv or jsonl";
    *out = f;
    return {};
  });
}
// The format given, else table on a terminal and jsonl otherwise.
inline OutputFormat FormatFor(const std::optional<OutputFormat>& given, bool terminal) {
  if (given) return *given;
  return terminal ? OutputFormat::kTable : OutputFormat::kJsonl;
}

// --driver FILE: the driver library; empty when not given.
inline CLI::Option* AddDriver(CLI::App* app, std::string* out) {
  auto* o = detail::Declare(app, "--driver",
                            "The driver library (default: libtemperature0225.so beside this program, in "
                            "../lib, or in the build tree)")
                ->type_name("FILE");
  return detail::Checked(o, [out](const std::string& text) -> std::string {
    if (text.empty()) return "an empty path; leave --driver out for the one beside the program";
    *out = text;
    return {};
  });
}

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
inline void AddSensorOptions(CLI::App* app, SensorOptions* out, const std::string& group) {
  auto given = [out](const char* name, const std::string& text) {
    out->given.push_back(std::string(name) + "=" + text);
  };
  auto* temperature =
      detail::Declare(app, "--temperature", "Reading in degrees Celsius, 0 to 655.35 (default 24.5)")
          ->type_name("C");
  detail::Checked(temperature, [out, given](const std::string& text) -> std::string {
    if (!detail::Centi(text, &out->temperature))
      return detail::Quoted(text) + "is not a temperature from 0 to 655.35";
    given("--temperature", text);
    return {};
  });
  auto* profile = detail::Declare(app, "--profile",
                                  "FROM:TO:STEP: a ramp moving one step per reply, turning at both "
                                  "ends; temperatures as --temperature")
                      ->type_name("FROM:TO:STEP");
  detail::Checked(profile, [out, given](const std::string& text) -> std::string {
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos ||
        !detail::Centi(text.substr(0, a), &out->from) ||
        !detail::Centi(text.substr(a + 1, b - a - 1), &out->to) ||
        !detail::Centi(text.substr(b + 1), &out->step)) {
      return detail::Quoted(text) + "is not FROM:TO:STEP, each a temperature from 0 to 655.35";
    }
    out->ramp = true;
    given("--profile", text);
    return {};
  });
  auto* status =
      detail::Declare(app, "--status", "Status byte of the reading, 0 to 255 (default 0; 1 means no reading)")
          ->type_name("N");
  detail::Checked(status, [out, given](const std::string& text) -> std::string {
    long long v = 0;
    if (!ParseDecimal(text, 0, 255, &v)) return detail::Quoted(text) + "is not 0 to 255";
    out->status = static_cast<std::uint8_t>(v);
    given("--status", text);
    return {};
  });
  std::string kinds;
  for (const char* k : kSensorFaultNames) kinds += (kinds.empty() ? "" : ", ") + std::string(k);
  auto* fault = detail::Declare(app, "--fault",
                                "KIND=P: fault a fraction P of replies, 0 to 1; KIND is one of " + kinds)
                    ->type_name("KIND=P")
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  detail::Checked(fault, [out, given](const std::string& text) -> std::string {
    const std::size_t eq = text.find('=');
    const std::string kind = text.substr(0, eq);
    std::size_t k = 0;
    while (k < kSensorFaultNames.size() && kind != kSensorFaultNames[k]) ++k;
    double p = 0;
    if (eq == std::string::npos || k == kSensorFaultNames.size() || !ParseNumber(text.substr(eq + 1), &p) ||
        p < 0 || p > 1) {
      return detail::Quoted(text) + "is not KIND=P with a known KIND and P from 0 to 1";
    }
    out->fault[k] = p;
    given("--fault", text);
    return {};
  });
  auto* seed =
      detail::Declare(app, "--seed", "Seed of the fault draws, 0 to 4294967295 (default 1)")->type_name("N");
  detail::Checked(seed, [out, given](const std::string& text) -> std::string {
    long long v = 0;
    if (!ParseDecimal(text, 0, 0xFFFFFFFFLL, &v)) return detail::Quoted(text) + "is not 0 to 4294967295";
    out->seed = static_cast<std::uint32_t>(v);
    given("--seed", text);
    return {};
  });
  if (!group.empty()) {
    for (CLI::Option* o : {temperature, profile, status, fault, seed}) o->group(group);
  }
}

}  // namespace tools
