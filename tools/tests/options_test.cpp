// SPDX-License-Identifier: MIT
// The options the tools share: each range at both its edges, the value
// stored, and the message of a value refused, as the command line gives it
// ("--status: '256' is not 0 to 255").
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/options.h"

namespace {

// The message of the parse, empty when it succeeded.
std::string Parse(const std::function<void(CLI::App*)>& declare, std::vector<std::string> args) {
  // A fresh parser for each call, so that nothing given in one case carries over to the next.
  // Options repeated within one call still reach the same app.
  CLI::App app{"test"};
  declare(&app);
  // The parser is handed plain char pointers into name and args. args is taken by value, so these
  // are writable copies that live until the parse has returned.
  std::vector<char*> argv;
  std::string name = "tool";
  argv.push_back(&name[0]);
  for (std::string& a : args) argv.push_back(&a[0]);
  // Only the parser's own errors become a return value. An exception of another type goes on to
  // the test framework and fails the test there.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return {};
}

// One command line and what must come of it. An empty error marks the row as accepted; in a
// refused row stored is a filler.
struct Edge {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
  // Wide enough for every table that uses it: microseconds, signed integers and counts up to 2^40,
  // which 32 bits would not hold.
  long long stored;   // the value stored when accepted
};

TEST(Options, WaitTickAndTimeoutAtBothEdges) {
  // A timeout is stored as the tick that is a sixth of it, in microseconds: 7 ms is 7000 / 6 =
  // 1166.667, stored as 1167. The two ranges meet at their ends: a timeout of 6 ms and a tick of 1
  // ms both store 1000, and 360000 ms and 60000 ms both store 60000000.
  const std::vector<Edge> cases = {
      {{"--timeout", "5"}, "--timeout: '5' is not 6 to 360000 ms", 0},
      {{"--timeout", "6"}, "", 1000},
      {{"--timeout", "7"}, "", 1167},       // 1166.667 rounded up
      {{"--timeout", "1000"}, "", 166667},  // a sixth, to the nearest microsecond
      {{"--timeout", "1001"}, "", 166833},  // 166833.333 rounded down
      {{"--timeout", "360000"}, "", 60000000},
      {{"--timeout", "360001"}, "--timeout: '360001' is not 6 to 360000 ms", 0},
      {{"--timeout", "0x10"}, "--timeout: '0x10' is not 6 to 360000 ms", 0},
      {{"--wait-tick", "0"}, "--wait-tick: '0' is not 1 to 60000 ms", 0},
      {{"--wait-tick", "1"}, "", 1000},
      {{"--wait-tick", "60000"}, "", 60000000},
      {{"--wait-tick", "60001"}, "--wait-tick: '60001' is not 1 to 60000 ms", 0},
      {{"--wait-tick", "-1"}, "--wait-tick: '-1' is not 1 to 60000 ms", 0},
      {{"--timeout", "600", "--wait-tick", "100"},
       "--timeout and --wait-tick set the same thing: give one",
       0},
      {{}, "", 4242},  // neither: the value is kept
  };
  for (const Edge& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // 4242 is a value no other row stores, so the row with no arguments can tell a kept value from
    // one written by the option.
    std::chrono::microseconds tick{4242};
    const std::string err = Parse([&](CLI::App* app) { tools::AddWaitTick(app, &tick, ""); }, c.args);
    EXPECT_EQ(err, c.error);
    // A refused row is checked by its message alone; its stored value of 0 is not compared.
    if (c.error.empty()) {
      EXPECT_EQ(tick.count(), c.stored);
    }
  }
  // The help gives the defaults: six ticks of 200 ms.
  CLI::App app{"test"};
  // The tick is 0 here while the help is expected to say 1200 and 200, so those defaults are not
  // read from the variable. The text passed as the last argument must appear after each number,
  // inside the parentheses.
  std::chrono::microseconds tick{0};
  tools::AddWaitTick(&app, &tick, ", or the capture's");
  const std::string help = app.help();
  EXPECT_NE(help.find("6 to 360000 (default 1200, or the capture's)"), std::string::npos) << help;
  EXPECT_NE(
      help.find("1 to 60000; the driver declares a timeout at the sixth (default 200, or the capture's)"),
      std::string::npos)
      << help;
}

TEST(Options, IntegersAndCountsAtBothEdges) {
  // A leading minus must be taken as part of the value, not as another option. Twenty nines do not
  // fit a long long and must still be called out of range, not malformed. The message uses the
  // long name even when -n was typed.
  const std::vector<Edge> cases = {
      {{"-n", "-4"}, "--number: '-4' is out of range, -3 to 10", 0},
      {{"-n", "-3"}, "", -3},
      {{"-n", "10"}, "", 10},
      {{"-n", "11"}, "--number: '11' is out of range, -3 to 10", 0},
      {{"-n", "99999999999999999999"}, "--number: '99999999999999999999' is out of range, -3 to 10", 0},
      {{"-n", "1e1"}, "--number: '1e1' is not a whole number, -3 to 10", 0},
      {{"-n", "-"}, "--number: '-' is not a whole number, -3 to 10", 0},
      {{"-n", "--5"}, "--number: '--5' is not a whole number, -3 to 10", 0},
      {{"-n", "+5"}, "--number: '+5' is not a whole number, -3 to 10", 0},
      {{"-n", ""}, "--number: '' is not a whole number, -3 to 10", 0},
      {{}, "", 77},
  };
  for (const Edge& c : cases) {
    // back() on an empty vector is undefined, and the last row has no arguments, hence the "none".
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
    long long v = 77;
    const std::string err =
        Parse([&](CLI::App* app) { tools::AddInteger(app, "-n,--number", -3, 10, &v, "a number"); }, c.args);
    EXPECT_EQ(err, c.error);
    // A refusal must leave the variable as the caller set it: v is still 77 after '11', as it is
    // when the option is not given.
    EXPECT_EQ(v, c.error.empty() ? c.stored : 77);
  }
  // 2^40 is 1099511627776, the largest count accepted; one more is refused. A hex spelling is
  // refused as malformed, not converted to 16.
  const std::vector<Edge> counts = {
      {{"-c", "-1"}, "--count: '-1' is out of range, a count from 0 to 2^40", 0},
      {{"-c", "0"}, "", 0},
      {{"-c", "1099511627776"}, "", 1LL << 40},
      {{"-c", "1099511627777"}, "--count: '1099511627777' is out of range, a count from 0 to 2^40", 0},
      {{"--count", "0x10"}, "--count: '0x10' is not a whole number, a count from 0 to 2^40", 0},
  };
  for (const Edge& c : counts) {
    // Each row of counts has arguments, so back() needs no guard here, unlike in the loop above.
    SCOPED_TRACE(c.args.back());
    long long v = 5;
    EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddCount(app, &v, "cycles"); }, c.args), c.error);
    EXPECT_EQ(v, c.error.empty() ? c.stored : 5);
  }
}

TEST(Options, BaudWithAndWithoutZero) {
  struct Case {
    bool zero_allowed;
    std::string given;
    std::string error;
    unsigned stored;
  };
  // The rate must be one of a set, not just lie in a range: 9601 is refused between accepted
  // neighbours. 4000000000 fits 32 unsigned bits but not a signed int, and must come back in the
  // message unchanged. With zero allowed, '-0' counts as 0 and the message of a refusal gains ",
  // or 0".
  const std::vector<Case> cases = {
      {false, "9600", "", 9600},
      {false, "50", "", 50},
      {false, "921600", "", 921600},
      {false, "0", "--baud: '0' is not a baud rate termios knows", 0},
      {false, "49", "--baud: '49' is not a baud rate termios knows", 0},
      {false, "9601", "--baud: '9601' is not a baud rate termios knows", 0},
      {false, "4000000000", "--baud: '4000000000' is not a baud rate termios knows", 0},
      {true, "0", "", 0},
      {true, "115200", "", 115200},
      {true, "-0", "", 0},
      {true, "7", "--baud: '7' is not a baud rate termios knows, or 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + (c.zero_allowed ? " with 0" : ""));
    // 1234 is not a stored value of the table, so a refusal that wrote to baud would show in the
    // check below.
    unsigned baud = 1234;
    const std::string err =
        Parse([&](CLI::App* app) { tools::AddBaud(app, "-b,--baud", &baud, c.zero_allowed, "speed"); },
              {"-b", c.given});
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(baud, c.error.empty() ? c.stored : 1234u);
  }
}

TEST(Options, AddressesFormatAndDriver) {
  // Address words are hex with or without 0x: 2001 is 0x2001, not two thousand and one. The option
  // may be repeated, under its short and long names alike, and the values are kept in the order
  // given.
  std::vector<std::uint16_t> addresses;
  EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddAddresses(app, &addresses, "devices"); },
                  {"-a", "2001", "--address", "0x0005", "-a", "ffff"}),
            "");
  EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0x2001, 0x0005, 0xFFFF}));
  // 10000 is read as hex too, so it is 65536, one past what 16 bits hold.
  EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddAddresses(app, &addresses, "devices"); }, {"-a", "10000"}),
            "--address: '10000' is not an address word in hex, 0 to FFFF (2001 or 0x2001)");
  // A control byte in a refused value is spelled out in the message as the four characters \x1B,
  // so the raw byte does not reach the terminal.
  EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddAddresses(app, &addresses, "devices"); }, {"-a", "\x1B"}),
            "--address: '\\x1B' is not an address word in hex, 0 to FFFF (2001 or 0x2001)");

  struct Format {
    std::string given;
    std::string error;
    tools::OutputFormat stored;
  };
  // The match is exact: neither another case (JSONL) nor a shortened name (json) is accepted.
  // kJsonl in the refused rows is a filler and is not compared.
  const std::vector<Format> formats = {
      {"table", "", tools::OutputFormat::kTable},
      {"csv", "", tools::OutputFormat::kCsv},
      {"jsonl", "", tools::OutputFormat::kJsonl},
      {"", "--format: '' is not table, csv or jsonl", tools::OutputFormat::kJsonl},
      {"JSONL", "--format: 'JSONL' is not table, csv or jsonl", tools::OutputFormat::kJsonl},
      {"json", "--format: 'json' is not table, csv or jsonl", tools::OutputFormat::kJsonl},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.given);
    // An optional, so that "not given" stays distinct from each format; FormatFor below decides by
    // that. A refused value must leave it empty.
    std::optional<tools::OutputFormat> out;
    EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddFormat(app, &out); }, {"--format", f.given}), f.error);
    EXPECT_EQ(out.has_value(), f.error.empty());
    if (out) {
      EXPECT_EQ(*out, f.stored);
    }
  }
  // Not given: table on a terminal, jsonl otherwise; given: as given.
  EXPECT_EQ(tools::FormatFor(std::nullopt, true), tools::OutputFormat::kTable);
  EXPECT_EQ(tools::FormatFor(std::nullopt, false), tools::OutputFormat::kJsonl);
  EXPECT_EQ(tools::FormatFor(tools::OutputFormat::kCsv, true), tools::OutputFormat::kCsv);
  EXPECT_EQ(tools::FormatFor(tools::OutputFormat::kTable, false), tools::OutputFormat::kTable);

  // An empty path is an error and not a request for the default, and the string keeps what it
  // held. The path accepted below is stored as typed, with no file made for it first.
  std::string driver = "unset";
  EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddDriver(app, &driver); }, {"--driver", ""}),
            "--driver: an empty path; leave --driver out for the one beside the program");
  EXPECT_EQ(driver, "unset");
  EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddDriver(app, &driver); }, {"--driver", "./lib.so"}), "");
  EXPECT_EQ(driver, "./lib.so");
}

// The emulated sensor's options: temperatures in hundredths, rounded, 0 to
// 655.35; a status byte; a seed of 32 bits; fractions 0 to 1.
TEST(Options, SensorOptionsAtBothEdges) {
  // check looks at the fields one row is about. It is nullptr for a refused row, where only the
  // message counts.
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::function<void(const tools::SensorOptions&)> check;
  };
  using S = tools::SensorOptions;
  // 655.35 is 65535 hundredths, the largest 16-bit value, which is why 655.36 is refused. Rounding
  // goes to the nearest hundredth: 18.744 gives 1874.4 and so 1874, 18.746 gives 1874.6 and so
  // 1875.
  const std::vector<Case> cases = {
      {{"--temperature", "0"}, "", [](const S& s) { EXPECT_EQ(s.temperature, 0); }},
      {{"--temperature", "655.35"}, "", [](const S& s) { EXPECT_EQ(s.temperature, 65535); }},
      {{"--temperature", "655.36"}, "--temperature: '655.36' is not a temperature from 0 to 655.35", nullptr},
      {{"--temperature", "-0.01"}, "--temperature: '-0.01' is not a temperature from 0 to 655.35", nullptr},
      // 24.51 * 100 is 2450.9999... in double: rounded, not cut.
      {{"--temperature", "24.51"}, "", [](const S& s) { EXPECT_EQ(s.temperature, 2451); }},
      {{"--temperature", "18.744"}, "", [](const S& s) { EXPECT_EQ(s.temperature, 1874); }},
      {{"--temperature", "18.746"}, "", [](const S& s) { EXPECT_EQ(s.temperature, 1875); }},
      {{"--profile", "20:23.5:0.01"},
       "",
       [](const S& s) {
         // All three parts go through the same conversion to hundredths: 20 is 2000, 23.5 is 2350
         // and 0.01 is 1. The rows that follow show that a step out of range, a missing part and a
         // trailing colon each refuse the whole value.
         EXPECT_TRUE(s.ramp);
         EXPECT_EQ(s.from, 2000);
         EXPECT_EQ(s.to, 2350);
         EXPECT_EQ(s.step, 1);
       }},
      {{"--profile", "20:23:655.36"},
       "--profile: '20:23:655.36' is not FROM:TO:STEP, each a temperature from 0 to 655.35",
       nullptr},
      {{"--profile", "20:23"},
       "--profile: '20:23' is not FROM:TO:STEP, each a temperature from 0 to 655.35",
       nullptr},
      {{"--profile", "20:23:1:"},
       "--profile: '20:23:1:' is not FROM:TO:STEP, each a temperature from 0 to 655.35",
       nullptr},
      {{"--status", "-1"}, "--status: '-1' is not 0 to 255", nullptr},
      {{"--status", "0"}, "", [](const S& s) { EXPECT_EQ(s.status, 0); }},
      {{"--status", "255"}, "", [](const S& s) { EXPECT_EQ(s.status, 255); }},
      {{"--status", "256"}, "--status: '256' is not 0 to 255", nullptr},
      {{"--seed", "0"}, "", [](const S& s) { EXPECT_EQ(s.seed, 0u); }},
      {{"--seed", "4294967295"}, "", [](const S& s) { EXPECT_EQ(s.seed, 4294967295u); }},
      {{"--seed", "4294967296"}, "--seed: '4294967296' is not 0 to 4294967295", nullptr},
      {{"--seed", "-1"}, "--seed: '-1' is not 0 to 4294967295", nullptr},
      {{"--fault", "drop=0"}, "", [](const S& s) { EXPECT_EQ(s.fault[0], 0.0); }},
      {{"--fault", "echo=1"}, "", [](const S& s) { EXPECT_EQ(s.fault[7], 1.0); }},
      {{"--fault", "wrong-address=0.25", "--fault", "crlf=0.5"},
       "",
       [](const S& s) {
         // Each --fault sets the slot of its own kind, so repeated options add up. The test uses
         // bare indexes (drop 0, crlf 3, wrong-address 5, echo 7): a change in the order of the
         // kinds must be made here too.
         EXPECT_EQ(s.fault[5], 0.25);
         EXPECT_EQ(s.fault[3], 0.5);
         // given holds each accepted option as one --name=value word, although it was typed as two
         // arguments.
         EXPECT_EQ(s.given, (std::vector<std::string>{"--fault=wrong-address=0.25", "--fault=crlf=0.5"}));
       }},
      {{"--fault", "drop=1.01"},
       "--fault: 'drop=1.01' is not KIND=P with a known KIND and P from 0 to 1",
       nullptr},
      {{"--fault", "drop=-0.01"},
       "--fault: 'drop=-0.01' is not KIND=P with a known KIND and P from 0 to 1",
       nullptr},
      {{"--fault", "drop"}, "--fault: 'drop' is not KIND=P with a known KIND and P from 0 to 1", nullptr},
      {{"--fault", "melt=1"}, "--fault: 'melt=1' is not KIND=P with a known KIND and P from 0 to 1", nullptr},
      {{"--temperature", "30", "--status", "1", "--seed", "9"},
       "",
       [](const S& s) {
         // A plain temperature leaves ramp false; only the --profile row above expects it set.
         EXPECT_EQ(s.given, (std::vector<std::string>{"--temperature=30", "--status=1", "--seed=9"}));
         EXPECT_FALSE(s.ramp);
       }},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // New options for each row, since faults and given accumulate within one object.
    tools::SensorOptions s;
    EXPECT_EQ(Parse([&](CLI::App* app) { tools::AddSensorOptions(app, &s, ""); }, c.args), c.error);
    // Calling an empty std::function throws, so the refused rows are skipped here.
    if (c.check) c.check(s);
  }
  // In a help group of their own when one is named, else among the others.
  for (const std::string group : {"Emulated sensor", ""}) {
    SCOPED_TRACE(group);
    CLI::App app{"test"};
    tools::SensorOptions s;
    tools::AddSensorOptions(&app, &s, group);
    for (const char* name : {"--temperature", "--profile", "--status", "--fault", "--seed"}) {
      // An empty group name must leave the option in CLI11's own group, "Options". get_option
      // throws when the name is not declared, so a missing option fails the test as well.
      EXPECT_EQ(app.get_option(name)->get_group(), group.empty() ? "Options" : group) << name;
    }
  }
  // The defaults without a parser: 2450 is 24.50 degrees.
  const tools::SensorOptions defaults;
  EXPECT_EQ(defaults.temperature, 2450);
  EXPECT_EQ(defaults.status, 0);
  EXPECT_EQ(defaults.seed, 1u);
}

}  // namespace
