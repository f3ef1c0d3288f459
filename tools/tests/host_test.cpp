// SPDX-License-Identifier: MIT
// The host library against the built driver, loaded as the tools load it:
// records set up, a poll opened, chunks of a reply fed and wait ticks
// passed, and what the driver answers after each, the poll's result and
// what the records hold after it. No line, no pty: the table is the line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_oracle.h"
#include "tools/common/frame_view.h"
#include "tools/host/driver.h"
#include "tools/host/exchange.h"
#include "tools/host/records.h"
#include "tools/host/sha256.h"
#include "tools/tests/process.h"

namespace {

using driver::REPLY_BAD;
using driver::REPLY_INCOMPLETE;
using driver::REPLY_OK;
using driver::REPLY_TIMEOUT;

// Alarm tables: UPPER_A on above 20, UPPER_B above 30, LOWER below 10.
const host::AlarmSetting kAlarms[3] = {{20.0f, -1.0f, false}, {30.0f, -1.0f, false}, {10.0f, 1.0f, false}};

// Temperatures as the driver stores them: the float quotient, widened. Not
// exact in binary, so a double quotient or a double stored shows.
const double k2137 = static_cast<double>(21.37f);
const double k850 = static_cast<double>(8.5f);
const double k1999 = static_cast<double>(19.99f);

std::string Reading(std::uint16_t address, std::uint8_t status, std::uint16_t centi) {
  return oracle::Reading(address, status, centi);
}

// The frame with its first CHKSUM character changed: a checksum mismatch.
std::string Corrupted(std::string frame) {
  char& c = frame[frame.size() - 5];
  c = c == '0' ? '1' : '0';
  return frame;
}

const host::Driver& LoadedDriver() {
  static host::Driver* d = [] {
    auto* loaded = new host::Driver;
    const std::string err = loaded->Load(T0225_DRIVER);
    EXPECT_EQ(err, "");
    return loaded;
  }();
  return *d;
}

// One thing that happens in a poll's wait, and the driver's answer after it.
struct Step {
  enum Kind { kFeed, kTick } kind;
  std::string bytes;
  int answer;
};
Step Feed(const std::string& bytes, int answer) { return Step{Step::kFeed, bytes, answer}; }
Step Tick(int answer) { return Step{Step::kTick, {}, answer}; }
// n ticks, all but the last answered incomplete, the last with answer.
std::vector<Step> Ticks(int n, int last) {
  std::vector<Step> s(static_cast<std::size_t>(n - 1), Tick(REPLY_INCOMPLETE));
  s.push_back(Tick(last));
  return s;
}
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// NAN: none stored. Alarm points: 1 on, 0 off, -1 not yet evaluated.
struct After {
  int result;
  bool rejected;
  bool status_read;
  bool temperature_read;
  double status;
  double temperature;
  double alarm[3];
};

struct PollCase {
  const char* name;
  std::vector<std::string> earlier;  // replies accepted by earlier polls on the same records
  std::vector<Step> steps;
  After after;
};

void ExpectSame(double got, double want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " " << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

TEST(HostLibrary, OnePollFromRequestToResult) {
  const std::string mine = Reading(0x2001, 0, 2137);
  const std::vector<PollCase> cases = {
      {"a reading in one read",
       {},
       {Feed(mine, REPLY_OK)},
       {REPLY_OK, false, true, true, 0, k2137, {1, 0, 0}}},
      {"a reading in two reads, a tick between",
       {},
       {Feed(mine.substr(0, 10), REPLY_INCOMPLETE), Tick(REPLY_INCOMPLETE), Feed(mine.substr(10), REPLY_OK)},
       {REPLY_OK, false, true, true, 0, k2137, {1, 0, 0}}},
      {"CR LF: accepted",
       {},
       {Feed(mine + "\n", REPLY_OK)},
       {REPLY_OK, false, true, true, 0, k2137, {1, 0, 0}}},
      {"noise in front, in the same read: refused, the reply read behind it",
       {},
       {Feed(std::string("\xFF\x00\x55", 3) + mine, REPLY_OK)},
       {REPLY_OK, true, true, true, 0, k2137, {1, 0, 0}}},
      {"another device's reading first, in the same read",
       {},
       {Feed(Reading(0x2002, 0, 1999) + mine, REPLY_OK)},
       {REPLY_OK, true, true, true, 0, k2137, {1, 0, 0}}},
      // Its correct checksum resets wait_count: six ticks more from there.
      {"another device's reading alone: bad, after six ticks more",
       {},
       Then(
           {Tick(REPLY_INCOMPLETE), Tick(REPLY_INCOMPLETE), Feed(Reading(0x2002, 0, 1999), REPLY_INCOMPLETE)},
           Ticks(6, REPLY_TIMEOUT)),
       {REPLY_BAD, true, false, false, NAN, NAN, {-1, -1, -1}}},
      {"a corrupted reply alone: bad, at the sixth tick",
       {},
       Then({Tick(REPLY_INCOMPLETE), Feed(Corrupted(mine), REPLY_INCOMPLETE)}, Ticks(5, REPLY_TIMEOUT)),
       {REPLY_BAD, true, false, false, NAN, NAN, {-1, -1, -1}}},
      {"nothing: the timeout at the sixth tick",
       {},
       Ticks(6, REPLY_TIMEOUT),
       {REPLY_TIMEOUT, false, false, false, NAN, NAN, {-1, -1, -1}}},
      {"LF for CR: the driver waits on to the timeout",
       {},
       Then({Feed(mine.substr(0, mine.size() - 1) + "\n", REPLY_INCOMPLETE)}, Ticks(6, REPLY_TIMEOUT)),
       {REPLY_TIMEOUT, false, false, false, NAN, NAN, {-1, -1, -1}}},
      {"a full recv_buf of noise, then the reply",
       {},
       {Feed(std::string(5000, '\x55'), REPLY_INCOMPLETE), Feed(mine, REPLY_OK)},
       {REPLY_OK, true, true, true, 0, k2137, {1, 0, 0}}},
      {"bytes after the accepted reply answer nothing",
       {},
       {Feed(mine, REPLY_OK), Feed(Reading(0x2001, 0, 850), REPLY_OK), Tick(REPLY_OK)},
       {REPLY_OK, false, true, true, 0, k2137, {1, 0, 0}}},
      // The starting state: no temperature yet, so the alarms evaluated on
      // this frame compare NaN and set none of the points.
      {"status 1 before any reading: no temperature, alarms not yet evaluated",
       {},
       {Feed(Reading(0x2001, 1, 0), REPLY_OK)},
       {REPLY_OK, false, true, false, 1, NAN, {-1, -1, -1}}},
      {"the poll's own echo: a status, no temperature",
       {},
       {Feed(oracle::Poll(0x2001), REPLY_OK)},
       {REPLY_OK, false, true, false, 0, NAN, {-1, -1, -1}}},
      {"status 1 after a reading: the earlier temperature, the alarms at it",
       {mine},
       {Feed(Reading(0x2001, 1, 0), REPLY_OK)},
       {REPLY_OK, false, true, false, 1, k2137, {1, 0, 0}}},
      {"the device's frame without a reading: the stored status and temperature kept",
       {Reading(0x2001, 0, 850)},
       {Feed(oracle::Encode(0x2001, 0x00, 0x00, ""), REPLY_OK)},
       {REPLY_OK, false, false, false, 0, k850, {0, 0, 1}}},
      {"a reading after another: the new one",
       {Reading(0x2001, 0, 850)},
       {Feed(Reading(0x2001, 0, 1999), REPLY_OK)},
       {REPLY_OK, false, true, true, 0, k1999, {0, 0, 0}}},
      {"a timeout after a reading: the stored values kept",
       {Reading(0x2001, 0, 850)},
       Ticks(6, REPLY_TIMEOUT),
       {REPLY_TIMEOUT, false, false, false, 0, k850, {0, 0, 1}}},
  };
  const host::Driver& d = LoadedDriver();
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::Records r(0x2001, 1, kAlarms);
    for (const std::string& reply : c.earlier) {
      host::Exchange before(d, &r);
      ASSERT_EQ(before.Feed(reinterpret_cast<const unsigned char*>(reply.data()), reply.size()), REPLY_OK);
      before.End();
    }
    host::Exchange poll(d, &r);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(poll.request()), poll.request_size()),
              oracle::Poll(0x2001));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const int answer =
          s.kind == Step::kTick
              ? poll.Tick()
              : poll.Feed(reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size());
      EXPECT_EQ(answer, s.answer);
    }
    const host::Outcome o = poll.End();
    EXPECT_EQ(o.result, c.after.result);
    EXPECT_EQ(o.rejected, c.after.rejected);
    EXPECT_EQ(o.status_read, c.after.status_read);
    EXPECT_EQ(o.temperature_read, c.after.temperature_read);
    ExpectSame(o.status, c.after.status, "status");
    ExpectSame(o.temperature, c.after.temperature, "temperature");
    for (int i = 0; i < 3; ++i) ExpectSame(o.alarm[i], c.after.alarm[i], driver::kAlarmPointNames[i].label);
    // The records hold what the outcome says.
    ExpectSame(r.status(), c.after.status, "stored status");
    ExpectSame(r.temperature(), c.after.temperature, "stored temperature");
  }
}

TEST(HostLibrary, PollResultRule) {
  struct Case {
    bool accepted, rejected;
    int last, result;
  } cases[] = {
      {true, false, REPLY_OK, REPLY_OK},
      {true, true, REPLY_OK, REPLY_OK},
      {false, true, REPLY_TIMEOUT, REPLY_BAD},
      {false, true, REPLY_INCOMPLETE, REPLY_BAD},
      {false, false, REPLY_TIMEOUT, REPLY_TIMEOUT},
      {false, false, REPLY_INCOMPLETE, REPLY_INCOMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.accepted) + " " + std::to_string(c.rejected) + " " +
                 std::to_string(c.last));
    EXPECT_EQ(host::PollResult(c.accepted, c.rejected, c.last), c.result);
  }
}

// A host that counts ticks by the clock, as the monitor does: the ticks
// since the poll passed one by one, and the timeout six ticks after the
// last frame that reset wait_count.
TEST(HostLibrary, TicksCountedByTime) {
  host::Records r(0x2001, 1);
  host::Exchange poll(LoadedDriver(), &r);
  EXPECT_EQ(poll.TicksPassed(3), REPLY_INCOMPLETE);
  EXPECT_EQ(poll.ticks(), 3);
  EXPECT_EQ(poll.ticks_to_timeout(), 3);
  const std::string other = Reading(0x2002, 0, 1999);
  EXPECT_EQ(poll.Feed(reinterpret_cast<const unsigned char*>(other.data()), other.size()), REPLY_INCOMPLETE);
  EXPECT_EQ(poll.ticks_to_timeout(), 6);
  EXPECT_EQ(poll.TicksPassed(8), REPLY_INCOMPLETE);
  EXPECT_EQ(poll.TicksPassed(9), REPLY_TIMEOUT);
  EXPECT_EQ(poll.ticks(), 9);
  EXPECT_TRUE(poll.done());
  // Done: later ticks ask nothing more.
  EXPECT_EQ(poll.TicksPassed(20), REPLY_TIMEOUT);
  EXPECT_EQ(poll.ticks(), 9);
  EXPECT_EQ(poll.End().result, REPLY_BAD);
}

// The line settings the driver asks for at a timeout, taken once.
TEST(HostLibrary, LineSettingsAfterTheTimeout) {
  tools::LineSettings line;
  line.baud = 19200;
  line.data_bits = 7;
  line.stop_bits = 2;
  line.parity = tools::Parity::kEven;
  host::Records r(0x2001, 1, kAlarms, line);
  tools::LineSettings got;
  EXPECT_FALSE(r.TakeLineSettings(&got));
  host::Exchange poll(LoadedDriver(), &r);
  while (!poll.done()) poll.Tick();
  ASSERT_EQ(poll.last(), REPLY_TIMEOUT);
  ASSERT_TRUE(r.TakeLineSettings(&got));
  EXPECT_EQ(tools::Describe(got), "9600 8N1");
  EXPECT_FALSE(r.TakeLineSettings(&got)) << "apply cleared";
}

TEST(HostLibrary, RecordsStartingState) {
  host::Records r(0x1234, 7, kAlarms);
  EXPECT_TRUE(std::isnan(r.temperature()));
  EXPECT_TRUE(std::isnan(r.status()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.alarm(i), -1.0) << driver::kAlarmPointNames[i].label;
  EXPECT_EQ(driver::Get(r.dev(), driver::device::address), 0x1234);
  EXPECT_EQ(driver::Get(r.dev(), driver::device::device_no), 7);
  EXPECT_EQ(driver::Get(r.dev(), driver::device::limit, driver::LOWER_ALARM), 10.0f);
  EXPECT_EQ(driver::Get(r.dev(), driver::device::hysteresis, driver::UPPER_ALARM_B), -1.0f);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.dev()) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.io()) % 8, 0u);
}

// The restart after a rejected frame, as reads split the bytes: recv_buf
// starts afresh at the next start character after its first byte, also
// one that came as the byte after a rejected frame's CR and one that is
// the last byte read; with none, it starts empty. Each refusal counted.
TEST(HostLibrary, RestartAfterARejectedFrame) {
  const std::string mine = Reading(0x2001, 0, 2137);
  const std::string other = Reading(0x2002, 0, 1999);
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<int> answers;
    long refused;
    std::size_t left;  // recv_len after the last read
  } cases[] = {
      {"another device's frame and our start character, the rest next",
       {other + "~", mine.substr(1)},
       {REPLY_INCOMPLETE, REPLY_OK},
       1,
       mine.size()},
      {"another device's frame and the first characters of ours",
       {other + mine.substr(0, 9), mine.substr(9)},
       {REPLY_INCOMPLETE, REPLY_OK},
       1,
       mine.size()},
      {"a corrupted reply, then ours in the next read",
       {Corrupted(mine), mine},
       {REPLY_INCOMPLETE, REPLY_OK},
       1,
       mine.size()},
      {"two other frames and ours in one read",
       {other + Reading(0x2003, 0, 850) + mine},
       {REPLY_OK},
       2,
       mine.size()},
      {"a rejected frame alone: recv_buf empty", {other}, {REPLY_INCOMPLETE}, 1, 0},
      {"a start character inside noise: afresh from it",
       {"\x55\x55~\x55", mine},
       {REPLY_INCOMPLETE, REPLY_OK},
       2,
       mine.size()},
      // A frame begun and never ended, filling recv_buf: no frame can end in
      // it, so it starts afresh too, and the reply behind is read.
      {"recv_buf full of an unended frame",
       {"~" + std::string(driver::kRecvCapacity - 1, 'A'), mine},
       {REPLY_INCOMPLETE, REPLY_OK},
       0,
       mine.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Records r(0x2001, 1);
    host::Exchange poll(LoadedDriver(), &r);
    std::vector<int> answers;
    for (const std::string& read : c.reads)
      answers.push_back(poll.Feed(reinterpret_cast<const unsigned char*>(read.data()), read.size()));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(poll.refused(), c.refused);
    EXPECT_EQ(poll.rejected(), c.refused > 0);
    EXPECT_EQ(driver::Get(r.io(), driver::port::recv_len), c.left);
    const host::Outcome o = poll.End();
    EXPECT_EQ(o.result, c.answers.back() == REPLY_OK ? REPLY_OK : REPLY_BAD);
  }
}

// A poll that is done takes nothing more: no tick, no byte, the same answer.
TEST(HostLibrary, DonePollTakesNothingMore) {
  const std::string mine = Reading(0x2001, 0, 2137);
  {
    SCOPED_TRACE("timed out");
    host::Records r(0x2001, 1);
    host::Exchange poll(LoadedDriver(), &r);
    for (int k = 1; k <= 5; ++k) {
      EXPECT_EQ(poll.Tick(), REPLY_INCOMPLETE);
      EXPECT_EQ(poll.ticks_to_timeout(), 6 - k);
    }
    EXPECT_EQ(poll.Tick(), REPLY_TIMEOUT);
    EXPECT_EQ(poll.ticks_to_timeout(), 0);
    EXPECT_EQ(poll.Tick(), REPLY_TIMEOUT);
    EXPECT_EQ(poll.ticks(), 6);
    EXPECT_EQ(driver::Get(r.dev(), driver::device::wait_count), 6);
    EXPECT_EQ(poll.Feed(reinterpret_cast<const unsigned char*>(mine.data()), mine.size()), REPLY_TIMEOUT);
    EXPECT_EQ(driver::Get(r.io(), driver::port::recv_len), 0u);
    EXPECT_EQ(poll.End().result, REPLY_TIMEOUT);
  }
  {
    SCOPED_TRACE("answered");
    host::Records r(0x2001, 1);
    host::Exchange poll(LoadedDriver(), &r);
    EXPECT_EQ(poll.Feed(reinterpret_cast<const unsigned char*>(mine.data()), mine.size()), REPLY_OK);
    EXPECT_TRUE(poll.accepted());
    EXPECT_EQ(poll.Tick(), REPLY_OK);
    EXPECT_EQ(poll.ticks(), 0);
    EXPECT_EQ(poll.Judge(), REPLY_OK);
  }
}

// The temperature is read from a reading whose INFO reaches past it: five
// INFO bytes and more, not four.
TEST(HostLibrary, TemperatureReadFromAnInfoLongEnough) {
  struct Case {
    const char* info;
    bool temperature_read;
  } cases[] = {{"00000008", false}, {"0000000855", true}, {"000000085500", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    host::Records r(0x2001, 1);
    host::Exchange poll(LoadedDriver(), &r);
    const std::string frame = oracle::Encode(0x2001, 0x00, 0x02, c.info);
    ASSERT_EQ(poll.Feed(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()), REPLY_OK);
    const host::Outcome o = poll.End();
    EXPECT_TRUE(o.status_read);
    EXPECT_EQ(o.temperature_read, c.temperature_read);
    ExpectSame(o.temperature, c.temperature_read ? static_cast<double>(21.33f) : NAN, "temperature");
  }
}

TEST(HostLibrary, ResultNames) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{REPLY_OK, "ok"},           {REPLY_BAD, "bad"}, {REPLY_INCOMPLETE, "incomplete"},
               {REPLY_TIMEOUT, "timeout"}, {0, "unknown"},     {5, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(host::ResultName(c.code), c.name) << c.code;
}

// The line's settings into SerialSettings, and back when the driver asks
// (apply 1): every parity both ways.
TEST(HostLibrary, LineSettingsBothWays) {
  const struct {
    tools::Parity parity;
    std::uint8_t code;
    const char* line;
  } cases[] = {{tools::Parity::kNone, driver::kParityNone, "1200 7N2"},
               {tools::Parity::kOdd, driver::kParityOdd, "1200 7O2"},
               {tools::Parity::kEven, driver::kParityEven, "1200 7E2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    tools::LineSettings line;
    line.baud = 1200;
    line.data_bits = 7;
    line.stop_bits = 2;
    line.parity = c.parity;
    host::Records r(0x2001, 1, kAlarms, line);
    SerialSettings* s = r.settings();
    EXPECT_EQ(driver::Get(s, driver::serial::baud), 1200u);
    EXPECT_EQ(driver::Get(s, driver::serial::data_bits), 7);
    EXPECT_EQ(driver::Get(s, driver::serial::stop_bits), 2);
    EXPECT_EQ(driver::Get(s, driver::serial::parity), c.code);
    EXPECT_EQ(driver::Get(s, driver::serial::apply), 0);
    tools::LineSettings got;
    EXPECT_FALSE(r.TakeLineSettings(&got));
    driver::Set(s, driver::serial::apply, std::uint8_t{1});
    ASSERT_TRUE(r.TakeLineSettings(&got));
    EXPECT_EQ(tools::Describe(got), c.line);
    EXPECT_EQ(driver::Get(s, driver::serial::apply), 0);
  }
  // Any other value of apply is no request.
  host::Records r(0x2001, 1);
  driver::Set(r.settings(), driver::serial::apply, std::uint8_t{2});
  tools::LineSettings got;
  EXPECT_FALSE(r.TakeLineSettings(&got));
}

// Each alarm point's table where the driver reads it.
TEST(HostLibrary, AlarmTablesOnTheirPoints) {
  const host::AlarmSetting alarms[3] = {{25.5f, -2.0f, false}, {40.0f, 0.5f, true}, {10.0f, 1.5f, false}};
  host::Records r(0x2001, 1, alarms);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(driver::kAlarmPointNames[i].label);
    const driver::Point p = host::kAlarmPoints[i];
    EXPECT_EQ(driver::Get(r.dev(), driver::device::limit, p), alarms[i].limit);
    EXPECT_EQ(driver::Get(r.dev(), driver::device::hysteresis, p), alarms[i].hysteresis);
    EXPECT_EQ(driver::Get(r.dev(), driver::device::disabled, p), alarms[i].disabled ? 1 : 0);
    EXPECT_EQ(driver::Get(r.dev(), driver::device::value, p), -1.0);
  }
  EXPECT_EQ(host::kAlarmPoints[0], driver::UPPER_ALARM_A);
  EXPECT_EQ(host::kAlarmPoints[1], driver::UPPER_ALARM_B);
  EXPECT_EQ(host::kAlarmPoints[2], driver::LOWER_ALARM);
}

// What the driver prints, one line each on standard error, the CR and LF
// gone, empty lines left out.
TEST(HostLibrary, ConsoleLinesShown) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"TIME_OUT-_KP_T640_-1-6", "host-sim: driver: TIME_OUT-_KP_T640_-1-6\n"},
      {"\r\nA\r\nB\r\n", "host-sim: driver: A\nhost-sim: driver: B\n"},
      {"A\rB\nC", "host-sim: driver: A\nhost-sim: driver: B\nhost-sim: driver: C\n"},
      {" TYPE:0x52  RCV Data:Useless_Data", "host-sim: driver:  TYPE:0x52  RCV Data:Useless_Data\n"},
      {"\r\n\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::ConsoleLines("host-sim", c.text), c.shown);
  }
  // With the time it was printed (host-sim --trace), on every line.
  EXPECT_EQ(host::ConsoleLines("host-sim", "\r\nA\r\nB", "1.204118"),
            "host-sim: 1.204118 driver: A\nhost-sim: 1.204118 driver: B\n");
}

// ---------------------------------------------------------------------------
// The loader.

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HostLibrary, LoadsTheDriverAndNamesIt) {
  const host::Driver& d = LoadedDriver();
  EXPECT_EQ(d.path(), T0225_DRIVER);
  EXPECT_EQ(d.ident().rfind("temperature0225 ", 0), 0u) << d.ident();
  EXPECT_EQ(d.sha256(), host::Sha256Hex(FileBytes(T0225_DRIVER)));
  EXPECT_EQ(d.Describe(), std::string(T0225_DRIVER) + " (" + d.ident() + ", sha256 " + d.sha256() + ")");
}

TEST(HostLibrary, LoadFailures) {
  struct Case {
    const char* path;
    const char* says;
  } cases[] = {
      {"/nonexistent/libtemperature0225.so", "cannot load the driver: /nonexistent/libtemperature0225.so"},
      {T0225_NO_ENTRY_POINTS, "no symbol CMDSend_0225"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host::Driver d;
    const std::string err = d.Load(c.path);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// A lone copy of a tool, with no driver in any place it looks: the message
// names the places and --driver.
TEST(HostLibrary, LoneCopyNamesThePlacesItLooked) {
  for (const char* program : {T0225_HOST_SIM, T0225_FRAME_TOOL}) {
    SCOPED_TRACE(program);
    e2e::TempDir dir;
    const std::string copy = dir.path() + "/tool";
    {
      std::ofstream out(copy, std::ios::binary);
      out << FileBytes(program);
    }
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const std::vector<std::string> args = std::string(program) == T0225_HOST_SIM
                                              ? std::vector<std::string>{"--port", "/dev/null"}
                                              : std::vector<std::string>{"replay", "/nonexistent/capture"};
    const e2e::Outcome o = e2e::Run(e2e::Command(copy, args), e2e::Millis(30000));
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("cannot load the driver: libtemperature0225.so is not in " + dir.path() +
                         "/libtemperature0225.so, " + dir.path() + "/../lib/libtemperature0225.so nor "),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("; give its path with --driver\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
}

// The driver named where a replay's results come from: the one loaded in
// the summary, and the capture's own where it was another.
TEST(HostLibrary, ReplayNamesTheDriver) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/run.cap";
  const std::string recorded =
      "/elsewhere/libtemperature0225.so (temperature0225 0.9.0 armel (ARMv5TE), sha256 00ff)";
  {
    std::ofstream out(capture);
    out << "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 50\n# driver " << recorded
        << "\n"
        << "0.100000 bus " << oracle::Poll(0x2001).substr(0, 25) << "\\r\n"
        << "0.120000 bus " << Reading(0x2001, 0, 2137).substr(0, 27) << "\\r\n1.000000 end\n";
  }
  const e2e::Outcome o =
      e2e::Run(e2e::Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "-f", "jsonl"}),
               e2e::Millis(30000));
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("frame-tool: the capture was recorded with the driver " + recorded + "\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("frame-tool: driver " + LoadedDriver().Describe() + "\n"), std::string::npos) << o.err;
}

// The monitor counts the wait as host-sim does: another device's frame,
// with its correct checksum, resets wait_count, so the timeout comes six
// ticks after it, not six after the poll. Ticks of 50 ms: the frame at
// 70 ms after the poll's last byte, so the reply at 320 ms is still this
// poll's (the timeout would come at 350 ms), as host-sim reads it.
TEST(HostLibrary, MonitorWaitsAsTheHostDoes) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/bus.cap";
  {
    std::ofstream out(capture);
    out << "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 50\n"
        << "0.100000 bus " << oracle::Poll(0x2001).substr(0, 25) << "\\r\n"
        << "0.170000 bus " << Reading(0x2002, 0, 1999).substr(0, 27) << "\\r\n"
        << "0.420000 bus " << Reading(0x2001, 0, 2137).substr(0, 27) << "\\r\n2.000000 end\n";
  }
  const e2e::Outcome o =
      e2e::Run(e2e::Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "-f", "csv"}),
               e2e::Millis(30000));
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // csv without quoted cells here: kind is the 6th field, response_ms the
  // 18th, result the 19th, temperature the 21st.
  std::vector<std::vector<std::string>> rows;
  for (std::size_t from = o.out.find('\n') + 1; from > 0 && from < o.out.size();) {
    const std::size_t end = o.out.find('\n', from);
    std::vector<std::string> cells(1);
    for (char c : o.out.substr(from, end - from)) {
      if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    rows.push_back(cells);
    from = end + 1;
  }
  ASSERT_EQ(rows.size(), 3u) << o.out;
  for (const auto& r : rows) ASSERT_EQ(r.size(), 21u) << o.out;
  EXPECT_EQ(rows[1][5], "reply");
  EXPECT_EQ(rows[1][18], "bad");
  EXPECT_EQ(rows[2][5], "reply");
  EXPECT_EQ(rows[2][17], "320.000");
  EXPECT_EQ(rows[2][18], "ok") << "the poll still waits six ticks after the other device's frame";
  EXPECT_EQ(rows[2][20], "21.37");
}

TEST(HostLibrary, IdentificationString) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::string ident;
  } cases[] = {
      {"a string of its own",
       "\x7f"
       "ELF\0\0temperature0225 1.0.0 armhf (ARMv7)\0more"s,
       "temperature0225 1.0.0 armhf (ARMv7)"},
      {"at the file's start", "temperature0225 2 x\0"s, "temperature0225 2 x"},
      {"the soname is not it", "\0libtemperature0225 x\0"s, ""},
      {"not ended by a NUL", "\0temperature0225 1.0.0\x01\0"s, ""},
      {"DEL is no printable character", "\0temperature0225 1.0.0\x7f\0"s, ""},
      {"a space and a tilde are", "\0temperature0225 ~ x\0"s, "temperature0225 ~ x"},
      {"nothing after the name", "\0temperature0225 \0"s, ""},
      {"the second of two, the first not a string", "\0xtemperature0225 no\0temperature0225 yes\0"s,
       "temperature0225 yes"},
      {"none", "\0\0\0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::IdentOf(c.bytes), c.ident);
  }
}

// FIPS 180-4's examples, and lengths on each side of the padding's
// boundaries (55, 56, 64 bytes in a block), checked against sha256sum.
TEST(HostLibrary, Sha256KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input.size()) + " bytes");
    EXPECT_EQ(host::Sha256Hex(c.input), c.digest);
    // In pieces of 1, 7 and 64 bytes: the same digest.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      if (c.input.size() > 200 && piece < 64) continue;
      host::Sha256 s;
      for (std::size_t at = 0; at < c.input.size(); at += piece) {
        s.Add(c.input.data() + at, std::min(piece, c.input.size() - at));
      }
      EXPECT_EQ(s.HexDigest(), c.digest) << "pieces of " << piece;
    }
  }
}

}  // namespace
