// SPDX-License-Identifier: MIT
// host-sim against sensor-sim on pseudo-terminals, end to end: the driver
// library loaded by name, real termios, real bytes, faults injected on the
// device side with a fixed seed; its output, its chart, its capture, its
// ending and the port it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "host_fixture.h"

namespace {

using namespace e2e;

// ---------------------------------------------------------------------------
// Every fault kind of the emulator, as the driver judges the reply.

// What a cycle brought, and what it leaves in the records.
struct Reading {
  double temperature;  // this cycle's reading; NAN: null, none this cycle
  double status;       // this cycle's status byte; NAN: null, none this cycle
  double stored;       // point 3 after the cycle; NAN: null, no reading yet
  double alarms[3];    // points 0 to 2 after the cycle; NAN: null, never evaluated
  const char* stderr_has;
  const char* stderr_lacks = nullptr;
};

struct FaultCase {
  const char* name;
  std::vector<std::string> sensor;
  std::vector<std::string> host;
  const char* result;
  Reading reading;
  // Where the timing of reads decides between two outcomes, each of them
  // exact: the other one (name empty: none).
  Reading or_else = {NAN, NAN, NAN, {NAN, NAN, NAN}, nullptr};
};

TEST(HostAgainstSensor, EveryFaultKind) {
  const std::vector<FaultCase> cases = {
      {"no fault", {}, {}, "ok", {24.5, 0, 24.5, {0, 0, 0}, "ok 3, bad 0, incomplete 0, timeout 0"}},
      {"drop",
       {"--fault", "drop=1"},
       {},
       "timeout",
       {NAN, NAN, NAN, {NAN, NAN, NAN}, "host-sim: driver: TIME_OUT-_KP_T640_-1-6\n"}},
      // The driver's checksum line has no line end of its own: host-sim ends it.
      {"corrupt",
       {"--fault", "corrupt=1"},
       {},
       "bad",
       {NAN, NAN, NAN, {NAN, NAN, NAN}, "host-sim: driver:  TYPE:0x52  RCV Data:Useless_Data\n"}},
      {"lowercase", {"--fault", "lowercase=1"}, {}, "ok", {24.5, 0, 24.5, {0, 0, 0}, "ok 3"}},
      {"crlf", {"--fault", "crlf=1"}, {}, "ok", {24.5, 0, 24.5, {0, 0, 0}, "ok 3"}},
      // The pause spans wait ticks, fewer than the six of a timeout.
      {"split",
       {"--fault", "split=1", "--split-pause", "120"},
       {"--wait-tick", "50"},
       "ok",
       {24.5, 0, 24.5, {0, 0, 0}, "ok 3"}},
      {"wrong-address", {"--fault", "wrong-address=1"}, {}, "bad", {NAN, NAN, NAN, {NAN, NAN, NAN}, "bad 3"}},
      // The driver rejects the noise in front; the host starts afresh at the
      // start character and the frame behind it is read.
      {"garbage", {"--fault", "garbage=1"}, {}, "ok", {24.5, 0, 24.5, {0, 0, 0}, "ok 3"}},
      {"echo, discarded",
       {"--fault", "echo=1"},
       {"--discard-echo"},
       "ok",
       {24.5, 0, 24.5, {0, 0, 0}, "ok 3"}},
      // Without --discard-echo the echo of the poll comes first. Read alone
      // (or with the reply's start character, which the driver drops as
      // the byte after a CR), it is accepted as a reply: its four INFO bytes
      // give status 0 and no temperature: the cycle brought no reading, its
      // temperature is null, and the point keeps its starting value, NaN
      // (none yet, so stored_temperature is null); the alarms evaluated at
      // it set none of the points, which stay not yet evaluated. Read
      // together with more of the reply, the driver rejects
      // the two as one frame, the host starts afresh at the reply's start
      // character and reads the reply. Paced at 1200 baud, the reply's first
      // character comes 8 ms after the echo, so the first is the usual
      // outcome; a loaded machine may give the second.
      // Unpaced, the sensor lets the host take the echo before it writes
      // the reply, as a paced line gives it a character time apart: the
      // echo is read alone every time, and no cycle brings a reading.
      {"echo, kept, unpaced",
       {"--fault", "echo=1"},
       {},
       "ok",
       {NAN,
        0,
        NAN,
        {NAN, NAN, NAN},
        "host-sim: 3 polls without a reading: the poll's own echo 3\n",
        "Useless_Data"}},
      {"echo, kept",
       {"--fault", "echo=1", "--baud", "1200"},
       {"--count", "1", "--baud", "1200"},
       "ok",
       {NAN, 0, NAN, {NAN, NAN, NAN}, "ok 1, bad 0", "Useless_Data"},
       {24.5,
        0,
        24.5,
        {0, 0, 0},
        "host-sim: driver:  TYPE:0x52  RCV Data:Useless_Data\nhost-sim: 1 cycle, 1 poll"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sensor_args = c.sensor;
    sensor_args.insert(sensor_args.end(), {"--seed", "7"});
    Sensor sensor(sensor_args);
    ASSERT_FALSE(sensor.path().empty()) << "sensor-sim published no terminal";
    // Ticks long enough for a loaded machine or an emulator to answer.
    std::vector<std::string> host = {"--count", "3", "--interval", "0", "--wait-tick", "60"};
    host.insert(host.end(), c.host.begin(), c.host.end());
    const Outcome o = RunHost(sensor.path(), host);
    EXPECT_FALSE(o.overran);
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty()) << o.err;
    // The outcome the first cycle shows, when the case has two.
    const bool other =
        c.or_else.stderr_has != nullptr && !lines[0].Null("temperature") &&
        static_cast<float>(lines[0].Num("temperature")) == static_cast<float>(c.or_else.temperature);
    const Reading& r = other ? c.or_else : c.reading;
    // 1: some cycle brought no reading.
    EXPECT_EQ(o.exit_code, std::isnan(r.temperature) ? 1 : 0) << o.err;
    long cycle = 0;
    for (const Line& l : lines) {
      SCOPED_TRACE(l.raw);
      EXPECT_EQ(l.Num("cycle"), static_cast<double>(++cycle));
      EXPECT_EQ(l.Str("address"), "0x2001");
      EXPECT_EQ(l.Str("result"), c.result);
      ExpectValue(l, "temperature", r.temperature);
      ExpectValue(l, "status", r.status);
      ExpectValue(l, "stored_temperature", r.stored);
      ExpectValue(l, "upper_a", r.alarms[0]);
      ExpectValue(l, "upper_b", r.alarms[1]);
      ExpectValue(l, "lower", r.alarms[2]);
      EXPECT_GT(l.Num("ms"), 0.0);
    }
    EXPECT_NE(o.err.find(r.stderr_has), std::string::npos) << o.err;
    if (r.stderr_lacks != nullptr) {
      EXPECT_EQ(o.err.find(r.stderr_lacks), std::string::npos) << o.err;
    }
    const Outcome s = sensor.Stop();
    EXPECT_EQ(s.exit_code, 0) << s.err;
  }
}

// Result codes by name, for the cases below.
TEST(HostAgainstSensor, ResultCodesMatchTheirNames) {
  Sensor sensor({"--fault", "drop=0.5", "--fault", "corrupt=0.3", "--seed", "11"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "12", "--interval", "0", "--wait-tick", "50"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::map<std::string, double> codes = {{"ok", 1}, {"bad", 2}, {"incomplete", 3}, {"timeout", 4}};
  std::map<std::string, int> seen;
  for (const Line& l : Lines(o.out)) {
    SCOPED_TRACE(l.raw);
    ASSERT_EQ(codes.count(l.Str("result")), 1u);
    EXPECT_EQ(l.Num("code"), codes.at(l.Str("result")));
    ++seen[l.Str("result")];
  }
  EXPECT_GT(seen["ok"], 0);
  EXPECT_GT(seen["bad"], 0);
  EXPECT_GT(seen["timeout"], 0);
}

// A silent device: the driver declares the timeout, the host sets the line
// from the driver's settings (9600 8N1, though it started at 19200), and the
// next reply is taken again.
TEST(HostAgainstSensor, TimeoutThenRecoveryWithTheSettingsReapplied) {
  Sensor sensor({"--fault", "drop=0.5", "--seed", "3", "--profile", "20:30:1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o =
      RunHost(sensor.path(), {"--count", "10", "--interval", "0", "--wait-tick", "50", "--baud", "19200"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 10u);
  bool timed_out = false, recovered = false;
  double last_reading = NAN;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.raw);
    if (l.Str("result") == "timeout") {
      timed_out = true;
      // A timeout brings no reading; the record keeps the last one, which
      // the row shows apart, so that a plot of temperature breaks here.
      ExpectValue(l, "temperature", NAN);
      ExpectValue(l, "status", NAN);
      ExpectValue(l, "stored_temperature", last_reading);
      EXPECT_GE(l.Num("ms"), 6 * 50.0) << "six wait ticks before the driver gives up";
    } else {
      ASSERT_EQ(l.Str("result"), "ok");
      if (timed_out) recovered = true;
      // The ramp moves one step per request answered or dropped.
      EXPECT_GE(l.Num("temperature"), 20.0);
      EXPECT_LE(l.Num("temperature"), 30.0);
      last_reading = l.Num("temperature");
      EXPECT_EQ(l.Num("stored_temperature"), last_reading);
    }
  }
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(recovered);
  EXPECT_NE(o.err.find("TIME_OUT-_KP_T640_-1-6"), std::string::npos) << o.err;
  // Said once, when the line changed: the later timeouts ask for the same.
  const std::string set = "line set to 9600 8N1 from the driver's settings";
  const std::size_t first = o.err.find(set);
  EXPECT_NE(first, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(set, first + 1), std::string::npos) << o.err;
}

// Several devices on one bus, polled in turn, each with its own record; one
// address has no device behind it and times out alone. Addresses are hex in
// both programs, with or without 0x.
TEST(HostAgainstSensor, SeveralAddressesOnOneBus) {
  Sensor sensor({"--address", "0x2001", "-a", "5", "--address", "2101", "--profile", "20:30:1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o =
      RunHost(sensor.path(), {"--address", "2001", "--address", "0x0005", "-a", "0x2101", "--address", "3000",
                              "--device-no", "11", "--count", "3", "--interval", "0", "--wait-tick", "50"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 12u);
  const char* const order[4] = {"0x2001", "0x0005", "0x2101", "0x3000"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    SCOPED_TRACE(l.raw);
    EXPECT_EQ(l.Num("cycle"), static_cast<double>(i / 4 + 1));
    EXPECT_EQ(l.Str("address"), order[i % 4]);
    if (i % 4 == 3) {
      EXPECT_EQ(l.Str("result"), "timeout");
      EXPECT_TRUE(l.Null("temperature"));
    } else {
      EXPECT_EQ(l.Str("result"), "ok");
      // Each device ramps on its own: cycle n reads 20 + (n - 1).
      EXPECT_EQ(l.Num("temperature"), 20.0 + static_cast<double>(i / 4));
    }
  }
  // The fourth device's device_no is 11 + 3.
  EXPECT_NE(o.err.find("TIME_OUT-_KP_T640_-14-6"), std::string::npos) << o.err;
  const Outcome s = sensor.Stop();
  EXPECT_NE(s.err.find("address word 0x3000 is not one of ours"), std::string::npos) << s.err;
}

// Limits, hysteresis and the disabled flag reach the right points: a ramp
// 20, 21 .. 30, 29 .. 20 through an upper alarm on above 25 and off below 23,
// a disabled one, and a lower alarm on below 22 and off above 24.
TEST(HostAgainstSensor, AlarmsFollowLimitsAndHysteresis) {
  Sensor sensor({"--profile", "20:30:1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(
      sensor.path(), {"--count", "21", "--interval", "0", "--limit", "0=25", "--hysteresis", "upper_a=-2",
                      "--limit", "1=21", "--disable", "1", "--limit", "lower=22", "--hysteresis", "2=2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 21u);
  // Each cycle's temperature and the two alarms it leaves, one row a cycle.
  struct Expected {
    double temperature;
    double upper_a;
    double lower;
  };
  const Expected expected[21] = {{20, 0, 1}, {21, 0, 1}, {22, 0, 1}, {23, 0, 1}, {24, 0, 1}, {25, 0, 0},
                                 {26, 1, 0}, {27, 1, 0}, {28, 1, 0}, {29, 1, 0}, {30, 1, 0}, {29, 1, 0},
                                 {28, 1, 0}, {27, 1, 0}, {26, 1, 0}, {25, 1, 0}, {24, 1, 0}, {23, 1, 0},
                                 {22, 0, 0}, {21, 0, 1}, {20, 0, 1}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    SCOPED_TRACE(l.raw);
    EXPECT_EQ(l.Num("temperature"), expected[i].temperature);
    EXPECT_EQ(l.Num("upper_a"), expected[i].upper_a);
    EXPECT_TRUE(l.Null("upper_b")) << "a disabled point keeps the host's starting value, not yet evaluated";
    EXPECT_EQ(l.Num("lower"), expected[i].lower);
  }
}

// Paced at 9600 baud, a cycle cannot be shorter than its 26 + 28 characters
// at 10 bits each: 56.25 ms.
TEST(HostAgainstSensor, PacedLineTakesTheWireTime) {
  Sensor sensor({"--baud", "9600"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "3", "--interval", "0"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const Line& l : Lines(o.out)) {
    SCOPED_TRACE(l.raw);
    EXPECT_EQ(l.Str("result"), "ok");
    EXPECT_GE(l.Num("ms"), 56.0);
  }
}

// --trace shows both frames escaped, --discard-echo the dropped copy.
TEST(HostAgainstSensor, TraceShowsTheFramesEscaped) {
  Sensor sensor({"--fault", "echo=1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "1", "--trace", "--discard-echo"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("0x2001 >> ~20010002800800000000FC2B\\r\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("0x2001 << echo dropped: ~20010002800800000000FC2B\\r\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("0x2001 << ~20010002600A0000000992FBB0\\r\n"), std::string::npos) << o.err;
}

// --trace tells the bytes and the driver's lines in the order they
// happened, each with its time on the run's clock: a rejected reply is
// shown when it arrives, before the driver's line about it, and the
// driver's timeout comes a whole wait after it.
TEST(HostAgainstDevice, TraceTellsBytesAndDriverLinesInTheirOrder) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM,
                     HostArgs({"--port", line.path(), "--count", "1", "--timeout", "600", "--trace"})));
  ASSERT_FALSE(line.Request(kStartLimit).empty());
  line.Send("~20010002600A0000000992FBB1\r");  // the checksum one off
  const Outcome o = host.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  // "host-sim: SECONDS.MICROS what", for every line of the trace.
  std::vector<std::pair<double, std::string>> told;
  std::istringstream in(o.err);
  for (std::string l; std::getline(in, l);) {
    const std::string lead = "host-sim: ";
    const std::size_t sp = l.find(' ', lead.size());
    if (l.rfind(lead, 0) != 0 || sp == std::string::npos) continue;
    const std::string t = l.substr(lead.size(), sp - lead.size());
    const std::size_t dot = t.find('.');
    if (dot == std::string::npos || dot == 0 || t.size() - dot != 7 ||
        t.find_first_not_of("0123456789.") != std::string::npos)
      continue;
    told.emplace_back(std::stod(t), l.substr(sp + 1));
  }
  const std::vector<std::string> expected = {
      "0x2001 >> ~20010002800800000000FC2B\\r",
      "0x2001 << ~20010002600A0000000992FBB1\\r",
      "driver:  TYPE:0x52  RCV Data:Useless_Data",
      "driver: TIME_OUT-_KP_T640_-1-6",
  };
  ASSERT_EQ(told.size(), expected.size()) << o.err;
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].second, expected[i]) << o.err;
    if (i > 0) {
      EXPECT_GE(told[i].first, told[i - 1].first) << o.err;
    }
  }
  // The six wait ticks of 100 ms run from the poll's write.
  EXPECT_GE(told[3].first - told[1].first, 0.5) << o.err;
}

TEST(HostAgainstSensor, CsvAndTableFormats) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome csv = RunHost(sensor.path(), {"--count", "1", "--format", "csv"});
  const std::size_t nl = csv.out.find('\n');
  EXPECT_EQ(csv.out.substr(0, nl),
            "cycle,time,address,result,code,temperature,status,stored_temperature,upper_a,upper_b,lower,ms");
  // 1,2026-03-01T12:00:00.250Z,0x2001,...
  ASSERT_GT(csv.out.size(), nl + 30) << csv.out;
  EXPECT_EQ(csv.out.substr(nl + 1, 2), "1,");
  EXPECT_EQ(csv.out.substr(nl + 3 + 24, 31), ",0x2001,ok,1,24.5,0,24.5,0,0,0,") << csv.out;
  // One of each, in the singular.
  EXPECT_NE(csv.err.find("host-sim: 1 cycle, 1 poll in "), std::string::npos) << csv.err;
  const Outcome table = RunHost(sensor.path(), {"--count", "1", "-f", "table"});
  EXPECT_NE(table.out.find("UPPER_A"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("0x2001  ok"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("24.50 C"), std::string::npos) << table.out;
}

// Before any reading the tables show none: a dash in the table, null in
// jsonl, an empty field in csv; never 0, which looks like a measurement.
// Status 1 is a frame without a reading: status shown, temperature not.
TEST(HostAgainstSensor, NoReadingYetIsShownAsNone) {
  Sensor sensor({"--status", "1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome jsonl = RunHost(sensor.path(), {"--count", "1"});
  EXPECT_EQ(jsonl.exit_code, 1) << "status 1 is no reading: " << jsonl.err;
  const std::vector<Line> lines = Lines(jsonl.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Str("result"), "ok");
  EXPECT_TRUE(lines[0].Null("temperature")) << lines[0].raw;
  EXPECT_EQ(lines[0].Num("status"), 1.0);
  const Outcome csv = RunHost(sensor.path(), {"--count", "1", "--format", "csv"});
  EXPECT_NE(csv.out.find(",0x2001,ok,1,,1,,"), std::string::npos) << csv.out;
  EXPECT_TRUE(lines[0].Null("stored_temperature")) << lines[0].raw;
  // A dash where the number would stand, without a unit.
  const Outcome table = RunHost(sensor.path(), {"--count", "1", "--format", "table"});
  EXPECT_NE(table.out.find("ok                 -        1"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("- C"), std::string::npos) << table.out;
}

// Temperatures are the shortest text of the stored float: 18.74, never
// 18.739999771118164.
TEST(HostAgainstSensor, TemperaturesAsTheirShortestText) {
  Sensor sensor({"--profile", "18.74:18.77:0.01"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "3", "--interval", "0"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("\"temperature\":18.74,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"temperature\":18.75,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"temperature\":18.76,"), std::string::npos) << o.out;
}

// The chart: one panel, alarm spans shaded where the alarm was on.
TEST(HostAgainstSensor, SvgChartOfTheRun) {
  e2e::TempDir dir;
  Sensor sensor({"--profile", "20:24:1"});
  ASSERT_FALSE(sensor.path().empty());
  const std::string svg = dir.path() + "/run.svg";
  const Outcome o =
      RunHost(sensor.path(), {"--count", "6", "--interval", "0", "--limit", "0=22", "--svg", svg});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::ifstream in(svg);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_EQ(s.rfind("<svg", 0), 0u);
  EXPECT_NE(s.find("</svg>"), std::string::npos);
  EXPECT_NE(s.find("<polyline"), std::string::npos);
  EXPECT_NE(s.find("UPPER_A on &gt; 22"), std::string::npos);
  // Above 22 the red alarm's span is drawn; the others never go on.
  EXPECT_NE(s.find("fill=\"#d62728\"/>"), std::string::npos);
  EXPECT_EQ(s.find("fill=\"#1f77b4\"/>"), std::string::npos);
}

// Three cycles on a 200 ms grid: the chart places each poll by the time
// from the run's start to its cycle's end (the first near the left edge,
// the second about the middle, the last at the right), and the summary's
// cycle times run from each cycle's own start, a few ms each, well under
// the interval. Only the order of the grid is relied on, not its accuracy.
TEST(HostAgainstSensor, ChartAndCycleTimesFromTheirStarts) {
  e2e::TempDir dir;
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const std::string svg = dir.path() + "/run.svg";
  const Outcome o = RunHost(sensor.path(), {"--count", "3", "--interval", "0.2", "--svg", svg});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::ifstream in(svg);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::size_t line = s.find("<polyline class=\"reading\"");
  ASSERT_NE(line, std::string::npos) << s;
  std::vector<double> xs;
  for (std::size_t at = s.find("points=\"", line) + 8; s[at] != '"';) {
    const std::size_t comma = s.find(',', at);
    xs.push_back(std::stod(s.substr(at, comma - at)));
    at = s.find(' ', comma) + 1;
  }
  // The plot runs from x 70 (0 s) to 770 (the last poll's end).
  ASSERT_EQ(xs.size(), 3u) << s;
  EXPECT_LT(xs[0], 200.0) << s;
  EXPECT_GT(xs[1], 300.0) << s;
  EXPECT_LT(xs[1], 560.0) << s;
  EXPECT_EQ(xs[2], 770.0) << s;
  const std::size_t worst = o.err.find(" ms, worst ");
  ASSERT_NE(worst, std::string::npos) << o.err;
  EXPECT_LT(std::stod(o.err.substr(worst + 11)), 200.0) << o.err;
}

// The slots stay on the grid of the run's start: each cycle starts at its
// slot, however late the one before woke up, so 300 cycles of 4 ms do not
// drift by 300 wake-ups (some 20 us each, 6 ms in all; the cycles on the
// grid stay within a ms of it). A cycle that overran moves the
// grid to its end, as NextDue says; the expected starts follow the
// measured ends so, and a loaded machine that overruns passes too. A
// cycle's start is its line's time (its end, to the ms) less its ms.
TEST(HostAgainstSensor, CyclesStayOnTheGridOfTheRunsStart) {
  // It needs the time between two cycles (the line printed, the next poll
  // built) to be far below the slot, as it is natively: under qemu-user, or
  // with a sanitizer's run-time in both programs, it is some 3 ms, and every
  // cycle of 4 ms overruns into it.
  if (Emulated()) GTEST_SKIP() << "an emulated host-sim takes most of a 4 ms slot between two cycles";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized host-sim takes most of a 4 ms slot between two cycles";
#endif
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const double period = 4;  // ms
  const Outcome o = RunHost(sensor.path(), {"--count", "300", "--interval", "0.004", "--baud", "115200"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 300u) << o.err;
  // Milliseconds of the day, from "...THH:MM:SS.mmmZ"; a run over midnight
  // goes on counting.
  std::vector<double> end;
  for (const Line& l : lines) {
    const std::string t = l.Str("time");
    double ms = ((std::stod(t.substr(11, 2)) * 60 + std::stod(t.substr(14, 2))) * 60) * 1000 +
                std::stod(t.substr(17, 6)) * 1000;
    if (!end.empty() && ms < end.back() - 43200000.0) ms += 86400000.0;
    end.push_back(ms);
  }
  std::vector<double> late;  // a cycle's start after its expected slot, in ms
  double slot = end[0] - lines[0].Num("ms");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    slot = std::max(slot + period, end[k - 1]);
    late.push_back(end[k] - lines[k].Num("ms") - slot);
  }
  // The last 50: one stalled wake-up does not decide.
  std::vector<double> last(late.end() - 50, late.end());
  std::nth_element(last.begin(), last.begin() + 25, last.end());
  EXPECT_LT(last[25], 2.5) << "the slots drift from the run's start";
}

// Ctrl-C ends an endless run with its summary.
TEST(HostAgainstSensor, InterruptEndsWithTheSummary) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  std::vector<std::string> args = HostArgs({"--port", sensor.path(), "--interval", "0.05"});
  Child host(Command(T0225_HOST_SIM, args));
  EXPECT_FALSE(host.FirstLine(kStartLimit).empty());
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  // 0, unless the signal came while a poll waited for its reply.
  const bool cut_short = o.err.find("cut short by the stop 1") != std::string::npos;
  EXPECT_EQ(o.exit_code, cut_short ? 1 : 0) << o.err;
  EXPECT_FALSE(o.overran);
  EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
}

// Without --port, host-sim starts the emulator itself; standard output is no
// terminal here, so jsonl comes without --format.
TEST(HostSimulate, PollsItsOwnEmulator) {
#if !T0225_E2E_CHILD_PROGRAMS
  GTEST_SKIP() << "host-sim starts sensor-sim itself, which the emulated build cannot exec";
#endif
  const Outcome o =
      e2e::Run(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--count", "3", "--interval", "0",
                                        "--profile", "10:12:1", "--limit", "2=10.5", "--sim-baud", "0"}),
               kRunLimit);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("polling the emulated sensor on /dev/pts/"), std::string::npos) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u);
  const double t[3] = {10, 11, 12};
  const double lower[3] = {1, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i].raw);
    EXPECT_EQ(lines[i].Str("result"), "ok");
    EXPECT_EQ(lines[i].Num("temperature"), t[i]);
    EXPECT_EQ(lines[i].Num("lower"), lower[i]);
  }
}

// The port is taken exclusively: a second host-sim is refused with a clear
// message and the first goes on; once the first has ended, the port is free.
TEST(Exclusive, SecondHostOnOnePortIsRefused) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  Child first(Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--interval", "0.05"})));
  ASSERT_TRUE(first.WaitForOut("\"result\":\"ok\"", kStartLimit));
  const Outcome second = RunHost(sensor.path(), {"--count", "1"});
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_EQ(second.err, "host-sim: " + sensor.path() + ": in use by another program, which holds its lock\n");
  EXPECT_TRUE(second.out.empty());
  first.Signal(SIGINT);
  const Outcome o = first.Wait(EndLimit());
  // 0, unless the signal came while a poll waited for its reply.
  EXPECT_EQ(o.exit_code, o.err.find("cut short by the stop 1") != std::string::npos ? 1 : 0) << o.err;
  for (const Line& l : Lines(o.out)) EXPECT_EQ(l.Str("result"), "ok") << "the refused host disturbed none";
  EXPECT_EQ(RunHost(sensor.path(), {"--count", "1"}).exit_code, 0);
}

// The chart draws every reading: one alone between two polls without a
// reading is a dot, as a line of one point draws nothing. Each poll without
// a reading is one tick in a lane of its own below the plot, never on the
// plot, where a mark reads as a temperature (the LOWER limit's line runs
// near its foot).
TEST(Chart, EveryReadingDrawnAndPollsWithoutOneInTheirOwnLane) {
  e2e::TempDir dir;
  DevicePty line;
  ASSERT_TRUE(line.ok());
  const std::string svg_path = dir.path() + "/run.svg";
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "3", "--interval", "0",
                                               "--timeout", "300", "--svg", svg_path})));
  // The first and the third poll go unanswered, the second is answered.
  EXPECT_EQ(line.Serve(3,
                       [&](int k) {
                         if (k == 1) line.Send(kWorkedReply);
                       }),
            3);
  const Outcome o = host.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  ASSERT_EQ(Results(Lines(o.out)), (std::vector<std::string>{"timeout", "ok", "timeout"}));
  std::ifstream in(svg_path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string svg = text.str();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<circle class=\"reading\""), 1u) << svg;
  EXPECT_EQ(count("<polyline class=\"reading\""), 0u) << svg;
  EXPECT_EQ(count("class=\"no-reading\""), 2u) << "one tick a poll without a reading:\n" << svg;
  // The plot's frame, and where each mark stands against it. (Plain string
  // search: g++ 12's <regex> warns falsely under the sanitizers.)
  auto elements = [&](const std::string& head) {
    std::vector<std::string> found;
    for (std::size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
      found.push_back(svg.substr(at, svg.find('>', at) - at));
    }
    return found;
  };
  auto attr = [](const std::string& element, const std::string& name) {
    const std::size_t at = element.find(" " + name + "=\"");
    EXPECT_NE(at, std::string::npos) << name << " in " << element;
    return at == std::string::npos ? 0.0 : std::stod(element.substr(at + name.size() + 3));
  };
  std::vector<std::string> frames;
  for (const std::string& r : elements("<rect x=")) {
    if (r.find(" fill=\"none\"") != std::string::npos) frames.push_back(r);
  }
  ASSERT_FALSE(frames.empty()) << svg;
  const double top = attr(frames[0], "y"), bottom = top + attr(frames[0], "height");
  const std::vector<std::string> dots = elements("<circle class=\"reading\"");
  ASSERT_EQ(dots.size(), 1u) << svg;
  EXPECT_GT(attr(dots[0], "cy"), top);
  EXPECT_LT(attr(dots[0], "cy"), bottom);
  for (const std::string& tick : elements("<rect class=\"no-reading\"")) {
    EXPECT_GT(attr(tick, "y"), bottom) << "a mark on the plot: " << tick;
  }
}

// --timeout 1000 is six wait ticks of 166.667 ms, to the microsecond, as
// the capture's header says.
TEST(Capture, TimeoutGivesTheWaitTickToTheMicrosecond) {
  e2e::TempDir dir;
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const std::string capture = dir.path() + "/desk.cap";
  const Outcome o = RunHost(sensor.path(), {"--count", "1", "--timeout", "1000", "--record", capture});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::ifstream in(capture);
  std::string header;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("# wait-tick ", 0) == 0) header = l;
  }
  EXPECT_EQ(header, "# wait-tick 166.667");
}

// A capture that cannot be written is a run-time failure, named once.
TEST(Capture, UnwritableRecordIsARunTimeFailure) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "1", "--record", "/dev/full"});
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("host-sim: --record /dev/full: No space left on device\n"), std::string::npos)
      << o.err;
}

// A chart that cannot be written says why, and a capture that cannot be
// opened is the one line of a run that never started: nothing is said of
// an emulator it polled.
TEST(Capture, UnwritableChartAndRecordSayWhy) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome chart = RunHost(sensor.path(), {"--count", "1", "--svg", "/dev/full"});
  EXPECT_EQ(chart.exit_code, 3) << chart.err;
  EXPECT_NE(chart.err.find("host-sim: --svg: cannot write /dev/full: No space left on device\n"),
            std::string::npos)
      << chart.err;
#if !T0225_E2E_CHILD_PROGRAMS
  GTEST_SKIP() << "host-sim starts sensor-sim itself, which the emulated build cannot exec";
#endif
  const Outcome record = e2e::Run(
      Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--count", "1", "--record", "/nonexistent/x"}),
      kRunLimit);
  EXPECT_EQ(record.exit_code, 3) << record.err;
  EXPECT_EQ(record.err, "host-sim: --record /nonexistent/x: No such file or directory\n");
}

// A cycle cut short by Ctrl-C has no verdict and is not published; its poll
// went out and was not answered, so the summary counts it and the exit code
// is 1, some poll brought no reading, never 0.
TEST(Stop, CycleCutShortIsNotPublished) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(
      Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "5", "--timeout", "60000"})));
  ASSERT_FALSE(line.Request(kStartLimit).empty());
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find("0 cycles, 1 poll in "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("timeout 0, cut short by the stop 1, unanswered\n"), std::string::npos) << o.err;
}

// The send times of the polls in a capture, in seconds.
std::vector<double> PollTimes(const std::string& capture_path) {
  std::ifstream in(capture_path);
  std::vector<double> times;
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
    if (line.compare(space, 4, " tx ") == 0) times.push_back(std::stod(line.substr(0, space)));
  }
  return times;
}

// A cycle that overran its slot (a timeout of 1.2 s against an interval of
// 0.4 s) is followed by the next one after the guard time, and the schedule
// goes on from there: the missed slots are skipped, never made up with a
// burst of polls that would take the other devices' slots on the bus.
TEST(Schedule, MissedSlotsAreSkippedNotMadeUp) {
  TempDir dir;
  const std::string record = dir.path() + "/run.t0225";
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "4", "--interval", "0.4",
                                               "--wait-tick", "200", "--record", record})));
  ASSERT_FALSE(line.Request(kStartLimit).empty()) << "the first poll, left unanswered";
  EXPECT_EQ(line.Serve(3, [&](int) { line.Send(kWorkedReply); }), 3);
  const Outcome o = host.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(Results(Lines(o.out)), (std::vector<std::string>{"timeout", "ok", "ok", "ok"}));
  const std::vector<double> polls = PollTimes(record);
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_GE(polls[1] - polls[0], 1.2) << "the timeout's six wait ticks";
  for (std::size_t k = 2; k < polls.size(); ++k) {
    // An interval after the cycle before; half of it is the bound, for a
    // loaded machine that sends a poll late.
    EXPECT_GE(polls[k] - polls[k - 1], 0.2) << "poll " << k + 1 << " made up a missed slot";
  }
}

// The summary explains the exit code: every poll without a reading is
// counted with its reason, and frame-tool replay of the same exchange
// judges it by the same rule.
TEST(Summary, PollsWithoutAReadingAreCountedWithTheirReason) {
  struct Case {
    std::vector<std::string> sensor;
    const char* baud;
    const char* says;  // after "host-sim: N polls without a reading: "
  };
  // The echo: at 1200 baud the reply's first character comes 8 ms after
  // the echo, which is then read alone and accepted without a reading; a
  // loaded machine may read both at once, when the driver refuses them as
  // one frame and the reply behind is read (host-sim's fault table has
  // both): at least one of the two polls shows the echo.
  for (const Case& c :
       {Case{{"--status", "1"}, "9600", "status 1 2\n"},
        Case{{"--fault", "echo=1"}, "1200", "the poll's own echo "}, Case{{}, "9600", nullptr}}) {
    SCOPED_TRACE(c.sensor.empty() ? "readings" : c.sensor[0]);
    TempDir dir;
    const std::string record = dir.path() + "/run.t0225";
    std::vector<std::string> args = c.sensor;
    args.insert(args.end(), {"--baud", c.baud});
    Sensor sensor(args);
    ASSERT_FALSE(sensor.path().empty());
    // The next poll once the whole reply behind an echo has come.
    const Outcome o =
        RunHost(sensor.path(), {"--count", "2", "--interval", "0.5", "--baud", c.baud, "--record", record});
    const int expected = c.says != nullptr ? 1 : 0;
    EXPECT_EQ(o.exit_code, expected) << o.err;
    const std::size_t without = o.err.find(" without a reading: ");
    if (c.says != nullptr) {
      ASSERT_NE(without, std::string::npos) << o.err;
      EXPECT_EQ(o.err.compare(without + 20, std::strlen(c.says), c.says), 0) << o.err;
    } else {
      EXPECT_EQ(without, std::string::npos) << o.err;
    }
    // The replay of the same exchange ends as host-sim did.
    const Outcome replay =
        e2e::Run(Command(T0225_FRAME_TOOL, {"replay", "--driver", T0225_DRIVER, "--format", "jsonl", record}),
                 kRunLimit);
    EXPECT_EQ(replay.exit_code, o.exit_code) << replay.err;
    EXPECT_EQ(replay.err.find("answered without a reading") != std::string::npos, expected == 1)
        << replay.err;
  }
}

// The seconds in "N polls in S s" from a summary; -1 when there are none.
double SummarySeconds(const std::string& err) {
  const std::size_t in = err.find(" in ", err.find("host-sim: "));
  return in == std::string::npos ? -1 : std::stod(err.substr(in + 4));
}

// The sample of a series in a metrics file: its value's text, or empty.
std::string MetricsSample(const std::string& path, const std::string& series) {
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(series + " ", 0) == 0) return l.substr(series.size() + 1);
  }
  return {};
}

// The figures of a run cut short: its seconds run to the stop, a poll out
// when the line went is counted, in the summary and in the metrics alike,
// and a cycle's time is the whole cycle's, over all its devices.
TEST(Summary, FiguresOfARunCutShort) {
  e2e::TempDir dir;
  const std::string prom = dir.path() + "/t0225.prom";
  // Under qemu-i386 a tool's --metrics-file thread cannot be joined at its
  // end: the summary is checked there, the file natively and on the others.
  const bool file = !EmulatorJoinsNoThreads();
  const std::vector<std::string> metrics =
      file ? std::vector<std::string>{"--metrics-file", prom} : std::vector<std::string>{};
  auto with_metrics = [&](std::vector<std::string> args) {
    args.insert(args.end(), metrics.begin(), metrics.end());
    return args;
  };
  {
    SCOPED_TRACE("stopped while the first poll waits");
    DevicePty line;
    ASSERT_TRUE(line.ok());
    Child host(
        Command(T0225_HOST_SIM, HostArgs(with_metrics({"--port", line.path(), "--timeout", "60000"}))));
    ASSERT_FALSE(line.Request(kStartLimit).empty());
    Pause(Millis(300));
    host.Signal(SIGINT);
    const Outcome o = host.Wait(EndLimit());
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("host-sim: 0 cycles, 1 poll in "), std::string::npos) << o.err;
    EXPECT_GE(SummarySeconds(o.err), 0.3) << o.err;
    EXPECT_NE(o.err.find("polls/s, no cycle ended\n"), std::string::npos) << o.err;
    if (file) {
      EXPECT_EQ(MetricsSample(prom, "t0225_polls_total{address=\"0x2001\"}"), "1");
      EXPECT_EQ(
          MetricsSample(prom, "t0225_polls_without_reading_total{address=\"0x2001\",reason=\"cut_short\"}"),
          "1");
    }
  }
  {
    SCOPED_TRACE("the line lost while the second poll waits");
    auto line = std::make_unique<DevicePty>();
    ASSERT_TRUE(line->ok());
    Child host(Command(T0225_HOST_SIM, HostArgs(with_metrics({"--port", line->path(), "--interval", "0",
                                                              "--timeout", "60000"}))));
    EXPECT_EQ(line->Serve(1, [&](int) { line->Send(kWorkedReply); }), 1);
    ASSERT_FALSE(line->Request(kStartLimit).empty());
    line.reset();
    const Outcome o = host.Wait(EndLimit());
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("host-sim: 1 cycle, 2 polls in "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("cut short by the lost line 1, unanswered\n"), std::string::npos) << o.err;
    if (file) {
      EXPECT_EQ(MetricsSample(prom, "t0225_polls_total{address=\"0x2001\"}"), "2");
      EXPECT_EQ(MetricsSample(prom, "t0225_readings_total{address=\"0x2001\"}"), "1");
      EXPECT_EQ(
          MetricsSample(prom, "t0225_polls_without_reading_total{address=\"0x2001\",reason=\"cut_short\"}"),
          "1");
    }
  }
  {
    SCOPED_TRACE("two addresses: a cycle polls both");
    // Paced at 9600 baud: a reply takes its wire time, some 30 ms.
    Sensor sensor({"--address", "2001", "--address", "2002", "--baud", "9600"});
    ASSERT_FALSE(sensor.path().empty());
    const Outcome o = RunHost(sensor.path(), {"-a", "2001", "-a", "2002", "--count", "3", "--interval", "0"});
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 6u) << o.err;
    double polls_ms = 0;
    for (const Line& l : lines) polls_ms += l.Num("ms");
    const std::size_t at = o.err.find("cycle time mean ");
    ASSERT_NE(at, std::string::npos) << o.err;
    // Each cycle lasts at least as long as its two polls together.
    EXPECT_GE(std::stod(o.err.substr(at + 16)), polls_ms / 3 - 0.1) << o.err;
  }
}

// The line's settings as host-sim found them are back when it ends, however
// it ends: a terminal used as the port is not left raw.
TEST(Termios, RestoredAtExit) {
  struct Case {
    const char* name;
    int signal;  // 0: the run ends after --count
  };
  for (const Case& c : {Case{"after --count", 0}, Case{"after SIGINT", SIGINT},
                        Case{"after SIGTERM", SIGTERM}, Case{"after SIGHUP, the terminal gone", SIGHUP}}) {
    SCOPED_TRACE(c.name);
    DevicePty line;
    ASSERT_TRUE(line.ok());
    // A terminal as a login leaves it: cooked, echoing, at 19200.
    termios before{};
    ASSERT_EQ(::tcgetattr(line.slave(), &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL;
    before.c_oflag |= OPOST | ONLCR;
    ::cfsetispeed(&before, B19200);
    ::cfsetospeed(&before, B19200);
    ASSERT_EQ(::tcsetattr(line.slave(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(line.slave(), &before), 0);
    Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", c.signal != 0 ? "0" : "2",
                                                 "--interval", "0.05"})));
    // Raw while it runs: looked at between the two polls, since after the
    // second reply a --count run may already have ended.
    EXPECT_EQ(line.Serve(1, [&](int) { line.Send(kWorkedReply); }), 1);
    termios during{};
    ASSERT_EQ(::tcgetattr(line.slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";
    EXPECT_EQ(line.Serve(1, [&](int) { line.Send(kWorkedReply); }), 1);
    if (c.signal != 0) host.Signal(c.signal);
    const Outcome o = host.Wait(EndLimit());
    EXPECT_FALSE(o.overran);
    EXPECT_GE(o.exit_code, 0) << "ended by the signal, without its summary";
    EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
    termios after{};
    ASSERT_EQ(::tcgetattr(line.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B19200));
  }
}

// The edges of host-sim's own options, each value on both sides: taken
// (the run goes on to open the port, /dev/null, which is no terminal: exit
// 3) or refused as a usage error (exit 2) with its message.
TEST(HostSimOptions, EdgesOfTheValues) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const char* const taken = "/dev/null: not a terminal";
  const std::vector<Case> cases = {
      {{"--interval", "86400"}, 3, taken},
      {{"--interval", "86400.000001"},
       2,
       "--interval: '86400.000001' is not a number of seconds from 0 to 86400"},
      {{"--interval", "0"}, 3, taken},
      {{"--interval", "-0.000001"}, 2, "--interval: '-0.000001' is not"},
      {{"--limit", "upper_a=1000000"}, 3, taken},
      {{"--limit", "lower=-1000000"}, 3, taken},
      {{"--limit", "upper_b=1000000.01"}, 2, "--limit: 'upper_b=1000000.01' is not P=V"},
      {{"--hysteresis", "2=-1000000.01"}, 2, "--hysteresis: '2=-1000000.01' is not P=V"},
      {{"--device-no", "2147483647"}, 3, taken},
      {{"--device-no", "2147483646", "-a", "1", "-a", "2"}, 3, taken},
      {{"--device-no", "2147483647", "-a", "1", "-a", "2"},
       2,
       "--device-no: 2147483647 leaves no room for 2 devices"},
      {{"--disable", "upper_b"}, 3, taken},
      {{"--parity", "odd"}, 3, taken},
      {{"--parity", "even"}, 3, taken},
      {{"--parity", "none"}, 3, taken},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--driver", T0225_DRIVER, "--port", "/dev/null"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const Outcome o = e2e::Run(Command(T0225_HOST_SIM, args), kRunLimit);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// The line as the options set it, in the capture's header; --trace off and
// on: the frames on standard error only with it. Nobody answers: a short
// timeout.
TEST(HostSimOptions, LineSettingsAndTraceBothWays) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
    bool trace;
  } cases[] = {
      {{}, " at 9600 8N1\n", false},
      {{"--baud", "19200", "--data-bits", "7", "--stop-bits", "2", "--parity", "odd", "--trace"},
       " at 19200 7O2\n",
       true},
      {{"--data-bits", "5", "--parity", "even"}, " at 9600 5E1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string record = dir.path() + "/run.t0225";
    DevicePty line;
    ASSERT_TRUE(line.ok());
    std::vector<std::string> args = {"--port",    line.path(), "--count",  "1",
                                     "--timeout", "60",        "--record", record};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = e2e::Run(Command(T0225_HOST_SIM, HostArgs(args)), kRunLimit);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("host-sim " + line.path() + c.line), std::string::npos) << text.str();
    EXPECT_EQ(o.err.find(" 0x2001 >> ~20010002800800000000FC2B\\r\n") != std::string::npos, c.trace) << o.err;
    EXPECT_EQ(o.err.find(" 0x2001 << (nothing)\n") != std::string::npos, c.trace) << o.err;
  }
}

}  // namespace
