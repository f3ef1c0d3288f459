// host-sim against sensor-sim on pseudo-terminals, end to end: the driver
// library loaded by name, real termios, real bytes, faults injected on the
// device side with a fixed seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// One jsonl line, flat: numbers and strings by key.
struct Line {
  std::map<std::string, std::string> text;
  std::map<std::string, double> num;
  std::string raw;
  std::string Str(const std::string& k) const { return text.count(k) ? text.at(k) : "<missing " + k + ">"; }
  double Num(const std::string& k) const { return num.count(k) ? num.at(k) : NAN; }
};

bool ParseLine(const std::string& s, Line* out) {
  out->raw = s;
  std::size_t i = 0;
  auto expect = [&](char c) { return i < s.size() && s[i++] == c; };
  if (!expect('{')) return false;
  while (i < s.size() && s[i] != '}') {
    if (!expect('"')) return false;
    const std::size_t k_end = s.find('"', i);
    if (k_end == std::string::npos) return false;
    const std::string key = s.substr(i, k_end - i);
    i = k_end + 1;
    if (!expect(':')) return false;
    if (s[i] == '"') {
      const std::size_t v_end = s.find('"', i + 1);
      if (v_end == std::string::npos) return false;
      out->text[key] = s.substr(i + 1, v_end - i - 1);
      i = v_end + 1;
    } else {
      char* end = nullptr;
      out->num[key] = std::strtod(s.c_str() + i, &end);
      if (end == s.c_str() + i) return false;
      i = static_cast<std::size_t>(end - s.c_str());
    }
    if (i < s.size() && s[i] == ',') ++i;
  }
  return expect('}') && i == s.size();
}

std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) {
    Line l;
    EXPECT_TRUE(ParseLine(s, &l)) << "not a flat JSON object: " << s;
    EXPECT_EQ(l.text.size() + l.num.size(), 10u) << "keys of " << s;
    lines.push_back(l);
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

struct FaultCase {
  const char* name;
  std::vector<std::string> sensor;
  std::vector<std::string> host;
  const char* result;
  double temperature;  // point 3 after the cycle
  double alarms[3];    // points 0 to 2 after the cycle: -1 never evaluated
  const char* stderr_has;
};

TEST(HostAgainstSensor, EveryFaultKind) {
  const std::vector<FaultCase> cases = {
      {"no fault", {}, {}, "ok", 24.5, {0, 0, 0}, "ok 3, bad 0, incomplete 0, timeout 0"},
      {"drop", {"--fault", "drop=1"}, {}, "timeout", 0.0, {-1, -1, -1}, "TIME_OUT-_KP_T640_-1-6"},
      {"corrupt", {"--fault", "corrupt=1"}, {}, "bad", 0.0, {-1, -1, -1}, " TYPE:0x52  RCV Data:Useless_Data"},
      {"lowercase", {"--fault", "lowercase=1"}, {}, "ok", 24.5, {0, 0, 0}, "ok 3"},
      {"crlf", {"--fault", "crlf=1"}, {}, "ok", 24.5, {0, 0, 0}, "ok 3"},
      // The pause spans wait ticks, fewer than the six of a timeout.
      {"split", {"--fault", "split=1", "--split-pause", "120"}, {"--wait-tick", "50"}, "ok", 24.5, {0, 0, 0}, "ok 3"},
      {"wrong-address", {"--fault", "wrong-address=1"}, {}, "bad", 0.0, {-1, -1, -1}, "bad 3"},
      {"garbage", {"--fault", "garbage=1"}, {}, "bad", 0.0, {-1, -1, -1}, "bad 3"},
      {"echo, discarded", {"--fault", "echo=1"}, {"--discard-echo"}, "ok", 24.5, {0, 0, 0}, "ok 3"},
      // Without --discard-echo the poll itself reads as a reply: its four
      // INFO bytes give status 0 and no temperature, so the point keeps its
      // starting value, 0, the alarms are evaluated at it (below the lower
      // limit of 10), and the real reply behind the echo is never read.
      {"echo, kept", {"--fault", "echo=1", "--baud", "9600"}, {"--count", "1"}, "ok", 0.0, {0, 0, 1}, "ok 1"},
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
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_FALSE(o.overran);
    const std::vector<Line> lines = Lines(o.out);
    EXPECT_FALSE(lines.empty());
    long cycle = 0;
    for (const Line& l : lines) {
      SCOPED_TRACE(l.raw);
      EXPECT_EQ(l.Num("cycle"), static_cast<double>(++cycle));
      EXPECT_EQ(l.Num("address"), 0x2001);
      EXPECT_EQ(l.Str("result"), c.result);
      EXPECT_EQ(l.Num("temperature"), c.temperature);
      EXPECT_EQ(l.Num("status"), 0.0);
      EXPECT_EQ(l.Num("upper_a"), c.alarms[0]);
      EXPECT_EQ(l.Num("upper_b"), c.alarms[1]);
      EXPECT_EQ(l.Num("lower"), c.alarms[2]);
      EXPECT_GT(l.Num("ms"), 0.0);
    }
    EXPECT_NE(o.err.find(c.stderr_has), std::string::npos) << o.err;
    const Outcome s = sensor.Stop();
    EXPECT_EQ(s.exit_code, 0) << s.err;
  }
}

// Result codes by name, for the cases below.
TEST(HostAgainstSensor, ResultCodesMatchTheirNames) {
  Sensor sensor({"--fault", "drop=0.5", "--fault", "corrupt=0.3", "--seed", "11"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "12", "--interval", "0", "--wait-tick", "50"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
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
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 10u);
  bool timed_out = false, recovered = false;
  double last_reading = 0;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.raw);
    if (l.Str("result") == "timeout") {
      timed_out = true;
      // A timeout leaves the last reading in place.
      EXPECT_EQ(l.Num("temperature"), last_reading);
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
// address has no device behind it and times out alone.
TEST(HostAgainstSensor, SeveralAddressesOnOneBus) {
  Sensor sensor({"--address", "0x2001", "--address", "5", "--address", "0x2101", "--profile", "20:30:1"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--address", "0x2001", "--address", "5", "--address", "0x2101",
                                            "--address", "0x3000", "--device-no", "11", "--count", "3",
                                            "--interval", "0", "--wait-tick", "50"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 12u);
  const double order[4] = {0x2001, 5, 0x2101, 0x3000};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    SCOPED_TRACE(l.raw);
    EXPECT_EQ(l.Num("cycle"), static_cast<double>(i / 4 + 1));
    EXPECT_EQ(l.Num("address"), order[i % 4]);
    if (i % 4 == 3) {
      EXPECT_EQ(l.Str("result"), "timeout");
      EXPECT_EQ(l.Num("temperature"), 0.0);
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
    EXPECT_EQ(l.Num("upper_b"), -1.0) << "a disabled point keeps the host's starting value";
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
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "cycle,address,result,code,temperature,status,upper_a,upper_b,lower,ms");
  EXPECT_EQ(csv.out.find("1,8193,ok,1,24.5,0,0,0,0,"), csv.out.find('\n') + 1) << csv.out;
  const Outcome table = RunHost(sensor.path(), {"--count", "1", "--format", "table"});
  EXPECT_NE(table.out.find("UPPER_A"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("0x2001  ok"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("24.50 C"), std::string::npos) << table.out;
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
  const Outcome o = host.Wait(kRunLimit);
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

TEST(SensorSim, ExitsAfterCountReplies) {
  Sensor sensor({"--count", "2"});
  ASSERT_FALSE(sensor.path().empty());
  const Outcome o = RunHost(sensor.path(), {"--count", "3", "--interval", "0", "--wait-tick", "50"});
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Str("result"), "ok");
  EXPECT_EQ(lines[1].Str("result"), "ok");
  EXPECT_EQ(lines[2].Str("result"), "timeout");
  const Outcome s = sensor.child().Wait(kRunLimit);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_FALSE(s.overran);
}

// ---------------------------------------------------------------------------
// Usage errors: one line on standard error, exit 2.

TEST(Usage, BadInputIsOneLineAndExitTwo) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {T0225_HOST_SIM, {"--address", "zz"}, "--address: 'zz' is not a number"},
      {T0225_HOST_SIM, {"--limit", "3=1"}, "--limit: '3=1' is not P=V"},
      {T0225_HOST_SIM, {"--hysteresis", "0=warm"}, "--hysteresis: '0=warm' is not P=V"},
      {T0225_HOST_SIM, {"--disable", "4"}, "--disable: '4' is not a point"},
      {T0225_HOST_SIM, {"--format", "xml"}, "--format: 'xml'"},
      {T0225_HOST_SIM, {"--wait-tick", "0"}, "--wait-tick: '0'"},
      {T0225_HOST_SIM, {"--interval", "-1"}, "--interval: '-1'"},
      {T0225_HOST_SIM, {"--baud", "12345"}, "--baud: '12345'"},
      {T0225_HOST_SIM, {"--parity", "mark"}, "--parity: 'mark'"},
      {T0225_HOST_SIM, {"--frobnicate"}, "frobnicate"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--simulate"}, "exclude each other"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--fault", "drop=1"}, "need --simulate"},
      {T0225_HOST_SIM, {"--driver", "/nonexistent/libtemperature0225.so"}, "cannot load the driver"},
      {T0225_HOST_SIM, {"--driver", T0225_NO_ENTRY_POINTS}, "no symbol CMDSend_0225"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/nonexistent/tty"}, "/nonexistent/tty"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/dev/null"}, "/dev/null: not a terminal"},
      {T0225_SENSOR_SIM, {"--fault", "melt=1"}, "--fault: 'melt=1'"},
      {T0225_SENSOR_SIM, {"--fault", "drop=2"}, "--fault: 'drop=2'"},
      {T0225_SENSOR_SIM, {"--temperature", "-1"}, "--temperature: '-1'"},
      {T0225_SENSOR_SIM, {"--profile", "1:2"}, "--profile: '1:2'"},
      {T0225_SENSOR_SIM, {"--address", "0x10000"}, "--address: '0x10000'"},
      {T0225_SENSOR_SIM, {"--baud", "7"}, "--baud: '7'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = e2e::Run(Command(c.program, c.args), kRunLimit);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

TEST(Usage, HelpNamesTheOptions) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> programs = {
      {T0225_HOST_SIM, {"--discard-echo", "--wait-tick", "--limit", "--svg", "--simulate", "--format"}},
      {T0225_SENSOR_SIM, {"--fault", "--profile", "--link", "--baud", "--count"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.first);
    const Outcome o = e2e::Run(Command(p.first, {"--help"}), kRunLimit);
    EXPECT_EQ(o.exit_code, 0);
    for (const char* option : p.second) EXPECT_NE(o.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
