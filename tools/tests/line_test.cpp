// SPDX-License-Identifier: MIT
// The line's own faults, host-sim on the other end: a far end that goes
// away, one that stops reading, other devices on the bus, a late reply, an
// echoing adapter. Where the test plays the device itself it holds a
// pseudo-terminal of its own (DevicePty).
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
    EXPECT_EQ(o.err.find("Input/output error\nhost-sim: 0x2001"), std::string::npos)
        << "one line, not one a cycle";
    EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos) << o.err;
    for (const Line& l : Lines(o.out)) EXPECT_EQ(l.Str("result"), "ok") << l.raw;
  }
}

// The emulator host-sim started itself ends: the same, with how it ended.
TEST(LostLine, EmulatorEndingEndsTheRun) {
#if !T0225_E2E_CHILD_PROGRAMS
  GTEST_SKIP() << "host-sim starts sensor-sim itself, which the emulated build cannot exec";
#endif
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--interval", "0",
                                                      "--sim-baud", "0", "--sim-arg=--count=2"}),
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
  ASSERT_TRUE(host.WaitForOut("\"result\":\"timeout\"", kStartLimit))
      << "cycles go on while the line is away";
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
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--interval", "0",
                                                               "--timeout", "6", "--baud", "115200"})),
                             Millis(240000));
  EXPECT_FALSE(o.overran) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_NE(o.err.find("bytes not taken by the far end in time"), std::string::npos);
  EXPECT_NE(
      o.err.find("host-sim: line lost: " + line.path() + ": the far end takes no bytes: 3 polls in a row"),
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
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--interval", "0", "--timeout", "6",
                                               "--baud", "115200"})));
  ASSERT_TRUE(host.WaitForErr("bytes not taken by the far end in time", Millis(240000)));
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("polls/s, cycle time mean"), std::string::npos);
}

// Ctrl-C while host-sim keeps the line quiet before its first poll, on a
// line that keeps talking (a byte every 10 ms, the guard at 300 baud some
// 117 ms, its limit a second after it began): no poll went out, so none is
// counted, cut short or otherwise, and the run ends 0.
TEST(StuckLine, InterruptInTheGuardCountsNoPoll) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--baud", "300"})));
  // host-sim has set the line raw: its guard comes next.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  termios t{};
  while (std::chrono::steady_clock::now() < deadline && ::tcgetattr(line.slave(), &t) == 0 &&
         (t.c_lflag & ICANON) != 0) {
    Pause(Millis(5));
  }
  ASSERT_EQ(t.c_lflag & ICANON, 0u) << "host-sim did not set the line up";
  for (int i = 0; i < 30; ++i) {
    line.Send("\x55");
    Pause(Millis(10));
  }
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("host-sim: 0 cycles, 0 polls in "), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("cut short"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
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

// On a shared bus another device's frame, or noise and a damaged frame, may
// come before the right reply: host-sim keeps listening and reads it.
TEST(Bus, RightReplyAfterAnotherDevicesFrameIsRead) {
  const std::string other = oracle::Reading(0x2002, 0, 1999);
  // Frames of another device without a reading, whatever their response
  // code: a battery unit's (CID1 46, CID2 42), and an answer with code 42.
  const std::string battery = "~20024642E00202FD33\r";
  const std::string code42 = "~2002004200000FD86\r";
  const std::string right = oracle::Reading(0x2001, 0, 2004);
  std::string damaged = oracle::Reading(0x2001, 0, 3000);
  damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // with a pause between them
  };
  const std::vector<Case> cases = {
      {"one write", {other + right}},
      {"two writes", {other, right}},
      {"noise, a damaged frame, the reply", {std::string("\xFF\x00\x55", 3) + damaged, right}},
      {"the reply in pieces after another's",
       {other + right.substr(0, 5), right.substr(5, 10), right.substr(15)}},
      // The driver takes CR and one more byte as a frame's end, and drops
      // that byte: here it is the right reply's start character.
      {"another's frame and the reply's start character", {other + "~", right.substr(1)}},
      {"a battery unit's frame, then the reply, in one write", {battery + right}},
      {"a battery unit's frame, then the reply in pieces",
       {battery.substr(0, 7), battery.substr(7) + right.substr(0, 9), right.substr(9)}},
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
  Child host(Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "3", "--interval", "0",
                                               "--baud", "50", "--timeout", "6000", "--trace"})));
  const std::string late = oracle::Reading(0x2001, 0, 2053);
  EXPECT_EQ(line.Serve(3,
                       [&](int k) {
                         line.Send(oracle::Reading(0x2001, 0, k == 0 ? 2000 : k == 1 ? 2100 : 2004));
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
  EXPECT_NE(o.err.find("0x2001 << dropped before the poll: ~20010002600A0000000805"), std::string::npos)
      << o.err;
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
    double temperature;     // this cycle's reading; NAN: null, none read
    double lower;  // the lower alarm, evaluated at the stored temperature; NAN: null, not yet evaluated
    bool rejected;
  } cases[] = {{0, NAN, NAN, false}, {1, NAN, NAN, false}, {2, 24.5, 0, true}, {20, 24.5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with_echo) + " characters of the reply with the echo");
    DevicePty line;
    ASSERT_TRUE(line.ok());
    Child host(
        Command(T0225_HOST_SIM, HostArgs({"--port", line.path(), "--count", "1", "--timeout", "6000"})));
    EXPECT_EQ(line.Serve(1,
                         [&](int) {
                           line.Send(echo + kWorkedReply.substr(0, c.with_echo));
                           Pause(Millis(30));
                           line.Send(kWorkedReply.substr(c.with_echo));
                         }),
              1);
    const Outcome o = host.Wait(kRunLimit);
    // The echo accepted alone brings no reading: exit 1.
    EXPECT_EQ(o.exit_code, std::isnan(c.temperature) ? 1 : 0) << o.err;
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].Str("result"), "ok");
    ExpectValue(lines[0], "temperature", c.temperature);
    ExpectValue(lines[0], "stored_temperature", c.temperature);
    EXPECT_EQ(lines[0].Num("status"), 0.0) << lines[0].raw;
    ExpectValue(lines[0], "lower", c.lower);
    EXPECT_EQ(o.err.find("RCV Data:Useless_Data") != std::string::npos, c.rejected) << o.err;
  }
}

}  // namespace
