// SPDX-License-Identifier: MIT
#include "tools/common/options.h"

#include <cmath>
#include <functional>

#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace tools {
namespace {

// The driver declares the timeout at the sixth wait tick.
constexpr long long kTicks = 6;

// What a value is said to be in a message: escaped, so that a control
// character or a byte of another encoding shows as \xNN.
std::string Quoted(const std::string& text) { return "'" + Escape(text) + "' "; }

// A check that stores the value: empty when the text is sound, else the
// message after "--name: ".
CLI::Option* Checked(CLI::Option* option, std::function<std::string(const std::string&)> check) {
  // CLI11 runs the check while parsing, after the function that declared the option has returned.
  // So a check must capture its locals by value, and the object behind each out pointer must live
  // until parsing is done. The empty description adds nothing to the option's type name in the
  // help.
  return option->check(CLI::Validator([check](std::string& text) { return check(text); }, std::string()));
}

// A temperature in hundredths, as the reading carries it: 0 to 655.35.
bool Centi(const std::string& text, std::uint16_t* out) {
  double c = 0;
  // The upper bound is the largest value 16 bits hold in hundredths, 65535. Rounding matters
  // because a product can land just below the whole number: 0.29 times 100 is slightly under 29 in
  // a double, and truncating would store 28.
  if (!ParseNumber(text, &c) || c < 0.0 || c > 655.35) return false;
  *out = static_cast<std::uint16_t>(std::lround(c * 100.0));
  return true;
}

// An option without a variable of its own: its check stores the value.
CLI::Option* Declare(CLI::App* app, const std::string& names, const std::string& help) {
  return app->add_option(names)->description(help);
}

}  // namespace

// Each sound address is appended as its check runs: the vector is not cleared first, and
// duplicates stay in it. Without the TakeAll policy CLI11 would refuse an option given more than
// once.
CLI::Option* AddAddresses(CLI::App* app, std::vector<std::uint16_t>* out, const std::string& help) {
  auto* o = Declare(app, "-a,--address", help)
                ->type_name("ADDR")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return Checked(o, [out](const std::string& text) -> std::string {
    std::uint16_t v = 0;
    if (!ParseAddress(text, &v)) {
      return Quoted(Shorten(text, 120)) + "is not an address word in hex, 0 to FFFF (2001 or 0x2001)";
    }
    out->push_back(v);
    return {};
  });
}

CLI::Option* AddBaud(CLI::App* app, const std::string& names, unsigned* out, bool zero_allowed,
                     const std::string& help) {
  auto* o = Declare(app, names, help)->type_name("BAUD");
  return Checked(o, [out, zero_allowed](const std::string& text) -> std::string {
    long long v = 0;
    speed_t unused;
    // Zero is tried apart because the range below starts at 1. If it does not match, v is parsed
    // anew, and SpeedFor sees it only once it is known to lie within 1 to 4000000, where the cast
    // loses nothing. Only the yes or no of SpeedFor counts here; the speed code it yields is
    // dropped.
    const bool zero = zero_allowed && ParseDecimal(text, 0, 0, &v);
    if (!zero && (!ParseDecimal(text, 1, 4000000, &v) || !SpeedFor(static_cast<unsigned>(v), &unused))) {
      return Quoted(text) + "is not a baud rate termios knows" + (zero_allowed ? ", or 0" : "");
    }
    *out = static_cast<unsigned>(v);
    return {};
  });
}

// Both options write the same *out, one as a sixth of the whole wait and the other directly. The
// default tick appears only in the help texts, as 200 ms and 6 times 200 = 1200 ms; the caller has
// to put the starting value into *out.
void AddWaitTick(CLI::App* app, std::chrono::microseconds* out, const std::string& default_note) {
  const long long tick_ms = kDefaultWaitTick.count();
  auto* timeout =
      Declare(app, "--timeout",
              "Milliseconds without a reply before the driver declares a timeout, 6 to 360000 (default " +
                  std::to_string(tick_ms * kTicks) + default_note + "): six wait ticks of a sixth of it each")
          ->type_name("MS");
  Checked(timeout, [out](const std::string& text) -> std::string {
    long long ms = 0;
    // The bounds are six times those of --wait-tick, so either option gives a tick of 1 to 60000
    // ms. Adding half the divisor before dividing rounds to nearest: for 1000 ms, 1000003 / 6
    // gives 166667 microseconds, where plain division would give 166666.
    if (!ParseDecimal(text, kTicks, 360000, &ms)) return Quoted(text) + "is not 6 to 360000 ms";
    // A sixth, to the nearest microsecond: 1000 ms gives 166.667 ms.
    *out = std::chrono::microseconds((ms * 1000 + kTicks / 2) / kTicks);
    return {};
  });
  auto* tick =
      Declare(
          app, "--wait-tick",
          "Milliseconds of one wait tick, 1 to 60000; the driver declares a timeout at the sixth (default " +
              std::to_string(tick_ms) + default_note + ")")
          ->type_name("MS");
  Checked(tick, [out](const std::string& text) -> std::string {
    long long ms = 0;
    if (!ParseDecimal(text, 1, 60000, &ms)) return Quoted(text) + "is not 1 to 60000 ms";
    *out = std::chrono::milliseconds(ms);
    return {};
  });
  // Each check sees only its own text, so the conflict can be judged only after parsing. CLI11
  // keeps one such callback per app: setting another on the same app replaces this one and drops
  // the test.
  app->parse_complete_callback([timeout, tick] {
    if (timeout->count() > 0 && tick->count() > 0) {
      throw CLI::ValidationError("--timeout and --wait-tick set the same thing: give one");
    }
  });
}

CLI::Option* AddInteger(CLI::App* app, const std::string& names, long long min, long long max, long long* out,
                        const std::string& help, const std::string& range) {
  const std::string shown = range.empty() ? std::to_string(min) + " to " + std::to_string(max) : range;
  auto* o = Declare(app, names, help)->type_name("N");
  return Checked(o, [out, min, max, shown](const std::string& text) -> std::string {
    long long v = 0;
    if (ParseDecimal(text, min, max, &v)) {
      *out = v;
      return {};
    }
    // ParseDecimal only says no, so the text is looked at again to choose the message. With a
    // range of 0 to 10, "11" and a number of thirty digits are out of range, while "1e3", "-" and
    // an empty text are not whole numbers.
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool digits =
        text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
    return Quoted(Shorten(text, 120)) + (digits ? "is out of range, " : "is not a whole number, ") + shown;
  });
}

CLI::Option* AddCount(CLI::App* app, long long* out, const std::string& help) {
  // The constant must be a long long, as a shift by 40 does not fit an int. The range text keeps
  // 1099511627776 out of the message.
  return AddInteger(app, "-c,--count", 0, 1LL << 40, out, help, "a count from 0 to 2^40");
}

CLI::Option* AddFormat(CLI::App* app, std::optional<OutputFormat>* out) {
  auto* o = Declare(app, "-f,--format", "table, csv or jsonl (default: table on a terminal, jsonl otherwise)")
                ->type_name("FORMAT");
  return Checked(o, [out](const std::string& text) -> std::string {
    OutputFormat f = OutputFormat::kJsonl;
    // The value f starts with is never used as a default: *out is set only after a successful
    // parse, so an unset optional still tells FormatFor that no format was given.
    if (text.empty() || !ParseOutputFormat(text, false, &f))
      return Quoted(text) + "is not table, csv or jsonl";
    *out = f;
    return {};
  });
}

OutputFormat FormatFor(const std::optional<OutputFormat>& given, bool terminal) {
  if (given) return *given;
  return terminal ? OutputFormat::kTable : OutputFormat::kJsonl;
}

CLI::Option* AddDriver(CLI::App* app, std::string* out) {
  auto* o = Declare(app, "--driver",
                    "The driver library (default: libtemperature0225.so beside this program, in "
                    "../lib, or in the build tree)")
                ->type_name("FILE");
  return Checked(o, [out](const std::string& text) -> std::string {
    // An empty *out stands for "not given", so an empty path must be refused or it would pass for
    // a missing option.
    if (text.empty()) return "an empty path; leave --driver out for the one beside the program";
    *out = text;
    return {};
  });
}

void AddSensorOptions(CLI::App* app, SensorOptions* out, const std::string& group) {
  // Called only after a value has passed its check, so the list holds no refused text. Name and
  // value are joined into one string, which stays a single argument when passed on.
  auto given = [out](const char* name, const std::string& text) {
    out->given.push_back(std::string(name) + "=" + text);
  };
  auto* temperature =
      Declare(app, "--temperature", "Reading in degrees Celsius, 0 to 655.35 (default 24.5)")->type_name("C");
  Checked(temperature, [out, given](const std::string& text) -> std::string {
    if (!Centi(text, &out->temperature)) return Quoted(text) + "is not a temperature from 0 to 655.35";
    given("--temperature", text);
    return {};
  });
  auto* profile = Declare(app, "--profile",
                          "FROM:TO:STEP: a ramp moving one step per reply, turning at both "
                          "ends; temperatures as --temperature")
                      ->type_name("FROM:TO:STEP");
  Checked(profile, [out, given](const std::string& text) -> std::string {
    // Exactly two colons are required, and b stays npos when the first is missing, so the substr
    // calls run only with both positions valid. For "20:30:0.5", a is 2 and b is 5, which gives
    // 2000, 3000 and 50 hundredths.
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos ||
        !Centi(text.substr(0, a), &out->from) || !Centi(text.substr(a + 1, b - a - 1), &out->to) ||
        !Centi(text.substr(b + 1), &out->step)) {
      return Quoted(text) + "is not FROM:TO:STEP, each a temperature from 0 to 655.35";
    }
    // Set only once all three parts have parsed, so a refused profile never turns the ramp on.
    out->ramp = true;
    given("--profile", text);
    return {};
  });
  auto* status =
      Declare(app, "--status", "Status byte of the reading, 0 to 255 (default 0; 1 means no reading)")
          ->type_name("N");
  Checked(status, [out, given](const std::string& text) -> std::string {
    long long v = 0;
    if (!ParseDecimal(text, 0, 255, &v)) return Quoted(text) + "is not 0 to 255";
    out->status = static_cast<std::uint8_t>(v);
    given("--status", text);
    return {};
  });
  std::string kinds;
  for (const char* k : kSensorFaultNames) kinds += (kinds.empty() ? "" : ", ") + std::string(k);
  auto* fault =
      Declare(app, "--fault", "KIND=P: fault a fraction P of replies, 0 to 1; KIND is one of " + kinds)
          ->type_name("KIND=P")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  Checked(fault, [out, given](const std::string& text) -> std::string {
    // Without an equals sign kind is the whole text, and the eq test below must come first, since
    // npos + 1 wraps to 0. The index k found in the name table is also the index into out->fault,
    // so both must keep the same order. A kind given twice keeps the later fraction, though both
    // texts are recorded.
    const std::size_t eq = text.find('=');
    const std::string kind = text.substr(0, eq);
    std::size_t k = 0;
    while (k < kSensorFaultNames.size() && kind != kSensorFaultNames[k]) ++k;
    double p = 0;
    if (eq == std::string::npos || k == kSensorFaultNames.size() || !ParseNumber(text.substr(eq + 1), &p) ||
        p < 0 || p > 1) {
      return Quoted(text) + "is not KIND=P with a known KIND and P from 0 to 1";
    }
    out->fault[k] = p;
    given("--fault", text);
    return {};
  });
  auto* seed = Declare(app, "--seed", "Seed of the fault draws, 0 to 4294967295 (default 1)")->type_name("N");
  Checked(seed, [out, given](const std::string& text) -> std::string {
    long long v = 0;
    if (!ParseDecimal(text, 0, 0xFFFFFFFFLL, &v)) return Quoted(text) + "is not 0 to 4294967295";
    out->seed = static_cast<std::uint32_t>(v);
    given("--seed", text);
    return {};
  });
  if (!group.empty()) {
    // An option added above must also join this list, or it stays among the ordinary options in
    // the help.
    for (CLI::Option* o : {temperature, profile, status, fault, seed}) o->group(group);
  }
}

}  // namespace tools
