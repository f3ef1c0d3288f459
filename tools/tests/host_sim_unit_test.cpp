// SPDX-License-Identifier: MIT
// host-sim's own rules, apart from the line and the clock: the schedule of
// the cycles, the guard before a poll and the wait ticks after it, to the
// microsecond on each side of every boundary; what --discard-echo drops;
// the cycle's lines in jsonl, csv and the table, the summary, and the
// chart's alarm spans, each compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_oracle.h"
#include "tools/common/output.h"
#include "tools/host/driver.h"
#include "tools/host/exchange.h"
#include "tools/host/records.h"
#include "tools/host_sim/chart.h"
#include "tools/host_sim/echo.h"
#include "tools/host_sim/host.h"
#include "tools/host_sim/report.h"
#include "tools/host_sim/schedule.h"

namespace {

using driver::REPLY_BAD;
using driver::REPLY_INCOMPLETE;
using driver::REPLY_OK;
using driver::REPLY_TIMEOUT;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Time = tools::Clock::time_point;

// An instant of the run's clock, t microseconds after an arbitrary origin.
Time At(long long us) { return Time(microseconds(1000000000LL + us)); }
long long Us(Time t) {
  return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count() - 1000000000LL;
}

// ---------------------------------------------------------------------------
// The schedule.

// A slot every 400 ms from the run's start: a cycle that ends within its
// slot is followed by the next slot; one that ends after it by the next
// cycle at once, the grid going on from then (the slots it missed are
// skipped, never made up).
TEST(HostSimSchedule, NextCycleOnTheGridOrAtOnceAfterAnOverrun) {
  const auto period = milliseconds(400);
  struct Case {
    const char* name;
    long long due, now, next;  // microseconds
  } cases[] = {
      {"ended early in its slot", 0, 100000, 400000},
      {"ended 1 us before the next slot", 0, 399999, 400000},
      {"ended at the next slot", 0, 400000, 400000},
      {"ended 1 us after the next slot: at once", 0, 400001, 400001},
      {"three slots overrun: at once, none made up", 0, 1300000, 1300000},
      {"a later slot", 800000, 1000000, 1200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Us(host_sim::NextDue(At(c.due), period, At(c.now))), c.next);
  }
  // --interval 0: back to back, each cycle at the end of the one before.
  EXPECT_EQ(Us(host_sim::NextDue(At(500), tools::Clock::duration::zero(), At(700))), 700);
  EXPECT_EQ(Us(host_sim::NextDue(At(700), tools::Clock::duration::zero(), At(700))), 700);
  // A run: 400 ms slots, the second cycle a timeout of 1.2 s; the third
  // starts when it ends, the fourth a slot after the third.
  Time due = At(0);
  std::vector<long long> starts = {Us(due)};
  for (long long took : {50000LL, 1200000LL, 60000LL, 70000LL}) {
    due = host_sim::NextDue(due, period, At(starts.back() + took));
    starts.push_back(Us(due));
  }
  EXPECT_EQ(starts, (std::vector<long long>{0, 400000, 1600000, 2000000, 2400000}));
}

// 3.5 character times of the line: start bit, data bits, parity, stop bits.
TEST(HostSimSchedule, GuardTimeIsThreeAndAHalfCharacters) {
  struct Case {
    unsigned baud;
    int data_bits, stop_bits;
    tools::Parity parity;
    long long ns;
  } cases[] = {
      // 10 bits at 9600: 1041666 ns a character.
      {9600, 8, 1, tools::Parity::kNone, 3645831},
      // 11 bits at 1200: 9166666 ns.
      {1200, 7, 2, tools::Parity::kEven, 32083331},
      {1200, 8, 1, tools::Parity::kOdd, 32083331},
      // 10 bits at 115200: 86805 ns.
      {115200, 8, 1, tools::Parity::kNone, 303817},
  };
  for (const Case& c : cases) {
    tools::LineSettings line;
    line.baud = c.baud;
    line.data_bits = c.data_bits;
    line.stop_bits = c.stop_bits;
    line.parity = c.parity;
    SCOPED_TRACE(tools::Describe(line));
    EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(host_sim::GuardTime(line)).count(), c.ns);
  }
}

// The guard: quiet a guard time from its start, or from the last read in
// it; given up a second and a guard time after its start on a line that
// keeps talking.
TEST(HostSimSchedule, GuardEndsAfterAQuietGuardTimeOrAtItsLimit) {
  const auto guard = microseconds(3646);
  const auto limit = std::chrono::seconds(1);
  {
    SCOPED_TRACE("a quiet line");
    host_sim::Guard g(At(0), guard, limit);
    EXPECT_FALSE(g.Over(At(0)));
    EXPECT_FALSE(g.Over(At(3645)));
    EXPECT_TRUE(g.Over(At(3646)));
    EXPECT_TRUE(g.Over(At(3647)));
    EXPECT_EQ(Us(g.wake()), 3646);
  }
  {
    SCOPED_TRACE("a late reply read in it: quiet a guard time after the read");
    host_sim::Guard g(At(0), guard, limit);
    g.Heard(At(2000));
    EXPECT_FALSE(g.Over(At(3646)));
    EXPECT_FALSE(g.Over(At(5645)));
    EXPECT_TRUE(g.Over(At(5646)));
    EXPECT_EQ(Us(g.wake()), 5646);
    // A read after the earlier one counts from itself, not from the first.
    g.Heard(At(5000));
    EXPECT_FALSE(g.Over(At(8645)));
    EXPECT_TRUE(g.Over(At(8646)));
  }
  {
    SCOPED_TRACE("a line that keeps talking: the limit");
    host_sim::Guard g(At(0), guard, limit);
    for (long long t = 0; t <= 1003645; t += 1000) g.Heard(At(t));
    g.Heard(At(1003645));
    EXPECT_FALSE(g.Over(At(1003645)));
    EXPECT_TRUE(g.Over(At(1003646)));
    EXPECT_EQ(Us(g.wake()), 1003646);
  }
}

// A tick every --wait-tick from the poll's write; each is passed once its
// time is reached, the next due a tick after it, however late it was seen.
TEST(HostSimSchedule, WaitTicksFromThePollOnAGrid) {
  host_sim::TickClock ticks(At(0), milliseconds(200));
  EXPECT_EQ(Us(ticks.next()), 200000);
  EXPECT_FALSE(ticks.Passed(At(199999)));
  EXPECT_TRUE(ticks.Passed(At(200000)));
  EXPECT_FALSE(ticks.Passed(At(200000))) << "one tick passed once";
  EXPECT_EQ(Us(ticks.next()), 400000);
  // Seen late: the next one still on the grid.
  EXPECT_TRUE(ticks.Passed(At(450000)));
  EXPECT_EQ(Us(ticks.next()), 600000);
  EXPECT_FALSE(ticks.Passed(At(599999)));
  EXPECT_TRUE(ticks.Passed(At(600001)));
}

const host::Driver& Loaded() {
  static host::Driver* d = [] {
    auto* loaded = new host::Driver;
    EXPECT_EQ(loaded->Load(T0225_DRIVER), "");
    return loaded;
  }();
  return *d;
}

// The poll's wait as host-sim runs it: ticks of 200 ms from the write, the
// driver's timeout at the sixth, 1.2 s after the write and not 1 us
// before; a reply read 1 us before it is this poll's.
TEST(HostSimSchedule, TimeoutAtTheSixthTickAfterTheWrite) {
  const std::string reply = oracle::Reading(0x2001, 0, 2137);
  struct Case {
    const char* name;
    long long reply_at;  // microseconds after the write; -1: none
    long long until;     // the clock runs to here
    int result;
  } cases[] = {
      {"silent: 1 us before the sixth tick", -1, 1199999, REPLY_INCOMPLETE},
      {"silent: at the sixth tick", -1, 1200000, REPLY_TIMEOUT},
      {"the reply 1 us before the sixth tick", 1199999, 1200000, REPLY_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Records r(0x2001, 1);
    host::Exchange poll(Loaded(), &r);
    host_sim::TickClock ticks(At(0), milliseconds(200));
    // The clock as the host looks at it: 1 us before each tick, at it, and
    // when the reply is read.
    std::vector<long long> looks = {c.reply_at};
    for (long long k = 1; k <= 7; ++k) looks.insert(looks.end(), {k * 200000 - 1, k * 200000});
    std::sort(looks.begin(), looks.end());
    for (long long t : looks) {
      if (t < 0 || t > c.until || poll.done()) continue;
      if (t == c.reply_at) poll.Feed(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
      if (!poll.done() && ticks.Passed(At(t))) poll.Tick();
    }
    EXPECT_EQ(poll.last(), c.result);
    EXPECT_EQ(poll.ticks(), c.result == REPLY_TIMEOUT ? 6 : 5);
  }
}

// ---------------------------------------------------------------------------
// --discard-echo.

// The poll's last byte on the line: a character time a byte after its write
// began (10 bits at 9600 baud: 1.0417 ms; 11 with two stop bits), or the
// write's return if that is later, 1 us either side of the two crossing.
TEST(HostSimResponse, PollLastByteFromTheWriteAtTheLinesSpeed) {
  tools::LineSettings line;  // 9600 8N1
  const auto wire = tools::CharTime(line) * 18;
  EXPECT_NEAR(tools::Millis(wire), 18.75, 0.001);
  EXPECT_EQ(host_sim::PollLastByte(At(0), At(5), 18, line), At(0) + wire);
  EXPECT_EQ(host_sim::PollLastByte(At(0), At(0) + wire - microseconds(1), 18, line), At(0) + wire);
  EXPECT_EQ(host_sim::PollLastByte(At(0), At(0) + wire + microseconds(1), 18, line),
            At(0) + wire + microseconds(1))
      << "the write returned later";
  EXPECT_EQ(host_sim::PollLastByte(At(100), At(100), 0, line), At(100));
  line.stop_bits = 2;
  EXPECT_NEAR(tools::Millis(host_sim::PollLastByte(At(0), At(0), 18, line) - At(0)), 20.625, 0.001);
  line.baud = 1200;
  line.stop_bits = 1;
  EXPECT_NEAR(tools::Millis(host_sim::PollLastByte(At(0), At(0), 18, line) - At(0)), 150.0, 0.001);
}

// The response times of a wait, read by read: each frame from the read that
// brought its start character, in microseconds after the poll's last byte;
// noise and the poll's own echo are none.
TEST(HostSimResponse, EachFrameFromTheReadOfItsFirstByte) {
  const std::string request = oracle::Poll(0x2001);
  const std::string reply = oracle::Reading(0x2001, 0, 2137);
  const std::string corrupted = reply.substr(0, reply.size() - 2) + "0\r";
  struct Read {
    std::int64_t us;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::vector<std::int64_t> times;
  } cases[] = {
      {"one reply in one read", {{31600, reply}}, {31600}},
      {"a reply in two reads: its first byte's",
       {{1999, reply.substr(0, 5)}, {9000, reply.substr(5)}},
       {1999}},
      {"noise first, in the reply's read", {{2000, "\x55\xAA" + reply}}, {2000}},
      {"noise alone, then the reply", {{1000, "\x55"}, {2001, reply}}, {2001}},
      {"the echo and the reply in one read", {{500, request + reply}}, {500}},
      {"the echo alone, then the reply", {{400, request}, {30000, reply}}, {30000}},
      {"a refused frame, then the reply", {{20000, corrupted}, {60000, reply}}, {20000, 60000}},
      {"a frame cut short at the wait's end", {{45000, reply.substr(0, 9)}}, {45000}},
      {"noise alone", {{1000, "\x00\xFF"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_sim::ResponseTimer t(reinterpret_cast<const unsigned char*>(request.data()), request.size());
    for (const Read& r : c.reads)
      t.Feed(r.us, reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size());
    EXPECT_EQ(t.Finish(), c.times);
  }
}

TEST(HostSimEcho, OnlyTheRequestsCopyAtTheStartIsDropped) {
  const std::string request = oracle::Poll(0x2001);
  const std::string reply = oracle::Reading(0x2001, 0, 2137);
  struct Case {
    const char* name;
    bool active;
    std::vector<std::string> reads;
    std::string passed;
    std::vector<bool> dropped;  // Feed's answer, read by read
  } cases[] = {
      {"off: the echo passes", false, {request + reply}, request + reply, {false}},
      {"the echo and the reply in one read", true, {request + reply}, reply, {true}},
      {"the echo alone, then the reply", true, {request, reply}, reply, {true, false}},
      {"the echo in pieces",
       true,
       {request.substr(0, 5), request.substr(5), reply},
       reply,
       {false, true, false}},
      {"the echo's last byte with the reply",
       true,
       {request.substr(0, request.size() - 1), request.substr(request.size() - 1) + reply},
       reply,
       {false, true}},
      {"no echo: the reply passes whole", true, {reply}, reply, {false}},
      // The reply shares the request's first characters ("~2001"): held
      // while they repeat it, passed on at the first that differs.
      {"no echo, the reply in pieces", true, {reply.substr(0, 5), reply.substr(5)}, reply, {false, false}},
      {"a second copy passes", true, {request + request + reply}, request + reply, {true}},
      {"noise first: everything passes", true, {"\x55" + request + reply}, "\x55" + request + reply, {false}},
      {"a copy cut short, then the reply: all passes",
       true,
       {request.substr(0, 10) + reply},
       request.substr(0, 10) + reply,
       {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_sim::EchoFilter echo(reinterpret_cast<const unsigned char*>(request.data()), request.size(),
                              c.active);
    std::vector<unsigned char> out;
    std::vector<bool> dropped;
    for (const std::string& read : c.reads)
      dropped.push_back(echo.Feed(reinterpret_cast<const unsigned char*>(read.data()), read.size(), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.passed);
    EXPECT_EQ(dropped, c.dropped);
  }
}

// ---------------------------------------------------------------------------
// The cycle's line, the summary.

// 2026-03-01T12:00:00.250Z.
std::chrono::system_clock::time_point Noon() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1772366400250LL));
}

host_sim::Sample ReadingSample() {
  host_sim::Sample s;
  s.cycle = 7;
  s.address = 0x2001;
  s.outcome.result = REPLY_OK;
  s.outcome.last = REPLY_OK;
  s.outcome.status_read = true;
  s.outcome.temperature_read = true;
  s.outcome.status = 0;
  s.outcome.temperature = static_cast<double>(21.37f);
  s.outcome.alarm[0] = 1;
  s.outcome.alarm[1] = 0;
  s.outcome.alarm[2] = -1;
  s.ms = 12.3456;
  s.time = Noon();
  return s;
}

// A timeout after an earlier reading: nothing this cycle, the stored
// temperature kept.
host_sim::Sample TimeoutSample() {
  host_sim::Sample s = ReadingSample();
  s.cycle = 8;
  s.address = 0x0005;
  s.outcome.result = REPLY_TIMEOUT;
  s.outcome.last = REPLY_TIMEOUT;
  s.outcome.status_read = false;
  s.outcome.temperature_read = false;
  s.outcome.status = NAN;
  s.outcome.temperature = static_cast<double>(8.5f);
  s.outcome.alarm[0] = 0;
  s.outcome.alarm[1] = -1;
  s.outcome.alarm[2] = 1;
  s.ms = 1200.0004;
  return s;
}

// Status 1 before any reading: a status, no temperature stored.
host_sim::Sample StatusOneSample() {
  host_sim::Sample s = ReadingSample();
  s.cycle = 9;
  s.outcome.temperature_read = false;
  s.outcome.status = 1;
  s.outcome.temperature = NAN;
  s.outcome.alarm[0] = -1;
  s.outcome.alarm[1] = -1;
  s.outcome.alarm[2] = -1;
  s.ms = 0.0005;
  return s;
}

// What a Publisher writes for these samples, in a format.
std::string Published(host_sim::Format f, const std::vector<host_sim::Sample>& samples) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  tools::OutputCheck check;
  host_sim::Publisher p(out, f, &check);
  for (const host_sim::Sample& s : samples) EXPECT_TRUE(p.Publish(s));
  p.Finish();
  std::fflush(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);
  return text;
}

TEST(HostSimReport, CycleLinesInEveryFormat) {
  const std::vector<host_sim::Sample> samples = {ReadingSample(), TimeoutSample(), StatusOneSample()};
  EXPECT_EQ(
      Published(host_sim::Format::kJsonl, samples),
      "{\"cycle\":7,\"time\":\"2026-03-01T12:00:00.250Z\",\"address\":\"0x2001\",\"result\":\"ok\","
      "\"code\":1,\"temperature\":21.37,\"status\":0,\"stored_temperature\":21.37,\"upper_a\":1,"
      "\"upper_b\":0,\"lower\":null,\"ms\":12.346}\n"
      "{\"cycle\":8,\"time\":\"2026-03-01T12:00:00.250Z\",\"address\":\"0x0005\",\"result\":\"timeout\","
      "\"code\":4,\"temperature\":null,\"status\":null,\"stored_temperature\":8.5,\"upper_a\":0,"
      "\"upper_b\":null,\"lower\":1,\"ms\":1200.000}\n"
      "{\"cycle\":9,\"time\":\"2026-03-01T12:00:00.250Z\",\"address\":\"0x2001\",\"result\":\"ok\","
      "\"code\":1,\"temperature\":null,\"status\":1,\"stored_temperature\":null,\"upper_a\":null,"
      "\"upper_b\":null,\"lower\":null,\"ms\":0.001}\n");
  EXPECT_EQ(Published(host_sim::Format::kCsv, samples),
            "cycle,time,address,result,code,temperature,status,stored_temperature,upper_a,upper_b,lower,ms\n"
            "7,2026-03-01T12:00:00.250Z,0x2001,ok,1,21.37,0,21.37,1,0,,12.346\n"
            "8,2026-03-01T12:00:00.250Z,0x0005,timeout,4,,,8.5,0,,1,1200.000\n"
            "9,2026-03-01T12:00:00.250Z,0x2001,ok,1,,1,,,,,0.001\n");
  EXPECT_EQ(Published(host_sim::Format::kTable, samples),
            " cycle  address result     temperature status  UPPER_A UPPER_B LOWER         ms\n"
            "     7  0x2001  ok             21.37 C      0  ON      off     -           12.3\n"
            "     8  0x0005  timeout            -        -  off     -       ON        1200.0\n"
            "     9  0x2001  ok                 -        1  -       -       -            0.0\n");
  // The jsonl line alone, without its line end.
  EXPECT_EQ(host_sim::JsonLine(StatusOneSample()),
            "{\"cycle\":9,\"time\":\"2026-03-01T12:00:00.250Z\",\"address\":\"0x2001\",\"result\":\"ok\","
            "\"code\":1,\"temperature\":null,\"status\":1,\"stored_temperature\":null,\"upper_a\":null,"
            "\"upper_b\":null,\"lower\":null,\"ms\":0.001}");
}

// A run without a line: csv still has its header, the others nothing.
TEST(HostSimReport, RunWithoutALine) {
  EXPECT_EQ(
      Published(host_sim::Format::kCsv, {}),
      "cycle,time,address,result,code,temperature,status,stored_temperature,upper_a,upper_b,lower,ms\n");
  EXPECT_EQ(Published(host_sim::Format::kJsonl, {}), "");
  EXPECT_EQ(Published(host_sim::Format::kTable, {}), "");
}

// Results by name, for every code a cycle can end with and one it cannot.
TEST(HostSimReport, ResultNames) {
  host_sim::Sample s = ReadingSample();
  const struct {
    int code;
    const char* name;
  } cases[] = {{REPLY_OK, "ok"},           {REPLY_BAD, "bad"}, {REPLY_INCOMPLETE, "incomplete"},
               {REPLY_TIMEOUT, "timeout"}, {0, "unknown"},     {5, "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    s.outcome.result = c.code;
    const std::string line = host_sim::JsonLine(s);
    EXPECT_NE(
        line.find("\"result\":\"" + std::string(c.name) + "\",\"code\":" + std::to_string(c.code) + ","),
        std::string::npos)
        << line;
  }
}

host_sim::Sample Kind(int result, bool status_read, double status, bool temperature_read, bool echo) {
  host_sim::Sample s = ReadingSample();
  s.outcome.result = result;
  s.outcome.status_read = status_read;
  s.outcome.status = status_read ? status : NAN;
  s.outcome.temperature_read = temperature_read;
  s.echo = echo;
  return s;
}

// Every poll counted once by its result, and those without a reading once
// more by their reason; the cycle times over the cycles that ended.
TEST(HostSimReport, SummaryCountsAndReasons) {
  struct Case {
    const char* name;
    std::vector<host_sim::Sample> polls;
    int cut_short, cut_lost;
    std::vector<double> cycles_ms;
    double seconds;
    const char* summary;
  };
  const host_sim::Sample reading = Kind(REPLY_OK, true, 0, true, false);
  const host_sim::Sample timeout = Kind(REPLY_TIMEOUT, false, 0, false, false);
  const host_sim::Sample bad = Kind(REPLY_BAD, false, 0, false, false);
  const host_sim::Sample incomplete = Kind(REPLY_INCOMPLETE, false, 0, false, false);
  const host_sim::Sample status_one = Kind(REPLY_OK, true, 1, false, false);
  const host_sim::Sample short_info = Kind(REPLY_OK, true, 0, false, false);
  const host_sim::Sample no_status = Kind(REPLY_OK, false, 0, false, false);
  const host_sim::Sample echo = Kind(REPLY_OK, true, 0, false, true);
  const host_sim::Sample unknown = Kind(5, false, 0, false, false);
  const std::vector<Case> cases = {
      {"one reading",
       {reading},
       0,
       0,
       {12.34},
       0.5,
       "host-sim: 1 cycle, 1 poll in 0.50 s: ok 1, bad 0, incomplete 0, timeout 0\n"
       "host-sim: 2.00 polls/s, cycle time mean 12.3 ms, worst 12.3 ms\n"},
      {"every reason",
       {reading, timeout, timeout, bad, bad, incomplete, status_one, short_info, no_status, echo, reading},
       1,
       2,
       {10, 30, 20},
       4,
       "host-sim: 3 cycles, 14 polls in 4.00 s: ok 6, bad 2, incomplete 1, timeout 2, cut short by the "
       "stop 1, unanswered, cut short by the lost line 2, unanswered\n"
       "host-sim: 12 polls without a reading: timeout 2, rejected 2, incomplete 1, status 1 1, no "
       "temperature 2, the poll's own echo 1, cut short 3\n"
       "host-sim: 3.50 polls/s, cycle time mean 20.0 ms, worst 30.0 ms\n"},
      {"stopped in the first poll",
       {},
       1,
       0,
       {},
       0.3,
       "host-sim: 0 cycles, 1 poll in 0.30 s: ok 0, bad 0, incomplete 0, timeout 0, cut short by the stop "
       "1, unanswered\n"
       "host-sim: 1 poll without a reading: cut short 1\n"
       "host-sim: 3.33 polls/s, no cycle ended\n"},
      {"no time at all",
       {},
       0,
       0,
       {},
       0,
       "host-sim: 0 cycles, 0 polls in 0.00 s: ok 0, bad 0, incomplete 0, timeout 0\n"
       "host-sim: 0.00 polls/s, no cycle ended\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_sim::Stats st;
    for (const host_sim::Sample& s : c.polls) st.Add(s);
    for (int i = 0; i < c.cut_short; ++i) st.AddCutShort();
    for (int i = 0; i < c.cut_lost; ++i) st.AddCutByLostLine();
    for (double ms : c.cycles_ms) st.AddCycle(ms);
    EXPECT_EQ(host_sim::Summary(st, c.seconds), c.summary);
  }
  // The exit code stands on without_reading: each kind counted there once,
  // under its own reason.
  const struct {
    const char* name;
    host_sim::Sample s;
    long without;
    const char* reason;
  } kinds[] = {{"reading", reading, 0, nullptr},
               {"timeout", timeout, 1, "timeout 1"},
               {"bad", bad, 1, "rejected 1"},
               {"incomplete", incomplete, 1, "incomplete 1"},
               {"status 1", status_one, 1, "status 1 1"},
               {"short INFO", short_info, 1, "no temperature 1"},
               {"no status", no_status, 1, "no temperature 1"},
               {"echo", echo, 1, "the poll's own echo 1"},
               {"unknown code", unknown, 1, nullptr}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    host_sim::Stats st;
    st.Add(k.s);
    const std::string summary = host_sim::Summary(st, 1);
    const std::string head = "host-sim: 1 poll without a reading: ";
    const std::size_t why = summary.find(head);
    if (k.without == 0) {
      EXPECT_EQ(why, std::string::npos) << summary;
    } else if (k.reason != nullptr) {
      ASSERT_NE(why, std::string::npos) << summary;
      const std::size_t from = why + head.size();
      EXPECT_EQ(summary.substr(from, summary.find('\n', from) - from), k.reason);
    }
    EXPECT_EQ(st.polls, 1);
    EXPECT_EQ(st.without_reading, k.without);
    EXPECT_EQ(st.status_one + st.no_temperature + st.echo, k.s.code() == REPLY_OK ? k.without : 0);
    long counted = 0;
    for (long n : st.count) counted += n;
    EXPECT_EQ(counted, k.s.code() >= REPLY_OK && k.s.code() <= REPLY_TIMEOUT ? 1 : 0);
    if (counted == 1) {
      EXPECT_EQ(st.count[k.s.code()], 1);
    }
  }
}

// An echo read before a status 1 reply is counted as the echo; a reading
// whose echo came first is a reading.
TEST(HostSimReport, EchoCountedBeforeItsStatus) {
  host_sim::Stats st;
  st.Add(Kind(REPLY_OK, true, 1, false, true));
  st.Add(Kind(REPLY_OK, true, 0, true, true));
  EXPECT_EQ(st.echo, 1);
  EXPECT_EQ(st.status_one, 0);
  EXPECT_EQ(st.without_reading, 1);
  EXPECT_EQ(st.count[REPLY_OK], 2);
}

// A reply without a status after a status 1 reply: the records keep the
// status 1 of the poll before (Exchange::End puts it back), but this poll
// read none, so its reason is "no temperature", not "status 1". Through
// the driver, as host-sim takes its samples.
TEST(HostSimReport, StatusOneReasonOnlyForAStatusThisPollRead) {
  host::Records r(0x2001, 1);
  host_sim::Stats st;
  const std::string replies[] = {oracle::Reading(0x2001, 1, 2137), oracle::Encode(0x2001, 0x00, 0x02, "")};
  for (const std::string& reply : replies) {
    host::Exchange poll(Loaded(), &r);
    ASSERT_EQ(poll.Feed(reinterpret_cast<const unsigned char*>(reply.data()), reply.size()), REPLY_OK);
    host_sim::Sample s;
    s.outcome = poll.End();
    st.Add(s);
  }
  ASSERT_EQ(r.status(), 1.0) << "the status 1 kept from the poll before";
  EXPECT_EQ(st.status_one, 1);
  EXPECT_EQ(st.no_temperature, 1);
  EXPECT_EQ(st.without_reading, 2);
  const std::string summary = host_sim::Summary(st, 1);
  EXPECT_NE(summary.find("host-sim: 2 polls without a reading: status 1 1, no temperature 1\n"),
            std::string::npos)
      << summary;
}

TEST(HostSimReport, AlarmPointNames) {
  const struct {
    const char* name;
    int point;
  } cases[] = {{"0", 0},
               {"upper_a", 0},
               {"UPPER_A", 0},
               {"Upper_Alarm_A", 0},
               {"1", 1},
               {"upper_b", 1},
               {"UPPER_ALARM_B", 1},
               {"2", 2},
               {"lower", 2},
               {"LOWER_ALARM", 2},
               {"3", -1},
               {"", -1},
               {"upper", -1},
               {"upper_c", -1},
               {" lower", -1},
               {"lower_alarm ", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_sim::AlarmPointOf(c.name), c.point);
  }
  // Each name the driver's table gives a point is taken for that point.
  for (int i = 0; i < 3; ++i) {
    const driver::AlarmPointName& n = driver::kAlarmPointNames[i];
    for (const char* name : {n.record, n.label, n.key}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(host_sim::AlarmPointOf(name), i);
    }
  }
  EXPECT_EQ(host_sim::AlarmPointList(&driver::AlarmPointName::key, " or "), "upper_a, upper_b or lower");
  EXPECT_EQ(host_sim::AlarmPointList(&driver::AlarmPointName::record, ", "),
            "UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM");
}

// ---------------------------------------------------------------------------
// The chart.

// The elements of the svg that start with head, each to its '>'.
std::vector<std::string> Elements(const std::string& svg, const std::string& head) {
  std::vector<std::string> found;
  for (std::size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1))
    found.push_back(svg.substr(at, svg.find('>', at) + 1 - at));
  return found;
}

host_sim::Options ChartOptions() {
  host_sim::Options o;
  o.devices = {{0x2001, 1}};
  o.alarms[0] = {30.0f, -2.0f, false};
  o.alarms[1] = {40.0f, 0.0f, true};
  o.alarms[2] = {10.0f, 1.5f, false};
  return o;
}

// Polls at 1 .. 10 s, so that t s is at x = 70 + 70 t. UPPER_A on at
// polls 3 to 5 and at the last, LOWER on at the second alone; the poll at
// 7 s brought no reading.
std::vector<host_sim::Sample> ChartRun() {
  std::vector<host_sim::Sample> run;
  for (int k = 1; k <= 10; ++k) {
    host_sim::Sample s = ReadingSample();
    s.cycle = k;
    s.at = k;
    s.outcome.temperature = 20 + k;
    s.outcome.alarm[0] = (k >= 3 && k <= 5) || k == 10 ? 1 : 0;
    s.outcome.alarm[1] = -1;
    s.outcome.alarm[2] = k == 2 ? 1 : 0;
    if (k == 7) {
      s.outcome.result = REPLY_TIMEOUT;
      s.outcome.temperature_read = false;
      s.outcome.status_read = false;
    }
    run.push_back(s);
  }
  return run;
}

// A state holds from its poll's end to the next poll's: a span from the
// first poll in alarm to the first after it that is not, the last span to
// the run's end, drawn at least 4 wide; shaded on the plot and solid in
// the point's lane.
TEST(HostSimChart, AlarmSpansFromOnToOff) {
  const std::string svg = host_sim::Chart(ChartRun(), ChartOptions());
  std::vector<std::string> lanes, shades;
  for (const char* colour : {"#d62728", "#8e44ad", "#1f77b4"}) {
    for (const std::string& r : Elements(svg, "<rect x=")) {
      if (r.find("fill=\"" + std::string(colour) + "\"/>") != std::string::npos) lanes.push_back(r);
      if (r.find("fill=\"" + std::string(colour) + "\" fill-opacity") != std::string::npos)
        shades.push_back(r);
    }
  }
  EXPECT_EQ(lanes, (std::vector<std::string>{
                       "<rect x=\"280.0\" y=\"318.0\" width=\"210.0\" height=\"14.0\" fill=\"#d62728\"/>",
                       "<rect x=\"766.0\" y=\"318.0\" width=\"4.0\" height=\"14.0\" fill=\"#d62728\"/>",
                       "<rect x=\"210.0\" y=\"354.0\" width=\"70.0\" height=\"14.0\" fill=\"#1f77b4\"/>",
                   }))
      << svg;
  EXPECT_EQ(shades, (std::vector<std::string>{
                        "<rect x=\"280.0\" y=\"44.0\" width=\"210.0\" height=\"240.0\" fill=\"#d62728\" "
                        "fill-opacity=\"0.10\"/>",
                        "<rect x=\"766.0\" y=\"44.0\" width=\"4.0\" height=\"240.0\" fill=\"#d62728\" "
                        "fill-opacity=\"0.10\"/>",
                        "<rect x=\"210.0\" y=\"44.0\" width=\"70.0\" height=\"240.0\" fill=\"#1f77b4\" "
                        "fill-opacity=\"0.10\"/>",
                    }))
      << svg;
}

// The readings a line broken at the poll without one, that poll a tick in
// its own lane; the limits and clearing thresholds of the enabled points
// labelled, the disabled point's not drawn.
TEST(HostSimChart, ReadingsMissesAndLimits) {
  std::vector<host_sim::Sample> run = ChartRun();
  // The poll at 9 s without a reading too, an accepted status 1: the one
  // at 8 s stands alone.
  run[8].outcome.temperature_read = false;
  run[8].outcome.status = 1;
  const std::string svg = host_sim::Chart(run, ChartOptions());
  const std::vector<std::string> lines = Elements(svg, "<polyline class=\"reading\"");
  ASSERT_EQ(lines.size(), 1u) << svg;
  const std::vector<std::string> dots = Elements(svg, "<circle class=\"reading\"");
  ASSERT_EQ(dots.size(), 2u) << svg;
  EXPECT_NE(dots[0].find("cx=\"630.0\""), std::string::npos) << dots[0];
  EXPECT_NE(dots[1].find("cx=\"770.0\""), std::string::npos) << dots[1];
  const std::size_t points = lines[0].find("points=\"");
  std::vector<std::string> xs;
  for (std::size_t at = points + 8; lines[0][at] != '"';) {
    const std::size_t comma = lines[0].find(',', at);
    xs.push_back(lines[0].substr(at, comma - at));
    at = lines[0].find(' ', comma) + 1;
  }
  EXPECT_EQ(xs, (std::vector<std::string>{"140.0", "210.0", "280.0", "350.0", "420.0", "490.0"}));
  EXPECT_EQ(Elements(svg, "<rect class=\"no-reading\""),
            (std::vector<std::string>{
                "<rect class=\"no-reading\" x=\"558.5\" y=\"372.0\" width=\"3.0\" height=\"14.0\" "
                "fill=\"#e67e22\"/>",
                "<rect class=\"no-reading\" x=\"698.5\" y=\"372.0\" width=\"3.0\" height=\"14.0\" "
                "fill=\"#e67e22\"/>",
            }));
  std::vector<std::string> labels;
  for (const std::string& t : Elements(svg, "<text x=\"776.0\"")) {
    const std::size_t end = svg.find("</text>", svg.find(t));
    labels.push_back(svg.substr(svg.find(t) + t.size(), end - svg.find(t) - t.size()));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"UPPER_A on &gt; 30", "UPPER_A off &lt; 28",
                                              "LOWER off &gt; 11.5", "LOWER on &lt; 10"}));
  EXPECT_NE(svg.find("polls</text>"), std::string::npos);
  EXPECT_NE(svg.find("Device 0x2001: temperature (&#176;C) over time (s), 10 polls</text>"),
            std::string::npos);
}

// One panel a device, each with its own polls.
TEST(HostSimChart, OnePanelADevice) {
  host_sim::Options o = ChartOptions();
  o.devices = {{0x2001, 1}, {0x0005, 2}};
  std::vector<host_sim::Sample> run = ChartRun();
  for (std::size_t k = 0; k < run.size(); k += 2) run[k].address = 0x0005;
  const std::string svg = host_sim::Chart(run, o);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960.0\" height=\"860.0\"", 0), 0u);
  EXPECT_NE(svg.find(">Device 0x2001: temperature (&#176;C) over time (s), 5 polls</text>"),
            std::string::npos);
  EXPECT_NE(svg.find(">Device 0x0005: temperature (&#176;C) over time (s), 5 polls</text>"),
            std::string::npos);
  // The second panel 430 below the first: its UPPER_A lane at 748, on from
  // its poll at 3 s to its next not in alarm, at 7 s.
  EXPECT_NE(svg.find("y=\"748.0\" width=\"280.0\" height=\"14.0\" fill=\"#d62728\"/>"), std::string::npos)
      << svg;
}

// The texts of the svg's <text> elements whose text ends with tail.
std::vector<std::string> Texts(const std::string& svg, const std::string& tail) {
  std::vector<std::string> found;
  for (std::size_t end = svg.find(tail + "</text>"); end != std::string::npos;
       end = svg.find(tail + "</text>", end + 1)) {
    const std::size_t start = svg.rfind('>', end) + 1;
    found.push_back(svg.substr(start, end + tail.size() - start));
  }
  return found;
}

// The axes' ticks: the finest step of 1, 2 or 5 times a power of ten that
// gives at most 8 along the time and 16 up the side, a step that fits
// exactly included; decimals as the step needs them.
TEST(HostSimChart, AxisTicks) {
  struct Case {
    double t_end;
    std::vector<std::string> seconds;
  };
  const Case cases[] = {
      {10, {"0 s", "2 s", "4 s", "6 s", "8 s", "10 s"}},
      {8, {"0 s", "1 s", "2 s", "3 s", "4 s", "5 s", "6 s", "7 s", "8 s"}},
      {0.7, {"0.0 s", "0.1 s", "0.2 s", "0.3 s", "0.4 s", "0.5 s", "0.6 s", "0.7 s"}},
      {45, {"0 s", "10 s", "20 s", "30 s", "40 s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t_end);
    std::vector<host_sim::Sample> run = ChartRun();
    for (std::size_t k = 0; k < run.size(); ++k) run[k].at = c.t_end * static_cast<double>(k + 1) / 10.0;
    const std::string svg = host_sim::Chart(run, ChartOptions());
    EXPECT_EQ(Texts(svg, " s"), c.seconds);
  }
  // Readings 21 to 30 and the lines at 10, 11.5, 28 and 30, padded by 6 %
  // of the range: 8.8 to 31.2, a tick every 2 degrees.
  const std::string svg = host_sim::Chart(ChartRun(), ChartOptions());
  std::vector<std::string> degrees;
  for (const std::string& t : Elements(svg, "<text x=\"64.0\" y=")) {
    if (t.find("text-anchor=\"end\">") == std::string::npos || t.find("font-size") != std::string::npos)
      continue;
    const std::size_t from = svg.find(t) + t.size();
    degrees.push_back(svg.substr(from, svg.find('<', from) - from));
  }
  EXPECT_EQ(degrees,
            (std::vector<std::string>{"10", "12", "14", "16", "18", "20", "22", "24", "26", "28", "30"}));
}

// The labels at the right of the lines, with their heights: a point
// without hysteresis has no clearing threshold; labels of lines closer
// than 14 apart are pushed down, each 14 below the one above.
TEST(HostSimChart, LimitLabelsApart) {
  host_sim::Options o = ChartOptions();
  o.alarms[0] = {30.0f, 0.0f, false};
  o.alarms[1] = {40.0f, -0.5f, false};
  o.alarms[2] = {10.0f, 0.25f, false};
  const std::string svg = host_sim::Chart(ChartRun(), o);
  std::vector<std::string> labels;
  for (const std::string& t : Elements(svg, "<text x=\"776.0\"")) {
    const std::size_t from = svg.find(t) + t.size();
    labels.push_back(t.substr(0, t.find(" fill")) + " " + svg.substr(from, svg.find('<', from) - from));
  }
  // 8.2 to 41.8 degrees over 240, 7.14 a degree: UPPER_B's clearing
  // threshold 3.6 below its limit, pushed to 14 below; LOWER's limit
  // 1.8 below its clearing threshold, pushed likewise.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "<text x=\"776.0\" y=\"60.9\" UPPER_B on &gt; 40",
                        "<text x=\"776.0\" y=\"74.9\" UPPER_B off &lt; 39.5",
                        "<text x=\"776.0\" y=\"132.3\" UPPER_A on &gt; 30",
                        "<text x=\"776.0\" y=\"273.4\" LOWER off &gt; 10.25",
                        "<text x=\"776.0\" y=\"287.4\" LOWER on &lt; 10",
                    }))
      << svg;
  std::vector<std::string> red;
  for (const std::string& l : Elements(svg, "<line x1=\"70.0\""))
    if (l.find("#d62728") != std::string::npos) red.push_back(l);
  EXPECT_EQ(red, (std::vector<std::string>{"<line x1=\"70.0\" x2=\"770.0\" y1=\"128.3\" y2=\"128.3\" "
                                           "stroke=\"#d62728\" stroke-width=\"1.5\"/>"}))
      << "UPPER_A's limit alone, solid";
  EXPECT_EQ(svg.find("UPPER_A off"), std::string::npos);
}

// A run whose polls all ended at its start, and one without a reading and
// with every point disabled: a chart all the same, with no value that is
// not a number; the flat range widened to a degree around the reading.
TEST(HostSimChart, DegenerateRuns) {
  {
    SCOPED_TRACE("one poll, at 0 s");
    std::vector<host_sim::Sample> run = {ReadingSample()};
    run[0].at = 0;
    const std::string svg = host_sim::Chart(run, ChartOptions());
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    EXPECT_EQ(Elements(svg, "<circle class=\"reading\"").size(), 1u) << svg;
    EXPECT_EQ(Texts(svg, " s"), (std::vector<std::string>{"0.0 s"}));
  }
  {
    SCOPED_TRACE("one reading, every point disabled");
    host_sim::Options o = ChartOptions();
    for (host::AlarmSetting& a : o.alarms) a.disabled = true;
    std::vector<host_sim::Sample> run = {ReadingSample()};
    run[0].at = 1;
    const std::string svg = host_sim::Chart(run, o);
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    std::vector<std::string> degrees;
    for (const std::string& t : Elements(svg, "<text x=\"64.0\" y=")) {
      if (t.find("text-anchor=\"end\">") == std::string::npos || t.find("font-size") != std::string::npos)
        continue;
      const std::size_t from = svg.find(t) + t.size();
      degrees.push_back(svg.substr(from, svg.find('<', from) - from));
    }
    // 21.37 +- 0.5, padded: 20.81 to 21.93, a tick every 0.1.
    EXPECT_EQ(degrees, (std::vector<std::string>{"20.9", "21.0", "21.1", "21.2", "21.3", "21.4", "21.5",
                                                 "21.6", "21.7", "21.8", "21.9"}));
    EXPECT_EQ(Elements(svg, "<text x=\"776.0\"").size(), 0u) << "no lines, no labels";
  }
  {
    SCOPED_TRACE("readings a whole degree apart: the range is not widened");
    host_sim::Options o = ChartOptions();
    for (host::AlarmSetting& a : o.alarms) a.disabled = true;
    std::vector<host_sim::Sample> run = {ReadingSample(), ReadingSample()};
    run[0].at = 1;
    run[0].outcome.temperature = 21.0;
    run[1].at = 2;
    run[1].outcome.temperature = 22.0;
    const std::string svg = host_sim::Chart(run, o);
    std::vector<std::string> degrees;
    for (const std::string& t : Elements(svg, "<text x=\"64.0\" y=")) {
      if (t.find("text-anchor=\"end\">") == std::string::npos || t.find("font-size") != std::string::npos)
        continue;
      const std::size_t from = svg.find(t) + t.size();
      degrees.push_back(svg.substr(from, svg.find('<', from) - from));
    }
    // 21 to 22, padded: 20.94 to 22.06, a tick every 0.1.
    EXPECT_EQ(degrees, (std::vector<std::string>{"21.0", "21.1", "21.2", "21.3", "21.4", "21.5", "21.6",
                                                 "21.7", "21.8", "21.9", "22.0"}));
  }
}

}  // namespace
