// host-sim against sensor-sim on pseudo-terminals, end to end: the driver
// library loaded by name, real termios, real bytes, faults injected on the
// device side with a fixed seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "jsonl.h"
#include "process.h"

namespace {

using e2e::Child;
using e2e::Command;
using e2e::Millis;
using e2e::Outcome;

// Bounds of one program run; the runs themselves take well under a second
// natively, more under an emulator.
constexpr Millis kRunLimit{60000};
constexpr Millis kStartLimit{20000};

// The reading reply of address word 0x2001 at status 0 and 24.50 degrees.
const std::string kWorkedReply = "~20010002600A0000000992FBB0\r";

// How long a program may take to end once it should: far more than it
// needs, so that a loaded machine passes, and far less than forever, which
// is what a program that misses a lost line or a signal takes.
Millis EndLimit() { return Millis(e2e::Emulated() ? 30000 : 10000); }

using Line = e2e::JsonLine;

// NAN stands for null in the expectations below.
void ExpectValue(const Line& l, const std::string& key, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(l.Null(key)) << key << " in " << l.raw;
  } else {
    // The text is the shortest that reads back as the stored float.
    EXPECT_EQ(static_cast<float>(l.Num(key)), static_cast<float>(expected)) << key << " in " << l.raw;
  }
}

std::vector<Line> Lines(const std::string& out) {
  const std::vector<Line> lines = e2e::ParseJsonLines(out);
  for (const Line& l : lines) {
    EXPECT_EQ(l.keys(), 11u) << "keys of " << l.raw;
    EXPECT_EQ(l.Str("time").size(), 24u) << "ISO 8601 with milliseconds: " << l.raw;
  }
  return lines;
}

std::vector<std::string> HostArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> a = {"--driver", T0225_DRIVER, "--format", "jsonl"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// A sensor-sim of the test's own, on its own pseudo-terminal.
class Sensor {
 public:
  explicit Sensor(const std::vector<std::string>& args)
      : child_(std::make_unique<Child>(Command(T0225_SENSOR_SIM, args))) {
    path_ = child_->FirstLine(kStartLimit);
  }
  const std::string& path() const { return path_; }
  Child& child() { return *child_; }
  // SIGTERM, as a user ends it; its outcome.
  Outcome Stop() {
    child_->Signal(SIGTERM);
    return child_->Wait(kRunLimit);
  }

 private:
  std::unique_ptr<Child> child_;
  std::string path_;
};

Outcome RunHost(const std::string& port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = HostArgs(extra);
  args.insert(args.begin(), {"--port", port});
  return e2e::Run(Command(T0225_HOST_SIM, args), kRunLimit);
}

// ---------------------------------------------------------------------------
// Every fault kind of the emulator, as the driver judges the reply.

// What a cycle leaves in the records.
struct Reading {
  double temperature;  // point 3 after the cycle; NAN: null, no reading yet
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
  Reading or_else = {NAN, {NAN, NAN, NAN}, nullptr};
};

TEST(HostAgainstSensor, EveryFaultKind) {
  const std::vector<FaultCase> cases = {
      {"no fault", {}, {}, "ok", {24.5, {0, 0, 0}, "ok 3, bad 0, incomplete 0, timeout 0"}},
      {"drop", {"--fault", "drop=1"}, {}, "timeout", {NAN, {NAN, NAN, NAN}, "host-sim: driver: TIME_OUT-_KP_T640_-1-6\n"}},
      // The driver's checksum line has no line end of its own: host-sim ends it.
      {"corrupt", {"--fault", "corrupt=1"}, {}, "bad",
       {NAN, {NAN, NAN, NAN}, "host-sim: driver:  TYPE:0x52  RCV Data:Useless_Data\n"}},
      {"lowercase", {"--fault", "lowercase=1"}, {}, "ok", {24.5, {0, 0, 0}, "ok 3"}},
      {"crlf", {"--fault", "crlf=1"}, {}, "ok", {24.5, {0, 0, 0}, "ok 3"}},
      // The pause spans wait ticks, fewer than the six of a timeout.
      {"split", {"--fault", "split=1", "--split-pause", "120"}, {"--wait-tick", "50"}, "ok", {24.5, {0, 0, 0}, "ok 3"}},
      {"wrong-address", {"--fault", "wrong-address=1"}, {}, "bad", {NAN, {NAN, NAN, NAN}, "bad 3"}},
      // The driver rejects the noise in front; the host starts afresh at the
      // start character and the frame behind it is read.
      {"garbage", {"--fault", "garbage=1"}, {}, "ok", {24.5, {0, 0, 0}, "ok 3"}},
      {"echo, discarded", {"--fault", "echo=1"}, {"--discard-echo"}, "ok", {24.5, {0, 0, 0}, "ok 3"}},
      // Without --discard-echo the echo of the poll comes first. Read alone
      // (or with the reply's start character, which the driver drops as
      // the byte after a CR), it is accepted as a reply: its four INFO bytes
      // give status 0 and no temperature, so the point keeps its starting
      // value, NaN (none yet); the alarms evaluated at it set none of the
      // points, which stay not yet evaluated, and the cycle is one without a
      // reading. Read together with more of the reply, the driver rejects
      // the two as one frame, the host starts afresh at the reply's start
      // character and reads the reply. Paced at 1200 baud, the reply's first
      // character comes 8 ms after the echo, so the first is the usual
      // outcome; a loaded machine may give the second.
      {"echo, kept", {"--fault", "echo=1", "--baud", "1200"}, {"--count", "1"}, "ok",
       {NAN, {NAN, NAN, NAN}, "ok 1, bad 0", "Useless_Data"},
       {24.5, {0, 0, 0}, "host-sim: driver:  TYPE:0x52  RCV Data:Useless_Data\nhost-sim: 1 cycles"}},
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
    const bool other = c.or_else.stderr_has != nullptr &&
                       static_cast<float>(lines[0].Num("temperature")) == static_cast<float>(c.or_else.temperature);
    const Reading& r = other ? c.or_else : c.reading;
    const bool ok = std::string(c.result) == "ok";
    // 1: some cycle brought no reading.
    EXPECT_EQ(o.exit_code, ok && !std::isnan(r.temperature) ? 0 : 1) << o.err;
    long cycle = 0;
    for (const Line& l : lines) {
      SCOPED_TRACE(l.raw);
      EXPECT_EQ(l.Num("cycle"), static_cast<double>(++cycle));
      EXPECT_EQ(l.Str("address"), "0x2001");
      EXPECT_EQ(l.Str("result"), c.result);
      ExpectValue(l, "temperature", r.temperature);
      ExpectValue(l, "status", ok ? 0.0 : NAN);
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
      // A timeout leaves the last reading in place.
      ExpectValue(l, "temperature", last_reading);
      EXPECT_GE(l.Num("ms"), 6 * 50.0) << "six wait ticks before the driver gives up";
    } else {
      ASSERT_EQ(l.Str("result"), "ok");
      if (timed_out) recovered = true;
      // The ramp moves one step per request answered or dropped.
      EXPECT_GE(l.Num("temperature"), 20.0);
      EXPECT_LE(l.Num("temperature"), 30.0);
      last_reading = l.Num("temperature");
    }
  }
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(recovered);
  EXPECT_NE(o.err.find("TIME_OUT-_KP_T640_-1-6"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("line set to 9600 8N1 from the driver's settings"), std::string::npos) << o.err;
}

// Several devices on one bus, polled in turn, each with its own record; one
// address has no device behind it and times out alone. Addresses are hex in
// both programs, with or without 0x.
TEST(HostAgainstSensor, SeveralAddressesOnOneBus) {
  Sensor sensor({"--address", "0x2001", "-a", "5", "--address", "2101", "--profile", "20:30:1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--address", "2001", "--address", "0x0005", "-a", "0x2101",
                                            "--address", "3000", "--device-no", "11", "--count", "3",
                                            "--interval", "0", "--wait-tick", "50"});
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
  const Outcome o = RunHost(sensor.path(), {"--count", "21", "--interval", "0", "--limit", "0=25", "--hysteresis",
                                            "upper_a=-2", "--limit", "1=21", "--disable", "1", "--limit", "lower=22",
                                            "--hysteresis", "2=2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 21u);
  //                          20 21 22 23 24 25 26 27 28 29 30 29 28 27 26 25 24 23 22 21 20
  const std::string upper_a = "0  0  0  0  0  0  1  1  1  1  1  1  1  1  1  1  1  1  0  0  0";
  const std::string lower = "1  1  1  1  1  0  0  0  0  0  0  0  0  0  0  0  0  0  0  1  1";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    SCOPED_TRACE(l.raw);
    const double t = i <= 10 ? 20.0 + static_cast<double>(i) : 40.0 - static_cast<double>(i);
    EXPECT_EQ(l.Num("temperature"), t);
    EXPECT_EQ(l.Num("upper_a"), upper_a[3 * i] - '0');
    EXPECT_TRUE(l.Null("upper_b")) << "a disabled point keeps the host's starting value, not yet evaluated";
    EXPECT_EQ(l.Num("lower"), lower[3 * i] - '0');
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

TEST(HostAgainstSensor, CsvAndTableFormats) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome csv = RunHost(sensor.path(), {"--count", "1", "--format", "csv"});
  const std::size_t nl = csv.out.find('\n');
  EXPECT_EQ(csv.out.substr(0, nl), "cycle,time,address,result,code,temperature,status,upper_a,upper_b,lower,ms");
  // 1,2026-03-01T12:00:00.250Z,0x2001,...
  ASSERT_GT(csv.out.size(), nl + 30) << csv.out;
  EXPECT_EQ(csv.out.substr(nl + 1, 2), "1,");
  EXPECT_EQ(csv.out.substr(nl + 3 + 24, 26), ",0x2001,ok,1,24.5,0,0,0,0,") << csv.out;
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
  EXPECT_NE(csv.out.find(",0x2001,ok,1,,1,"), std::string::npos) << csv.out;
  const Outcome table = RunHost(sensor.path(), {"--count", "1", "--format", "table"});
  EXPECT_NE(table.out.find("ok                 - C      1"), std::string::npos) << table.out;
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
  const Outcome o = RunHost(sensor.path(), {"--count", "6", "--interval", "0", "--limit", "0=22", "--svg", svg});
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

// Ctrl-C ends an endless run with its summary.
TEST(HostAgainstSensor, InterruptEndsWithTheSummary) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  std::vector<std::string> args = HostArgs({"--port", sensor.path(), "--interval", "0.05"});
  Child host(Command(T0225_HOST_SIM, args));
  EXPECT_FALSE(host.FirstLine(kStartLimit).empty());
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(o.overran);
  EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
}

// Without --port, host-sim starts the emulator itself; standard output is no
// terminal here, so jsonl comes without --format.
TEST(HostSimulate, PollsItsOwnEmulator) {
#if !T0225_E2E_CHILD_PROGRAMS
  GTEST_SKIP() << "host-sim starts sensor-sim itself, which the emulated build cannot exec";
#endif
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--count", "3", "--interval", "0",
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

// ---------------------------------------------------------------------------
// The line's own faults: a far end that goes away, one that stops reading, a
// second host on the port, other devices on the bus, a late reply. Where the
// test plays the device itself it holds a pseudo-terminal of its own.

// A pseudo-terminal whose master side is the test's: the device end of the
// line. The test keeps the slave open too, so the line outlives the host
// and its settings can be read after it.
void Pause(Millis ms) { ::usleep(static_cast<useconds_t>(ms.count() * 1000)); }

class DevicePty {
 public:
  DevicePty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~DevicePty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  DevicePty(const DevicePty&) = delete;
  DevicePty& operator=(const DevicePty&) = delete;
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

  // Bytes to the host, all of them.
  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // The device end stops reading: the line towards it is filled up to the
  // kernel's limit, as a far end that reads nothing leaves it after a while.
  void StopReading() const {
    const std::string junk(4096, 'x');
    for (int round = 0; round < 5; ++round) {
      while (::write(slave_, junk.data(), junk.size()) > 0) {
      }
      Pause(Millis(20));  // the kernel moves queued bytes on a little later
    }
  }

  // The next request, up to its CR; empty if none came within limit.
  std::string Request(Millis limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t cr = pending_.find('\r');
      if (cr != std::string::npos) {
        std::string r = pending_.substr(0, cr + 1);
        pending_.erase(0, cr + 1);
        return r;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
    return {};
  }

  // Answers polls: reply(k) for the k-th, from 0, n of them. The number
  // answered.
  int Serve(int n, const std::function<void(int)>& reply) {
    int k = 0;
    for (; k < n; ++k) {
      if (Request(kStartLimit).empty()) break;
      reply(k);
    }
    return k;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string pending_;
};

std::vector<std::string> Results(const std::vector<Line>& lines) {
  std::vector<std::string> r;
  for (const Line& l : lines) r.push_back(l.Str("result"));
  return r;
}

// The far end goes away in the middle of a run, killed or ended: host-sim
// says so in one line with the reason, prints its summary and exits 3, at
// once rather than burning a core on a dead descriptor.
TEST(LostLine, PeerGoneEndsTheRunWithExitThree) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "sensor killed" : "sensor ended");
    Sensor sensor({});
    ASSERT_FALSE(sensor.path().empty());
    Child host(Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--interval", "0.05"})));
    ASSERT_TRUE(host.WaitForOut("\"result\":\"ok\"", kStartLimit));
    sensor.child().Signal(sig);
    const Outcome o = host.Wait(EndLimit());
    EXPECT_FALSE(o.overran) << "host-sim did not notice the lost line: " << o.err;
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("host-sim: line lost: " + sensor.path() + ": "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Input/output error\nhost-sim: 0x2001"), std::string::npos) << "one line, not one a cycle";
    EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
    for (const Line& l : Lines(o.out)) EXPECT_EQ(l.Str("result"), "ok") << l.raw;
  }
}

// The emulator host-sim started itself ends: the same, with how it ended.
TEST(LostLine, EmulatorEndingEndsTheRun) {
#if !T0225_E2E_CHILD_PROGRAMS
  GTEST_SKIP() << "host-sim starts sensor-sim itself, which the emulated build cannot exec";
#endif
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--interval", "0", "--sim-baud", "0",
                                                      "--sim-arg=--count=2"}),
                             kRunLimit);
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("; the sensor emulator ended with exit status 0\n"), std::string::npos) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 2u) << o.out;
}

// With --reconnect the cycles go on as timeouts while the line is away, and
// a sensor restarted behind the same link is found again.
TEST(LostLine, ReconnectFindsARestartedSensorBehindItsLink) {
  e2e::TempDir dir;
  const std::string link = dir.path() + "/tty";
  auto first = std::make_unique<Sensor>(std::vector<std::string>{"--link", link, "--temperature", "20"});
  ASSERT_FALSE(first->path().empty());
  Child host(Command(T0225_HOST_SIM,
                     HostArgs({"--port", link, "--reconnect", "--interval", "0.1", "--timeout", "300"})));
  ASSERT_TRUE(host.WaitForOut("\"temperature\":20,", kStartLimit));
  first->Stop();
  ASSERT_TRUE(host.WaitForErr("host-sim: line lost: " + link + ": ", EndLimit()));
  ASSERT_TRUE(host.WaitForOut("\"result\":\"timeout\"", kStartLimit)) << "cycles go on while the line is away";
  Sensor second({"--link", link, "--temperature", "21"});
  ASSERT_FALSE(second.path().empty());
  EXPECT_TRUE(host.WaitForErr("host-sim: line back: " + link + " reopened", kStartLimit));
  EXPECT_TRUE(host.WaitForOut("\"temperature\":21,", kStartLimit));
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 1) << "cycles without a reading: " << o.err;
  const std::vector<std::string> r = Results(Lines(o.out));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front(), "ok");
  EXPECT_EQ(r.back(), "ok");
  EXPECT_NE(std::find(r.begin(), r.end(), "timeout"), r.end());
}

// Ctrl-C reaches host-sim while its line is away.
TEST(LostLine, InterruptWhileTheLineIsAway) {
  e2e::TempDir dir;
  const std::string link = dir.path() + "/tty";
  Sensor sensor({"--link", link});
  ASSERT_FALSE(sensor.path().empty());
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", link, "--reconnect", "--interval", "0"})));
  ASSERT_TRUE(host.WaitForOut("\"result\":\"ok\"", kStartLimit));
  sensor.child().Signal(SIGKILL);
  ASSERT_TRUE(host.WaitForErr("host-sim: line lost: ", EndLimit()));
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran) << o.err;
  EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
}

// A far end that stops reading fills the line: every write has a deadline,
// a poll that cannot go out is a cycle without a reply, and when it
// persists the line counts as lost. The line's settings are restored on
// that path too.
TEST(StuckLine, PeerThatStopsReadingEndsTheRunWithExitThree) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(line.slave(), &before), 0);
  line.StopReading();
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--interval", "0", "--timeout",
                                                                "6", "--baud", "115200"})),
                             Millis(240000));
  EXPECT_FALSE(o.overran) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_NE(o.err.find("bytes not taken by the far end in time"), std::string::npos);
  EXPECT_NE(o.err.find("host-sim: line lost: " + line.path() + ": the far end takes no bytes: 3 polls in a row"),
            std::string::npos)
      << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(line.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// Ctrl-C reaches host-sim while a write waits for room.
TEST(StuckLine, InterruptWhileAWriteWaits) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  line.StopReading();
  Child host(Command(T0225_HOST_SIM,
                     HostArgs({"--port", line.path(), "--interval", "0", "--timeout", "6", "--baud", "115200"})));
  ASSERT_TRUE(host.WaitForErr("bytes not taken by the far end in time", Millis(240000)));
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos);
}

// sensor-sim facing a host that sends polls and never reads: its replies
// fill the line, each write gives up at its deadline, and SIGTERM still
// ends it.
TEST(StuckLine, SensorFacingAHostThatNeverReads) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  const int fd = ::open(sensor.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string polls;
  for (int i = 0; i < 100; ++i) polls += "~20010002800800000000FC2B\r";
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + Millis(240000);
  while (!dropped && std::chrono::steady_clock::now() < deadline) {
    const ssize_t w = ::write(fd, polls.data(), polls.size());
    (void)w;  // a full line takes what it can
    dropped = sensor.child().WaitForErr("the reply is dropped", Millis(20));
  }
  EXPECT_TRUE(dropped);
  sensor.child().Signal(SIGTERM);
  const Outcome s = sensor.child().Wait(EndLimit());
  ::close(fd);
  EXPECT_FALSE(s.overran);
  EXPECT_EQ(s.exit_code, 0) << s.err.substr(s.err.size() > 2000 ? s.err.size() - 2000 : 0);
  EXPECT_NE(s.err.find("bytes not taken by the far end in time; the host reads nothing"), std::string::npos);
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
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const Line& l : Lines(o.out)) EXPECT_EQ(l.Str("result"), "ok") << "the refused host disturbed none";
  EXPECT_EQ(RunHost(sensor.path(), {"--count", "1"}).exit_code, 0);
}

// On a shared bus another device's frame, or noise and a damaged frame, may
// come before the right reply: host-sim keeps listening and reads it.
TEST(Bus, RightReplyAfterAnotherDevicesFrameIsRead) {
  const std::string other = host::Reading(0x2002, 0, 1999);
  // Frames of another device without a reading, whatever their response
  // code: a battery unit's (CID1 46, CID2 42), and an answer with code 42.
  const std::string battery = "~20024642E00202FD33\r";
  const std::string code42 = "~2002004200000FD86\r";
  const std::string right = host::Reading(0x2001, 0, 2004);
  std::string damaged = host::Reading(0x2001, 0, 3000);
  damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // with a pause between them
  };
  const std::vector<Case> cases = {
      {"one write", {other + right}},
      {"two writes", {other, right}},
      {"noise, a damaged frame, the reply", {std::string("\xFF\x00\x55", 3) + damaged, right}},
      {"the reply in pieces after another's", {other + right.substr(0, 5), right.substr(5, 10), right.substr(15)}},
      // The driver takes CR and one more byte as a frame's end, and drops
      // that byte: here it is the right reply's start character.
      {"another's frame and the reply's start character", {other + "~", right.substr(1)}},
      {"a battery unit's frame, then the reply, in one write", {battery + right}},
      {"a battery unit's frame, then the reply in pieces", {battery.substr(0, 7), battery.substr(7) + right.substr(0, 9),
                                                            right.substr(9)}},
      {"another's response code 42, then the reply", {code42, right}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePty line;
    ASSERT_TRUE(line.ok());
    Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "2", "--interval", "0",
                                                 "--timeout", "6000"})));
    EXPECT_EQ(line.Serve(2,
                         [&](int) {
                           for (std::size_t i = 0; i < c.writes.size(); ++i) {
                             if (i > 0) Pause(Millis(30));
                             line.Send(c.writes[i]);
                           }
                         }),
              2);
    const Outcome o = host.Wait(kRunLimit);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    for (const Line& l : lines) {
      EXPECT_EQ(l.Str("result"), "ok") << l.raw;
      EXPECT_EQ(l.Num("temperature"), 20.04) << l.raw;
    }
  }
}

// A second, late copy of a reply arrives after the cycle ended: the guard
// time before the next poll drops it, and the next cycle reports its own
// reply. At 50 baud the guard is 3.5 characters of 200 ms, wide enough for
// the late copy on a loaded machine.
TEST(Bus, LateReplyIsNotCreditedToTheNextCycle) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "3", "--interval", "0", "--baud",
                                               "50", "--timeout", "6000", "--trace"})));
  const std::string late = host::Reading(0x2001, 0, 2053);
  EXPECT_EQ(line.Serve(3,
                       [&](int k) {
                         line.Send(host::Reading(0x2001, 0, k == 0 ? 2000 : k == 1 ? 2100 : 2004));
                         if (k == 1) {
                           Pause(Millis(20));
                           line.Send(late);
                         }
                       }),
            3);
  const Outcome o = host.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Num("temperature"), 20.0);
  EXPECT_EQ(lines[1].Num("temperature"), 21.0);
  EXPECT_EQ(lines[2].Num("temperature"), 20.04) << "poll 3's own reply";
  EXPECT_NE(o.err.find("0x2001 << dropped before the poll: ~20010002600A0000000805"), std::string::npos) << o.err;
}

// An adapter's echo of the poll, then the reply, with each of the two
// timings pinned: what one read returns decides. The echo with at most one
// more byte (the driver drops a byte after the CR) is accepted as a reply
// without a temperature: the point keeps its starting value, none, and the
// alarms stay not yet evaluated; with more of the reply it is rejected as
// one frame, and the reply is read after the restart at its start character.
TEST(Bus, EchoedPollReadAloneOrWithTheReply) {
  const std::string echo = "~20010002800800000000FC2B\r";  // the poll of 0x2001
  struct Case {
    std::size_t with_echo;  // characters of the reply in the echo's write
    double temperature;  // NAN: null, none read
    double lower;  // the lower alarm, evaluated at the temperature; NAN: null, not yet evaluated
    bool rejected;
  } cases[] = {{0, NAN, NAN, false}, {1, NAN, NAN, false}, {2, 24.5, 0, true}, {20, 24.5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with_echo) + " characters of the reply with the echo");
    DevicePty line;
    ASSERT_TRUE(line.ok());
    Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "1", "--timeout", "6000"})));
    EXPECT_EQ(line.Serve(1,
                         [&](int) {
                           line.Send(echo + kWorkedReply.substr(0, c.with_echo));
                           Pause(Millis(30));
                           line.Send(kWorkedReply.substr(c.with_echo));
                         }),
              1);
    const Outcome o = host.Wait(kRunLimit);
    // 1: the cycle brought no reading.
    EXPECT_EQ(o.exit_code, std::isnan(c.temperature) ? 1 : 0) << o.err;
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].Str("result"), "ok");
    ExpectValue(lines[0], "temperature", c.temperature);
    EXPECT_EQ(lines[0].Num("status"), 0.0) << lines[0].raw;
    ExpectValue(lines[0], "lower", c.lower);
    EXPECT_EQ(o.err.find("RCV Data:Useless_Data") != std::string::npos, c.rejected) << o.err;
  }
}

// A cycle cut short by Ctrl-C has no verdict and is not published.
TEST(Stop, CycleCutShortIsNotPublished) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "5", "--timeout", "60000"})));
  ASSERT_FALSE(line.Request(kStartLimit).empty());
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find("0 cycles, 0 polls"), std::string::npos) << o.err;
}

// The line's settings as host-sim found them are back when it ends, however
// it ends: a terminal used as the port is not left raw.
TEST(Termios, RestoredAtExit) {
  struct Case {
    const char* name;
    int signal;  // 0: the run ends after --count
  };
  for (const Case& c : {Case{"after --count", 0}, Case{"after SIGINT", SIGINT}, Case{"after SIGTERM", SIGTERM}}) {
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
    EXPECT_EQ(line.Serve(2, [&](int) { line.Send(kWorkedReply); }), 2);
    termios during{};
    ASSERT_EQ(::tcgetattr(line.slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";
    if (c.signal != 0) host.Signal(c.signal);
    const Outcome o = host.Wait(EndLimit());
    EXPECT_FALSE(o.overran);
    termios after{};
    ASSERT_EQ(::tcgetattr(line.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B19200));
  }
}

// ---------------------------------------------------------------------------
// sensor-sim on its own.

// A sensor answers only a sound poll for one of its addresses.
TEST(SensorSim, AnswersOnlySoundPollsForItsAddresses) {
  struct Request {
    std::string bytes;
    bool answered;
    const char* reason;  // in the sensor's line for an ignored request
  };
  const std::vector<Request> requests = {
      {"~20010002800800000000FC2B\r", true, nullptr},
      {"~20010002800800000000fc2b\r", true, nullptr},  // checksum in lower case
      {"~20020002800800000000FC2A\r", false, "address word 0x2002 is not one of ours"},
      {"~20010042800800000000FC27\r", false, "CID1 00 CID2 42 is not the poll"},
      {"~20010002800800000000FC2C\r", false, "CHKSUM FC2C, expected FC2B"},
      {"~20010002800800000000Fc2B\r", false, "CHKSUM Fc2B, expected FC2B"},
      {"~20010002900800000000FC2A\r", false, "LCHKSUM 9, expected 8"},
      {"~20010002800A00000000FC22\r", false, "LENID 10, but INFO has 8 characters"},
      {"~2001000280\r", false, "10 characters between SOI and EOI"},
      {"~2001000G800800000000FC16\r", false, "not a hexadecimal digit"},
      {"xyz", false, "ignored 3 bytes outside a frame"},
      {"~20010002800800000000FC2B\r", true, nullptr},
  };
  Sensor sensor({"--address", "0x2001", "--address", "0x0001"});
  ASSERT_FALSE(sensor.path().empty());
  const int fd = ::open(sensor.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  std::string all;
  std::string expected;
  for (const Request& r : requests) {
    all += r.bytes;
    if (r.answered) expected += kWorkedReply;
  }
  ASSERT_EQ(::write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  EXPECT_EQ(got, expected);
  const Outcome s = sensor.Stop();
  EXPECT_EQ(s.exit_code, 0);
  std::size_t at = 0;
  for (const Request& r : requests) {
    if (r.reason == nullptr) continue;
    SCOPED_TRACE(r.reason);
    const std::size_t found = s.err.find(r.reason, at);
    EXPECT_NE(found, std::string::npos) << s.err;
    if (found != std::string::npos) at = found;
  }
}

// --link makes a symbolic link and removes it at exit; it replaces an old
// link but never a file that is not one.
TEST(SensorSim, LinkIsMadeReplacedAndRemovedButNeverClobbersAFile) {
  e2e::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string link = dir.path() + "/tty";
  {
    SCOPED_TRACE("a stale link is replaced, and removed at exit");
    ASSERT_EQ(::symlink("/nonexistent/pts", link.c_str()), 0);
    Sensor sensor({"--link", link});
    ASSERT_FALSE(sensor.path().empty());
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sensor.path(), target);
    const Outcome s = sensor.Stop();
    EXPECT_EQ(s.exit_code, 0) << s.err;
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived sensor-sim";
  }
  {
    SCOPED_TRACE("a regular file stays as it is");
    { std::ofstream(link) << "keep me"; }
    const Outcome s = e2e::Run(Command(T0225_SENSOR_SIM, {"--link", link}), kRunLimit);
    EXPECT_EQ(s.exit_code, 2);
    EXPECT_NE(s.err.find("refusing to replace " + link), std::string::npos) << s.err;
    std::ifstream in(link);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
  }
}

// After --count replies the sensor ends and its terminal hangs up: the host
// notices the lost line at once and ends with exit 3.
TEST(SensorSim, ExitsAfterCountReplies) {
  Sensor sensor({"-c", "2"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "3", "--interval", "0", "--wait-tick", "50"});
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Str("result"), "ok");
  EXPECT_EQ(lines[1].Str("result"), "ok");
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("host-sim: line lost: " + sensor.path() + ": "), std::string::npos) << o.err;
  const Outcome s = sensor.child().Wait(kRunLimit);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_FALSE(s.overran);
}

// ---------------------------------------------------------------------------
// Command lines: a usage error is one line on standard error and exit 2; a
// failure at run time (the driver, the port, the chart file) one line and
// exit 3, before any cycle.

TEST(Usage, BadInputIsOneLineAndExitTwoOrThree) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const std::string no_dir = "/nonexistent/run.svg";
  const std::vector<Case> cases = {
      {T0225_HOST_SIM, {"--address", "zz"}, 2, "--address: 'zz' is not an address word in hex, 0 to FFFF"},
      {T0225_HOST_SIM, {"--address", "0x1FFFFF"}, 2, "--address: '0x1FFFFF' is not an address word"},
      {T0225_HOST_SIM, {"-a", "-5"}, 2, "--address: '-5' is not an address word"},
      {T0225_HOST_SIM, {"--address", "10000"}, 2, "--address: '10000' is not an address word"},
      {T0225_HOST_SIM, {"--address", "\xC3\xA9\x01"}, 2, "--address: '\\xC3\\xA9\\x01' is not"},
      {T0225_HOST_SIM, {"--limit", "3=1"}, 2, "--limit: '3=1' is not P=V"},
      {T0225_HOST_SIM, {"--hysteresis", "0=warm"}, 2, "--hysteresis: '0=warm' is not P=V"},
      {T0225_HOST_SIM, {"--limit", "upper_a=0x10"}, 2, "--limit: 'upper_a=0x10' is not P=V"},
      {T0225_HOST_SIM, {"--disable", "4"}, 2, "--disable: '4' is not a point"},
      {T0225_HOST_SIM, {"--format", "xml"}, 2, "--format: 'xml'"},
      {T0225_HOST_SIM, {"--wait-tick", "0"}, 2, "--wait-tick: '0'"},
      {T0225_HOST_SIM, {"--timeout", "5"}, 2, "--timeout: '5' is not 6 to 360000 ms"},
      {T0225_HOST_SIM, {"--timeout", "600", "--wait-tick", "100"}, 2, "--timeout and --wait-tick"},
      {T0225_HOST_SIM, {"--interval", "-1"}, 2, "--interval: '-1'"},
      {T0225_HOST_SIM, {"--count", "0x10"}, 2, "--count: '0x10' is not a count"},
      {T0225_HOST_SIM, {"--device-no", "99999999999"}, 2, "--device-no: '99999999999'"},
      {T0225_HOST_SIM, {"--baud", "12345"}, 2, "--baud: '12345'"},
      {T0225_HOST_SIM, {"--parity", "mark"}, 2, "--parity: 'mark'"},
      {T0225_HOST_SIM, {"--frobnicate"}, 2, "frobnicate"},
      {T0225_HOST_SIM, {"--port", ""}, 2, "--port: an empty path"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--simulate"}, 2, "exclude each other"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--fault", "drop=1"}, 2, "need --simulate"},
      {T0225_HOST_SIM, {"--reconnect"}, 2, "--reconnect needs --port"},
      {T0225_HOST_SIM, {"--driver", "/nonexistent/libtemperature0225.so"}, 3, "cannot load the driver"},
      {T0225_HOST_SIM, {"--driver", T0225_NO_ENTRY_POINTS}, 3, "no symbol CMDSend_0225"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/nonexistent/tty"}, 3,
       "/nonexistent/tty: No such file or directory"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/dev/null"}, 3, "/dev/null: not a terminal"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/dev/null", "--svg", no_dir}, 3,
       "--svg: cannot write /nonexistent/run.svg: No such file or directory"},
      {T0225_SENSOR_SIM, {"--fault", "melt=1"}, 2, "--fault: 'melt=1'"},
      {T0225_SENSOR_SIM, {"--fault", "drop=2"}, 2, "--fault: 'drop=2'"},
      {T0225_SENSOR_SIM, {"--temperature", "-1"}, 2, "--temperature: '-1'"},
      {T0225_SENSOR_SIM, {"--temperature", "0x10"}, 2, "--temperature: '0x10'"},
      {T0225_SENSOR_SIM, {"--profile", "1:2"}, 2, "--profile: '1:2'"},
      {T0225_SENSOR_SIM, {"--address", "0x10000"}, 2, "--address: '0x10000'"},
      {T0225_SENSOR_SIM, {"--status", "0x01"}, 2, "--status: '0x01' is not 0 to 255"},
      {T0225_SENSOR_SIM, {"--baud", "7"}, 2, "--baud: '7'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = e2e::Run(Command(c.program, c.args), kRunLimit);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// The port's group named where the user may not open it: a pty slave is
// the group tty's, and host-sim runs as a user outside it.
TEST(Usage, PermissionDeniedNamesThePortsGroup) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  int run_as = -1;
  if (::geteuid() == 0) {
    run_as = 65534;  // nobody: the directories of a build are world-readable
  } else {
    ASSERT_EQ(::chmod(sensor.path().c_str(), 0), 0);  // our own pty, closed to us
  }
  struct stat st {};
  ASSERT_EQ(::stat(sensor.path().c_str(), &st), 0);
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--count", "1"})), {}, run_as);
  const Outcome o = host.Wait(kRunLimit);
  if (o.exit_code == 126) GTEST_SKIP() << "cannot run as another user here: " << o.err;
  if (o.err.find("cannot load the driver") != std::string::npos) {
    GTEST_SKIP() << "the build tree is not readable for another user: " << o.err;
  }
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find(sensor.path() + ": Permission denied; the port belongs to the group "), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("sudo usermod -aG "), std::string::npos) << o.err;
}

TEST(Usage, HelpNamesTheOptionsTypesAndExitCodes) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> programs = {
      {T0225_HOST_SIM,
       {"--discard-echo", "--wait-tick MS", "--timeout MS", "--limit P=V", "--svg FILE", "--simulate", "-f,--format",
        "-p,--port PATH", "-a,--address ADDR", "-b,--baud BAUD", "-c,--count N", "-i,--interval S", "--reconnect",
        "-V,--version", "Numbers: addresses in hexadecimal", "Exit codes: 0", "3 run-time failure"}},
      {T0225_SENSOR_SIM,
       {"--fault KIND=P", "--profile", "--link PATH", "-b,--baud BAUD", "-c,--count N", "-a,--address ADDR",
        "-V,--version", "Numbers: addresses in hexadecimal", "Exit codes: 0", "3 run-time failure"}},
      {T0225_FRAME_TOOL, {"decode", "encode", "poll", "-V,--version", "Exit codes: 0", "1 a check failed"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.first);
    const Outcome o = e2e::Run(Command(p.first, {"--help"}), kRunLimit);
    EXPECT_EQ(o.exit_code, 0);
    for (const char* option : p.second) EXPECT_NE(o.out.find(option), std::string::npos) << option << "\n" << o.out;
    EXPECT_EQ(o.out.find("TEXT"), std::string::npos) << "every value has its type: " << o.out;
  }
}

TEST(Usage, VersionNamesToolVersionAndTarget) {
  for (const char* program : {T0225_HOST_SIM, T0225_SENSOR_SIM, T0225_FRAME_TOOL}) {
    for (const char* flag : {"--version", "-V"}) {
      SCOPED_TRACE(std::string(program) + " " + flag);
      const Outcome o = e2e::Run(Command(program, {flag}), kRunLimit);
      EXPECT_EQ(o.exit_code, 0) << o.err;
      const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
      EXPECT_EQ(o.out, name + " " + T0225_VERSION + " " + T0225_TARGET + "\n");
    }
  }
}

}  // namespace
