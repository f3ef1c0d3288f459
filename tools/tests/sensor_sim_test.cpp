// SPDX-License-Identifier: MIT
// sensor-sim on its own: what it answers and ignores, its link, its count.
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
#include <vector>

#include "e2e_fixture.h"
#include "host_fixture.h"

namespace {

using namespace e2e;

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
      {"xyz", false, "ignored 3 bytes outside a frame: xyz"},
      {"~20010002800800000000FC2B\r", true, nullptr},
      {"!", false, "ignored 1 byte outside a frame: !"},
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
    // A run-time failure: the command line is sound, the file in the way
    // is not the link's to replace.
    const Outcome s = e2e::Run(Command(T0225_SENSOR_SIM, {"--link", link}), kRunLimit);
    EXPECT_EQ(s.exit_code, 3);
    EXPECT_NE(s.err.find("sensor-sim: --link refusing to replace " + link), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("see --help"), std::string::npos) << s.err;
    std::ifstream in(link);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
  }
  {
    SCOPED_TRACE("a directory that is not there");
    const Outcome s = e2e::Run(Command(T0225_SENSOR_SIM, {"--link", "/nonexistent/dir/x"}), kRunLimit);
    EXPECT_EQ(s.exit_code, 3);
    EXPECT_EQ(s.err, "sensor-sim: --link /nonexistent/dir/x: No such file or directory\n");
  }
}

// A host at other line settings than the sensor's (8N1 at 9600) has its
// polls received as the sensor's UART would receive them, and its replies
// as a UART at its own settings would: host is its options, first_ok
// whether the first cycle is read, says what sensor-sim tells. A poll the
// sensor cannot read goes unanswered: the first cycle is then a timeout.
void ExpectWhatAUartReceives(const std::vector<std::string>& host_options, bool first_ok, const char* says) {
  Sensor sensor({"--baud", "9600"});
  ASSERT_FALSE(sensor.path().empty());
  std::vector<std::string> host = {"--count", "3", "--interval", "0", "--wait-tick", "100"};
  host.insert(host.end(), host_options.begin(), host_options.end());
  const Outcome o = RunHost(sensor.path(), host);
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.err;
  EXPECT_EQ(lines[0].Str("result"), first_ok ? "ok" : "timeout") << lines[0].raw;
  EXPECT_EQ(o.exit_code, first_ok ? 0 : 1) << o.err;
  // Once the driver's settings stand, every reply is read.
  EXPECT_EQ(lines[2].Str("result"), "ok") << lines[2].raw;
  if (!first_ok) {
    EXPECT_NE(o.err.find("line set to 9600 8N1 from the driver's settings"), std::string::npos) << o.err;
  }
  const Outcome s = sensor.Stop();
  EXPECT_NE(s.err.find(says), std::string::npos) << s.err;
}

// At a wrong baud rate the sensor hears the poll as noise and does not
// answer: the first cycle is a timeout, which has the driver set the line
// to 9600 8N1, and from there every poll is answered.
TEST(SensorSim, HostAtAWrongBaudRateReceivesWhatAUartWould) {
  ExpectWhatAUartReceives(
      {"--baud", "19200"}, false,
      "sensor-sim: the host's side is at 19200 8N1, the sensor at 9600 8N1: requests reach "
      "the sensor as a UART at 9600 8N1 receives them, and replies the host as one at "
      "19200 8N1 does");
}

// Parity where the sensor reads none: its UART takes the parity bit for a
// stop bit, or for the eighth data bit of 7E1, and the poll is garbled
// either way: no answer until the driver's settings stand.
TEST(SensorSim, HostAtAnotherFrameReceivesWhatAUartWould) {
  bool takes_parity = false;
  {
    DevicePty pty;
    ASSERT_TRUE(pty.ok());
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    t.c_cflag |= PARENB;
    takes_parity = ::tcsetattr(pty.slave(), TCSANOW, &t) == 0;
  }
  if (!takes_parity) {
    GTEST_SKIP() << "this kernel's pseudo-terminals refuse PARENB (tcsetattr: EINVAL), so a host cannot "
                    "set parity on one; the frame is covered by the Uart table";
  }
  ExpectWhatAUartReceives({"--parity", "even"}, false,
                          "the host's side is at 9600 8E1, the sensor at 9600 8N1");
  ExpectWhatAUartReceives({"--data-bits", "7", "--parity", "even"}, false, "the host's side is at 9600 7E1");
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

// What the command line refuses before a pty is opened (exit 2) and what
// it takes (a --link that cannot be made is then the run-time failure,
// exit 3): --split-pause from 0 to 10000 ms, and with --replay none of the
// options that shape the sensor's own replies.
TEST(SensorSim, SplitPauseRangeAndOptionsReplayRefuses) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const std::string no_link = "/nonexistent/dir/x";
  const Case cases[] = {
      {{"--split-pause", "0", "--link", no_link}, 3, "--link /nonexistent/dir/x"},
      {{"--split-pause", "10000", "--link", no_link}, 3, "--link /nonexistent/dir/x"},
      {{"--split-pause", "10001"}, 2, "--split-pause: '10001' is not 0 to 10000 ms"},
      {{"--split-pause", "-1"}, 2, "--split-pause: '-1' is not 0 to 10000 ms"},
      {{"--replay", "x.cap", "--temperature", "20"}, 2, "--temperature does not apply"},
      {{"--replay", "x.cap", "--profile", "20:30:1"}, 2, "--profile does not apply"},
      {{"--replay", "x.cap", "--status", "1"}, 2, "--status does not apply"},
      {{"--replay", "x.cap", "--fault", "drop=1"}, 2, "--fault does not apply"},
      {{"--replay", "x.cap", "--seed", "3"}, 2, "--seed does not apply"},
      {{"--replay", "x.cap", "--split-pause", "20"}, 2, "--split-pause does not apply"},
      {{"--replay", "/nonexistent/x.cap", "--address", "1", "--baud", "9600", "--verbose"},
       3,
       "/nonexistent/x.cap"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const Outcome o = e2e::Run(Command(T0225_SENSOR_SIM, c.args), kRunLimit);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// The test as the host on sensor-sim's terminal: raw at a baud rate, a
// poll written, and exactly n bytes read back (fewer when the limit ends).
class HostEnd {
 public:
  explicit HostEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~HostEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostEnd(const HostEnd&) = delete;
  HostEnd& operator=(const HostEnd&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Set(speed_t speed) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0 &&
           ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  std::string Exchange(const std::string& request, std::size_t n, Millis limit = kStartLimit) {
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      return "write failed";
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t k = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (k > 0) got.append(buf, static_cast<std::size_t>(k));
    }
    return got;
  }

 private:
  int fd_;
};

const std::string kWorkedPoll = "~20010002800800000000FC2B\r";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The host's side read at every request: at 19200 the poll reaches the
// sensor at 9600 8N1 as its UART receives it, 13 bytes of noise for 26,
// and is not answered, which is told once while the host stays there; back
// at 9600 the next poll is answered whole (a late answer to the first would
// come ahead of it), and that is told once too. With the echo fault the
// same: the adapter's echo is part of a reply, and none is given.
TEST(SensorSim, RequestsFollowTheHostsSettingsRequestByRequest) {
  const std::string noise =
      "sensor-sim: ignored 13 bytes outside a frame: OJ\\x00H\\x0C\\x88\\x08\\x08\\x08\\x08\\x00\\x8A\\xFE\n";
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "with the echo" : "without");
    std::vector<std::string> args = {"--baud", "9600"};
    if (echo) args.insert(args.end(), {"--fault", "echo=1"});
    Sensor sensor(args);
    ASSERT_FALSE(sensor.path().empty());
    HostEnd host(sensor.path());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Set(B19200));
    EXPECT_EQ(host.Exchange(kWorkedPoll, 0), "");
    ASSERT_TRUE(sensor.child().WaitForErr(noise, kStartLimit));
    EXPECT_EQ(host.Exchange(kWorkedPoll, 0), "");
    ASSERT_TRUE(sensor.child().WaitForErr(noise + noise, kStartLimit));
    ASSERT_TRUE(host.Set(B9600));
    const std::string before = echo ? kWorkedPoll : std::string();
    EXPECT_EQ(host.Exchange(kWorkedPoll, before.size() + kWorkedReply.size()), before + kWorkedReply);
    const Outcome s = sensor.Stop();
    EXPECT_EQ(Count(s.err,
                    "sensor-sim: the host's side is at 19200 8N1, the sensor at 9600 8N1: requests reach "
                    "the sensor as a UART at 9600 8N1 receives them, and replies the host as one at 19200 "
                    "8N1 does\n"),
              1u)
        << s.err;
    EXPECT_EQ(Count(s.err,
                    "sensor-sim: the host's side is at 9600 8N1 now, as the sensor: requests and replies "
                    "pass whole\n"),
              1u)
        << s.err;
    EXPECT_EQ(Count(s.err, "sensor-sim: ignored"), 2u) << s.err;
  }
}

// Unpaced (no --baud) the sensor takes the host's speed: a host at 19200
// gets the reply whole, and nothing is said of it.
TEST(SensorSim, UnpacedSensorTakesTheHostsSpeed) {
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  HostEnd host(sensor.path());
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.Set(B19200));
  EXPECT_EQ(host.Exchange(kWorkedPoll, kWorkedReply.size()), kWorkedReply);
  const Outcome s = sensor.Stop();
  EXPECT_EQ(s.err.find("host's side"), std::string::npos) << s.err;
}

// --replay answers each poll for the capture's addresses with the
// capture's next reply, none where it had none, and nothing once they are
// all given; --address answers other addresses with them instead; --count
// counts the replies given, the silent ones too.
TEST(SensorSim, ReplayAnswersPollByPollFromTheCapture) {
  e2e::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string capture = dir.path() + "/run.cap";
  {
    std::ofstream out(capture);
    out << "# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n"
        << "0.000100 tx ~20010002800800000000FC2B\\r\n"
        << "0.000900 rx ~20010002600A0000000992FBB0\\r\n"
        << "0.400000 tx ~00050002800800000000FC29\\r\n"
        << "0.800000 tx ~00050002800800000000FC29\\r\n";
  }
  const std::string p5 = "~00050002800800000000FC29\r", p7 = "~00070002800800000000FC27\r";
  {
    SCOPED_TRACE("the capture's addresses");
    Sensor sensor({"--replay", capture});
    ASSERT_FALSE(sensor.path().empty());
    HostEnd host(sensor.path());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Set(B9600));
    EXPECT_EQ(host.Exchange(kWorkedPoll, kWorkedReply.size()), kWorkedReply);
    EXPECT_EQ(host.Exchange(p5 + p5 + kWorkedPoll + p7, 1, Millis(300)), "");
    const Outcome s = sensor.Stop();
    EXPECT_NE(s.err.find("sensor-sim: replaying " + capture + ": 3 polls, 2 of them unanswered\n"),
              std::string::npos)
        << s.err;
    EXPECT_NE(
        s.err.find(
            "sensor-sim: ignored ~20010002800800000000FC2B\\r: the capture's 3 replies are all given\n"),
        std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find("address word 0x0007 is not one of ours"), std::string::npos) << s.err;
  }
  {
    SCOPED_TRACE("--address and --count");
    Sensor sensor({"--replay", capture, "--address", "7", "--count", "2"});
    ASSERT_FALSE(sensor.path().empty());
    HostEnd host(sensor.path());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Set(B9600));
    EXPECT_EQ(host.Exchange(kWorkedPoll + p7, kWorkedReply.size()), kWorkedReply);
    EXPECT_EQ(host.Exchange(p7, 1, Millis(300)), "");
    // It ends on its own after the second reply, the silent one: not at
    // the signal that ends an overrun wait.
    const Outcome s = sensor.child().Wait(Millis(10000));
    EXPECT_FALSE(s.overran);
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_NE(s.err.find("address word 0x2001 is not one of ours"), std::string::npos) << s.err;
  }
}

}  // namespace
