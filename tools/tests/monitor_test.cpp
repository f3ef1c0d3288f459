// SPDX-License-Identifier: MIT
// frame-tool monitor end to end: a stream of polls and replies written with
// real timing into pseudo-terminals, on one line (RS-485) and split over two
// (a tap on each wire); the capture it records replayed; a host-sim run
// recorded, replayed and re-enacted with sensor-sim --replay; the pcap read
// back by tshark with the project's dissector.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "jsonl.h"
#include "process.h"
#include "tools/common/frame_view.h"
#include "tools/common/line.h"
#include "tools/common/text.h"
#include "tools/tests/http_client.h"

namespace {

using e2e::Child;
using e2e::Command;
using e2e::Millis;
using e2e::Outcome;
using Clock = std::chrono::steady_clock;

constexpr Millis kRunLimit{60000};
// Time differences on a loaded machine or under an emulator: the designed
// gaps are 40 to 450 ms.
constexpr double kSlackMs = 20;
constexpr int kWaitTickMs = 50;  // no reply after six: 300 ms

using Line = e2e::JsonLine;

std::vector<Line> Lines(const std::string& out) {
  const std::vector<Line> lines = e2e::ParseJsonLines(out);
  for (const Line& l : lines) EXPECT_EQ(l.keys(), 21u) << l.raw;
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the monitor says it watches: its ports are open, their
// settings applied and its stop signals caught.
bool Watching(Child& monitor) { return monitor.WaitForErr(": watching ", kRunLimit); }

// ---------------------------------------------------------------------------
// A designed stream: what the unit sends and what reaches it, each item
// written at once, after_ms after the one before.

struct Item {
  double after_ms;
  bool to_unit;  // written by a device (or noise), not by the unit
  std::string bytes;
};

// What the monitor shows for one frame or event, in order.
struct Expected {
  const char* kind;
  const char* address;      // nullptr: null
  const char* result;       // nullptr: null
  double response_ms;       // as designed (checked against the written times); negative: null
  const char* temperature;  // as printed; nullptr: null
  const char* verdict_has;  // nullptr: none (noise, no_reply)
};

std::string Corrupted(std::string frame) {
  char& digit = frame[frame.size() - 2];
  digit = digit == '0' ? '1' : '0';
  return frame;
}

const std::string kPoll1 = oracle::Poll(0x2001);
const std::string kPoll2 = oracle::Poll(0x2002);

const std::vector<Item> kStream = {
    {50, true, std::string("\xFF\x00\x55", 3)},
    {100, false, kPoll1},
    {60, true, oracle::Reading(0x2001, 0, 2137)},
    {100, false, kPoll1},
    {80, true, Corrupted(oracle::Reading(0x2001, 0, 2137))},
    {100, false, kPoll1},
    {50, true, oracle::Reading(0x2002, 0, 1999)},
    // The wait of the poll before has ended (300 ms): no poll is waiting.
    {400, true, oracle::Reading(0x2001, 0, 2222)},
    // Another command of the same framing, its LENGTH check wrong.
    {100, false, "~20014642F00201FD34\r"},
    {100, false, kPoll1},
    {450, false, kPoll2},
    {70, true, oracle::Reading(0x2002, 1, 0)},
    {100, false, kPoll1},
    {40, true, oracle::Reading(0x2001, 0, 1874) + "\n"},
};

const std::vector<Expected> kExpected = {
    {"noise", nullptr, nullptr, -1, nullptr, nullptr},
    {"poll", "0x2001", nullptr, -1, nullptr, "sound"},
    {"reply", "0x2001", "ok", 60, "21.37", "sound"},
    {"poll", "0x2001", nullptr, -1, nullptr, "sound"},
    {"reply", "0x2001", "bad", 80, nullptr, "CHKSUM"},
    {"poll", "0x2001", nullptr, -1, nullptr, "sound"},
    {"reply", "0x2002", "bad", 50, nullptr, "sound"},
    {"reply", "0x2001", "unsolicited", -1, nullptr, "sound"},
    {"other", "0x2001", nullptr, -1, nullptr, "LCHKSUM F, expected E"},
    {"poll", "0x2001", nullptr, -1, nullptr, "sound"},
    {"no_reply", "0x2001", "timeout", 6 * kWaitTickMs, nullptr, nullptr},
    {"poll", "0x2002", nullptr, -1, nullptr, "sound"},
    {"reply", "0x2002", "ok", 70, nullptr, "sound"},
    {"poll", "0x2001", nullptr, -1, nullptr, "sound"},
    {"reply", "0x2001", "ok", 40, "18.74", "sound"},
};

struct Watched {
  Outcome run;
  std::vector<Line> lines;
  std::vector<double> written_ms;  // when each item of kStream was written, since the first
};

// Writes kStream into one pty (both directions) or two (the unit's, then
// the devices'), watched by frame-tool monitor.
Watched Watch(bool tap, const std::vector<std::string>& extra) {
  tools::Pty ptys[2];
  Watched w;
  for (int i = 0; i < (tap ? 2 : 1); ++i) {
    const std::string err = tools::OpenPty(&ptys[i]);
    EXPECT_TRUE(err.empty()) << err;
  }
  std::vector<std::string> args = {
      "monitor", "--driver",  T0225_DRIVER, "--format", "jsonl", "--wait-tick", std::to_string(kWaitTickMs),
      "--port",  ptys[0].path};
  if (tap) args.insert(args.end(), {"--port", ptys[1].path});
  args.insert(args.end(), extra.begin(), extra.end());
  Child monitor(Command(T0225_FRAME_TOOL, args));
  EXPECT_TRUE(Watching(monitor));
  const auto start = Clock::now();
  auto due = start;
  for (const Item& item : kStream) {
    due +=
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(item.after_ms));
    std::this_thread::sleep_until(due);
    const int fd = ptys[tap && item.to_unit ? 1 : 0].master;
    // A loaded machine may write late: the times the monitor shows are
    // checked against when the bytes went out.
    w.written_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(::write(fd, item.bytes.data(), item.bytes.size()), static_cast<ssize_t>(item.bytes.size()));
  }
  std::this_thread::sleep_for(Millis(200));
  monitor.Signal(SIGINT);
  w.run = monitor.Wait(kRunLimit);
  for (tools::Pty& p : ptys) {
    // The monitor never wrote to the line: nothing came out at the far end.
    char buf[64];
    if (p.master >= 0) {
      EXPECT_LE(::read(p.master, buf, sizeof buf), 0) << "the monitor wrote to " << p.path;
    }
    if (p.master >= 0) ::close(p.master);
    if (p.slave >= 0) ::close(p.slave);
  }
  w.lines = Lines(w.run.out);
  return w;
}

// Every line against kExpected, and the gaps against kStream.
void CheckStream(const Watched& w, bool tap) {
  EXPECT_EQ(w.run.exit_code, 1) << "polls without an accepted reply\n" << w.run.err;
  EXPECT_FALSE(w.run.overran);
  ASSERT_EQ(w.lines.size(), kExpected.size()) << w.run.out;
  std::size_t item = 0;
  long last_frame = -1, last_poll = -1;  // items of kStream
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    const Line& l = w.lines[i];
    const Expected& x = kExpected[i];
    SCOPED_TRACE(l.raw);
    EXPECT_EQ(l.Str("kind"), x.kind);
    auto text_or_null = [&](const char* key, const char* v) {
      if (v != nullptr) {
        EXPECT_EQ(l.Str(key), v) << key;
      } else {
        EXPECT_TRUE(l.Null(key)) << key;
      }
    };
    text_or_null("address", x.address);
    text_or_null("result", x.result);
    if (x.response_ms < 0) {
      EXPECT_TRUE(l.Null("response_ms"));
    } else if (std::string(x.kind) == "no_reply") {
      EXPECT_EQ(l.Num("response_ms"), x.response_ms) << "six wait ticks after the poll's last byte";
    } else {
      EXPECT_NEAR(l.Num("response_ms"),
                  w.written_ms[item] - w.written_ms[static_cast<std::size_t>(last_poll)], kSlackMs);
    }
    if (x.temperature != nullptr) {
      EXPECT_NE(l.raw.find(std::string("\"temperature\":") + x.temperature + "}"), std::string::npos);
    } else {
      EXPECT_TRUE(l.Null("temperature"));
    }
    if (x.verdict_has != nullptr) {
      EXPECT_NE(l.Str("verdict").find(x.verdict_has), std::string::npos);
    } else {
      EXPECT_TRUE(l.Null("verdict"));
    }
    if (std::string(x.kind) == "no_reply") {
      EXPECT_EQ(l.Str("channel"), tap ? "rx" : "bus");
      continue;
    }
    const Item& it = kStream[item++];
    EXPECT_EQ(l.Str("frame"), tools::Escape(it.bytes));
    EXPECT_EQ(l.Num("bytes"), static_cast<double>(it.bytes.size()));
    EXPECT_EQ(l.Str("channel"), !tap ? "bus" : it.to_unit ? "rx" : "tx");
    const std::size_t now = item - 1;
    if (last_frame < 0) {
      EXPECT_TRUE(l.Null("gap_ms"));
    } else {
      EXPECT_NEAR(l.Num("gap_ms"), w.written_ms[now] - w.written_ms[static_cast<std::size_t>(last_frame)],
                  kSlackMs);
    }
    if (l.Str("kind") != "noise") last_frame = static_cast<long>(now);
    if (l.Str("kind") == "poll") last_poll = static_cast<long>(now);
  }
  // The reading of the status-1 reply: status, no temperature.
  EXPECT_EQ(w.lines[12].Num("status"), 1.0);
  EXPECT_EQ(w.lines[2].Str("info"), "0000000859");
  EXPECT_EQ(w.lines[2].Str("length"), "600A");
  EXPECT_EQ(w.lines[2].Str("chksum"), oracle::Reading(0x2001, 0, 2137).substr(23, 4));
  // Time: ISO 8601 in UTC with milliseconds, t its seconds since the start.
  const std::string& time = w.lines[1].Str("time");
  EXPECT_EQ(time.size(), 24u) << time;
  EXPECT_EQ(time[10], 'T');
  EXPECT_EQ(time.substr(19, 1), ".");
  EXPECT_EQ(time.back(), 'Z');
  EXPECT_NEAR(w.lines[2].Num("t") - w.lines[1].Num("t_end"), (w.written_ms[2] - w.written_ms[1]) / 1e3,
              kSlackMs / 1e3);

  const char* summary[] = {
      "13 frames (1 other), 1 noise run (3 bytes)",
      // One element over two lines: the parentheses say so.
      ("0x2001: 5 polls, 5 replies: ok 2, bad 2, incomplete 0, timeout 1, unsolicited 1; noise 0 bytes; "
       "response ms min"),
      "0x2002: 1 poll, 1 reply: ok 1, bad 0, incomplete 0, timeout 0, unsolicited 0",
  };
  for (const char* s : summary) EXPECT_NE(w.run.err.find(s), std::string::npos) << s << "\n" << w.run.err;
  // The driver it loaded: path, identification, SHA-256 (64 hex digits).
  const std::string driver = std::string("\nframe-tool: driver ") + T0225_DRIVER + " (temperature0225 ";
  const std::size_t at = w.run.err.find(driver);
  ASSERT_NE(at, std::string::npos) << w.run.err;
  const std::size_t sha = w.run.err.find(", sha256 ", at);
  ASSERT_NE(sha, std::string::npos) << w.run.err;
  const std::string hex = w.run.err.substr(sha + 9, 65);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), 64u) << hex;
  EXPECT_EQ(hex.back(), ')');
}

TEST(Monitor, OneLineShowsEveryFrameItsTimingAndTheDriversResultAndReplaysTheSame) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/line.cap";
  const std::string pcap = dir.path() + "/line.pcap";
  const Watched w = Watch(false, {"--record", capture, "--pcap", pcap});
  CheckStream(w, false);

  // The capture: header, one chunk a line, the end.
  const std::string text = ReadFile(capture);
  EXPECT_EQ(text.rfind("# t0225-capture 1\n# start ", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("\n# driver ") + T0225_DRIVER + " (temperature0225 "), std::string::npos)
      << text;
  EXPECT_NE(text.find(" bus " + tools::Escape(kPoll1) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" end\n"), std::string::npos) << text;

  // Offline: the very same lines, summary and exit code.
  const Outcome r =
      e2e::Run(Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "--format", "jsonl"}),
               kRunLimit);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, w.run.out);
  EXPECT_EQ(r.err.substr(r.err.find("frame-tool: 13 frames")),
            w.run.err.substr(w.run.err.find("frame-tool: 13 frames")));

  // The pcap through tshark and the dissector: one packet a frame or noise.
#ifndef T0225_TSHARK
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the pcap is not checked";
#else
  const Outcome t = e2e::Run({T0225_TSHARK,
                              "-r",
                              pcap,
                              "-X",
                              "lua_script:" T0225_DISSECTOR,
                              "-T",
                              "fields",
                              "-E",
                              "separator=|",
                              "-e",
                              "t0225.kind",
                              "-e",
                              "t0225.address",
                              "-e",
                              "t0225.length.ok",
                              "-e",
                              "t0225.chksum",
                              "-e",
                              "t0225.chksum.ok",
                              "-e",
                              "t0225.status",
                              "-e",
                              "t0225.temperature",
                              "-e",
                              "t0225.info",
                              "-e",
                              "t0225.foreign"},
                             kRunLimit);
  EXPECT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.err.find("Lua Error"), std::string::npos) << t.err;
  const std::string fields = t.out;
  // The last field: another device's frame for the poll in flight (1), or
  // the polled device's (0); empty for polls, noise and damaged frames.
  const std::vector<std::string> expected = {
      "noise||||||||",
      "poll|0x2001|1|FC2B|1|||00000000|",
      "reading|0x2001|1|" + oracle::Reading(0x2001, 0, 2137).substr(23, 4) + "|1|0|21.37|0000000859|0",
      "poll|0x2001|1|FC2B|1|||00000000|",
      "reading|0x2001|1|" + Corrupted(oracle::Reading(0x2001, 0, 2137)).substr(23, 4) +
          "|0|0|21.37|0000000859|",
      "poll|0x2001|1|FC2B|1|||00000000|",
      "reading|0x2002|1|" + oracle::Reading(0x2002, 0, 1999).substr(23, 4) + "|1|0|19.99|00000007CF|1",
      "reading|0x2001|1|" + oracle::Reading(0x2001, 0, 2222).substr(23, 4) + "|1|0|22.22|00000008AE|0",
      "other|0x2001|0|FD34|1|||01|0",
      "poll|0x2001|1|FC2B|1|||00000000|",
      "poll|0x2002|1|FC2A|1|||00000000|",
      "reading|0x2002|1|" + oracle::Reading(0x2002, 1, 0).substr(23, 4) + "|1|1||0100000000|0",
      "poll|0x2001|1|FC2B|1|||00000000|",
      "reading|0x2001|1|" + oracle::Reading(0x2001, 0, 1874).substr(23, 4) + "|1|0|18.74|0000000752|0",
  };
  std::istringstream in(fields);
  std::size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    ASSERT_LT(i, expected.size()) << fields;
    EXPECT_EQ(line, expected[i]);
  }
  EXPECT_EQ(i, expected.size()) << fields;
#endif
}

TEST(Monitor, TwoPortsOneForEachDirectionGiveTheSameAnalysis) {
  e2e::TempDir dir;
  const std::string pcap = dir.path() + "/tap.pcapng";
  const Watched w = Watch(true, {"--pcap", pcap});
  CheckStream(w, true);

  // One interface a wire, and each packet's direction as the unit sees it,
  // read by tshark and shown by the dissector.
#ifndef T0225_TSHARK
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the pcap is not checked";
#else
  const Outcome t = e2e::Run(
      {T0225_TSHARK, "-r", pcap, "-X", "lua_script:" T0225_DISSECTOR, "-T", "fields", "-E", "separator=|",
       "-e", "frame.interface_name", "-e", "frame.packet_flags_direction", "-e", "t0225.direction"},
      kRunLimit);
  EXPECT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.err.find("Lua Error"), std::string::npos) << t.err;
  std::string expected;
  for (const Item& item : kStream) {
    expected += item.to_unit ? "rx|0x00000001|reaches the unit\n" : "tx|0x00000002|the unit sends\n";
  }
  EXPECT_EQ(t.out, expected);
#endif
}

// ---------------------------------------------------------------------------
// What misleads a field engineer when the monitor hides it: a sensor that
// ends its frames with LF, a line of noise only, a poll cut short by Ctrl-C.

struct Fault {
  const char* name;
  int wait_tick_ms;
  // Each item written when the monitor has shown this many lines (the
  // poll's wait ended, say), then after its after_ms.
  struct Step {
    std::size_t after_lines;
    Item item;
  };
  std::vector<Step> stream;
  int exit_code;
  std::vector<std::string> kinds;    // "kind result" of each line, in order
  std::vector<std::string> err_has;  // on standard error
};

TEST(Monitor, LineFaultsAreNamedAndTheExitCodeTellsTheTruth) {
  const std::string lf_reply = [] {
    std::string r = oracle::Reading(0x2001, 0, 2137);
    r.back() = '\n';
    return r;
  }();
  const std::string noise("\xC0\x3F\xF8", 3);
  const std::vector<Fault> faults = {
      // Each reply at its arrival, with address and response time, and each
      // poll counted once.
      // Each poll after the one before has timed out: its wait (six ticks,
      // 1.2 s) has room for a reply written late on a loaded machine.
      {"replies ending in LF",
       200,
       {{0, {50, false, kPoll1}},
        {1, {30, true, lf_reply}},
        {3, {50, false, kPoll1}},
        {4, {30, true, lf_reply}},
        {6, {50, false, kPoll1}},
        {7, {30, true, lf_reply}}},
       1,
       {"poll", "reply incomplete", "no_reply timeout", "poll", "reply incomplete", "no_reply timeout",
        "poll", "reply incomplete", "no_reply timeout"},
       {"0x2001: 3 polls, 3 replies: ok 0, bad 0, incomplete 0, timeout 3, unsolicited 0"}},
      // What a wrong baud rate shows: bytes at every poll, never a frame.
      // Named once, at the first noise 3 s after the first (3.5 s as written).
      {"noise only",
       kWaitTickMs,
       {{0, {50, false, noise}},
        {1, {700, false, noise}},
        {2, {700, false, noise}},
        {3, {700, false, noise}},
        {4, {700, false, noise}},
        {5, {700, false, noise}},
        {6, {700, false, noise}}},
       1,
       {"noise", "noise", "noise", "noise", "noise", "noise", "noise"},
       {"watching bus", "\nframe-tool: only noise on the line for ",
        " bytes, no frame): a wrong baud rate (-b 9600 now) or A and B swapped?\nframe-tool: 0 frames",
        "\nframe-tool: no poll seen: nothing to judge\n"}},
      // Ctrl-C while the poll waits (its six ticks end after 60 s): not every
      // poll was answered.
      {"stopped while a poll waits",
       10000,
       {{0, {50, false, kPoll1}}},
       1,
       {"poll"},
       {"0x2001: 1 poll,", "still waiting 1"}},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    tools::Pty pty;
    ASSERT_EQ(tools::OpenPty(&pty), "");
    Child monitor(
        Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--format", "jsonl", "--wait-tick",
                                   std::to_string(f.wait_tick_ms), "--port", pty.path}));
    ASSERT_TRUE(Watching(monitor));
    for (const Fault::Step& step : f.stream) {
      ASSERT_TRUE(monitor.WaitForLines(step.after_lines, kRunLimit)) << step.after_lines << " lines";
      std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(step.item.after_ms)));
      ASSERT_EQ(::write(pty.master, step.item.bytes.data(), step.item.bytes.size()),
                static_cast<ssize_t>(step.item.bytes.size()));
    }
    // Every line shown (the last wait ended, but for the poll cut short).
    ASSERT_TRUE(monitor.WaitForLines(f.kinds.size(), kRunLimit));
    monitor.Signal(SIGINT);
    const Outcome o = monitor.Wait(kRunLimit);
    ::close(pty.master);
    ::close(pty.slave);
    EXPECT_EQ(o.exit_code, f.exit_code) << o.err;
    const std::vector<Line> lines = Lines(o.out);
    std::vector<std::string> kinds;
    double t = 0;
    double poll_end = -1;  // the last poll's last byte, s
    for (const Line& l : lines) {
      kinds.push_back(l.Str("kind") + (l.Null("result") ? "" : " " + l.Str("result")));
      // In time order.
      EXPECT_GE(l.Num("t"), t) << l.raw;
      t = l.Num("t");
      if (l.Str("kind") == "poll") poll_end = l.Num("t_end");
      if (l.Str("kind") == "reply") {
        EXPECT_EQ(l.Str("address"), "0x2001");
        // From the poll's last byte to the reply's first, as the monitor
        // read them (the times shown to the microsecond), within the wait.
        ASSERT_GE(poll_end, 0) << o.out;
        EXPECT_NEAR(l.Num("response_ms"), (l.Num("t") - poll_end) * 1e3, 0.002) << l.raw;
        EXPECT_GT(l.Num("response_ms"), 0) << l.raw;
        EXPECT_LT(l.Num("response_ms"), 6 * f.wait_tick_ms) << l.raw;
        EXPECT_EQ(l.Str("verdict").rfind("ends in LF, no end character CR: the driver waits for more", 0), 0u)
            << l.raw;
      }
      if (l.Str("kind") == "no_reply") {
        EXPECT_EQ(l.Str("verdict"), "a frame arrived without its end character CR");
      }
    }
    EXPECT_EQ(kinds, f.kinds) << o.out;
    for (const std::string& has : f.err_has)
      EXPECT_NE(o.err.find(has), std::string::npos) << has << "\n" << o.err;
    const std::size_t hint = o.err.find("only noise");
    EXPECT_EQ(hint != std::string::npos, std::string(f.name) == "noise only") << o.err;
    if (hint != std::string::npos) {
      EXPECT_EQ(o.err.find("only noise", hint + 1), std::string::npos) << "named once";
    }
  }
}

// Noise and a sound reply in one read: the driver refuses the two as one
// frame, and recv_buf restarts at the reply's start character, as host-sim
// does; the reply is ok. Another device's frame, a reading or not, is
// refused alone, and the reply behind it read. Noise
// alone is judged as it comes, and refused: bad, as host-sim reports it.
TEST(Monitor, AfterARejectedFrameTheReplyBehindItIsRead) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/noise.cap";
  const std::string reply = tools::Escape(oracle::Reading(0x2001, 0, 2450));
  {
    std::ofstream(capture) << "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 50\n"
                           << "0.100000 bus " << tools::Escape(kPoll1) << "\n"
                           << "0.110000 bus \\xFF\\x00U" << reply << "\n"
                           << "0.500000 bus " << tools::Escape(kPoll1) << "\n"
                           << "0.510000 bus " << tools::Escape(oracle::Reading(0x2002, 0, 1999)) << reply
                           << "\n"
                           // A battery unit's frame (CID1 46, CID2 42) on the same pair.
                           << "0.700000 bus " << tools::Escape(kPoll1) << "\n"
                           << "0.710000 bus ~20024642E00202FD33\\r" << reply << "\n"
                           << "0.900000 bus " << tools::Escape(kPoll1) << "\n"
                           << "0.910000 bus 0123456789abcdefghij\\r\n"
                           << "1.500000 end\n";
  }
  const Outcome o =
      e2e::Run(Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "--format", "jsonl"}),
               kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::vector<Line> lines = Lines(o.out);
  const std::vector<std::string> expected = {"poll 0x2001", "noise 0x2001",     "reply 0x2001 ok 24.5",
                                             "poll 0x2001", "reply 0x2002 bad", "reply 0x2001 ok 24.5",
                                             "poll 0x2001", "reply 0x2002 bad", "reply 0x2001 ok 24.5",
                                             "poll 0x2001", "noise 0x2001 bad"};
  ASSERT_EQ(lines.size(), expected.size()) << o.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    std::string got = l.Str("kind") + " " + l.Str("address");
    if (!l.Null("result")) got += " " + l.Str("result");
    if (!l.Null("temperature")) got += " " + tools::ShortestNumber(l.Num("temperature"));
    EXPECT_EQ(got, expected[i]) << l.raw;
  }
  // From a pipe, which can be read only once: the same.
  std::ifstream in(capture);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Outcome piped = e2e::Run(
      Command(T0225_FRAME_TOOL, {"replay", "/dev/stdin", "--driver", T0225_DRIVER, "--format", "jsonl"}),
      kRunLimit, text);
  EXPECT_EQ(piped.exit_code, 1) << piped.err;
  EXPECT_EQ(piped.out, o.out);
}

// The far end hangs up (an adapter unplugged): one line saying so, the
// summary, exit code 3, at once.
TEST(Monitor, LostLineEndsTheRunWithExitThree) {
  tools::Pty pty;
  ASSERT_EQ(tools::OpenPty(&pty), "");
  Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--port", pty.path}));
  ASSERT_TRUE(Watching(monitor));
  const std::string poll = kPoll1;
  ASSERT_EQ(::write(pty.master, poll.data(), poll.size()), static_cast<ssize_t>(poll.size()));
  // The poll read and shown before the line goes.
  ASSERT_TRUE(monitor.WaitForLines(1, kRunLimit));
  ::close(pty.slave);
  ::close(pty.master);
  const Outcome o = monitor.Wait(kRunLimit);
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("frame-tool: line lost: " + pty.path + ": "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("0x2001: 1 poll,"), std::string::npos) << o.err;
  ASSERT_EQ(Lines(o.out).size(), 1u) << o.out;
  EXPECT_EQ(Lines(o.out)[0].Str("kind"), "poll");
}

// Writes a poll and its reply to a line the monitor watches, each once the
// monitor has shown what came before: lines, the count shown after both.
void PollAndReply(Child& monitor, const tools::Pty& pty, std::size_t lines) {
  const std::string poll = kPoll1;
  const std::string reply = oracle::Reading(0x2001, 0, 2137);
  ASSERT_EQ(::write(pty.master, poll.data(), poll.size()), static_cast<ssize_t>(poll.size()));
  ASSERT_TRUE(monitor.WaitForLines(lines - 1, kRunLimit));
  ASSERT_EQ(::write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  ASSERT_TRUE(monitor.WaitForLines(lines, kRunLimit));
}

// With --reconnect, host-sim's rule: a lost line is said once and reopened
// once a second until it is back (an adapter unplugged and plugged in
// again, here a new pseudo-terminal behind the same link), and watching
// goes on. The summary says how long it was away, and the exit code is 1:
// the watch cannot vouch for that time.
TEST(Monitor, ReconnectReopensALostLine) {
  e2e::TempDir dir;
  const std::string link = dir.path() + "/tty";
  tools::Pty first;
  ASSERT_EQ(tools::OpenPty(&first), "");
  ASSERT_EQ(::symlink(first.path.c_str(), link.c_str()), 0);
  Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--port", link, "--reconnect",
                                           "--format", "jsonl"}));
  ASSERT_TRUE(Watching(monitor));
  PollAndReply(monitor, first, 2);
  ::close(first.slave);
  ::close(first.master);
  ASSERT_TRUE(monitor.WaitForErr("frame-tool: line lost: " + link + ": ", kRunLimit)) << monitor.err_so_far();
  EXPECT_TRUE(monitor.WaitForErr("; reopening it once a second\n", kRunLimit)) << monitor.err_so_far();
  tools::Pty second;
  ASSERT_EQ(tools::OpenPty(&second), "");
  const std::string next = dir.path() + "/next";
  ASSERT_EQ(::symlink(second.path.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), link.c_str()), 0);
  ASSERT_TRUE(monitor.WaitForErr("frame-tool: line back: " + link + " reopened at 9600 8N1\n", kRunLimit))
      << monitor.err_so_far();
  PollAndReply(monitor, second, 4);
  monitor.Signal(SIGTERM);
  const Outcome o = monitor.Wait(kRunLimit);
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("0x2001: 2 polls, 2 replies: ok 2,"), std::string::npos) << o.err;
  const std::string away = "frame-tool: line away: " + link + " was lost 1 time, away ";
  const std::size_t at = o.err.find(away);
  ASSERT_NE(at, std::string::npos) << o.err;
  // Away from the loss to the first reopening, a second after it at the
  // soonest.
  const std::string said = o.err.substr(at, o.err.find('\n', at) - at);
  const std::string tail = " s in all: what it carried then is unseen";
  ASSERT_GT(said.size(), away.size() + tail.size()) << said;
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
  EXPECT_GE(std::stod(said.substr(away.size(), said.size() - tail.size() - away.size())), 1.0) << said;
  const std::vector<Line> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Str("kind"), i % 2 == 0 ? "poll" : "reply") << lines[i].raw;
    EXPECT_EQ(lines[i].Null("result"), i % 2 == 0) << lines[i].raw;
    if (i % 2 == 1) {
      EXPECT_EQ(lines[i].Str("result"), "ok") << lines[i].raw;
    }
  }
  ::close(second.slave);
  ::close(second.master);
}

// However long a poll's wait (a wait tick of a minute: the driver's timeout
// after six), the snapshot follows the analysis within its refresh: the
// poll is in the figures long before its wait ends.
TEST(Monitor, FiguresFollowAPollInALongWait) {
  if (e2e::EmulatorJoinsNoThreads())
    GTEST_SKIP() << "the monitor's --metrics-file thread cannot be joined under qemu-i386";
  e2e::TempDir dir;
  const std::string file = dir.path() + "/t0225.prom";
  tools::Pty pty;
  ASSERT_EQ(tools::OpenPty(&pty), "");
  Child monitor(
      Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--port", pty.path, "--wait-tick",
                                 "60000", "--metrics-file", file, "--metrics-interval", "0.1"}));
  ASSERT_TRUE(Watching(monitor));
  const std::string poll = kPoll1;
  ASSERT_EQ(::write(pty.master, poll.data(), poll.size()), static_cast<ssize_t>(poll.size()));
  ASSERT_TRUE(monitor.WaitForLines(1, kRunLimit));
  // The snapshot is due 250 ms after the last, the file written every 100
  // ms: well within 10 s, where a loop asleep until the wait's first tick
  // would take a minute.
  const std::string polled = "\nt0225_polls_total{address=\"0x2001\"} 1\n";
  std::string text;
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while ((text = ReadFile(file)).find(polled) == std::string::npos && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(text.find(polled), std::string::npos) << text;
  EXPECT_NE(text.find("\nt0225_polls_waiting 1\n"), std::string::npos) << text;
  monitor.Signal(SIGTERM);
  const Outcome o = monitor.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << "a poll still waiting: " << o.err;
  ::close(pty.slave);
  ::close(pty.master);
}

// A --metrics-file that cannot be written at the end is a run-time failure,
// exit 3, as a failed --record or --pcap is, also in a run that saw no poll
// (which alone is 1): the failure's code wins, and both are said.
TEST(Monitor, AFailedMetricsFileWinsOverNoPollSeen) {
  if (e2e::EmulatorJoinsNoThreads())
    GTEST_SKIP() << "the monitor's --metrics-file thread cannot be joined under qemu-i386";
  auto gone = std::make_unique<e2e::TempDir>();
  const std::string dir = gone->path();
  const std::string file = dir + "/t0225.prom";
  tools::Pty pty;
  ASSERT_EQ(tools::OpenPty(&pty), "");
  Child monitor(Command(T0225_FRAME_TOOL,
                        {"monitor", "--driver", T0225_DRIVER, "--port", pty.path, "--metrics-file", file}));
  ASSERT_TRUE(Watching(monitor));
  // Its first write done, the directory goes.
  struct stat st {};
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (::stat(file.c_str(), &st) != 0 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::unlink(file.c_str()), 0);
  gone.reset();
  ASSERT_NE(::stat(dir.c_str(), &st), 0);
  monitor.Signal(SIGTERM);
  const Outcome o = monitor.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("frame-tool: no poll seen: nothing to judge\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("frame-tool: --metrics-file " + file + ": No such file or directory\n"),
            std::string::npos)
      << o.err;
  ::close(pty.slave);
  ::close(pty.master);
}

// GET path of 127.0.0.1:port; the whole answer, or "<no connection>".
std::string HttpGet(int port, const std::string& path) {
  return e2e::Http(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// A replay takes well under a second however long its capture: with
// --metrics its figures stay served once it has ended, the summary and the
// events already out, until a stop signal; the exit code is the replay's.
TEST(Replay, MetricsStayServedUntilStopped) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/field.cap";
  std::ofstream(capture) << "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 50\n"
                         << "0.100000 bus " << tools::Escape(kPoll1) << "\n"
                         << "0.120000 bus " << tools::Escape(oracle::Reading(0x2001, 0, 2450)) << "\n"
                         << "400.100000 bus " << tools::Escape(kPoll1) << "\n"
                         << "400.120000 bus " << tools::Escape(oracle::Reading(0x2001, 0, 2137)) << "\n"
                         << "400.500000 end\n";
  Child replay(Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "--format", "jsonl",
                                          "--metrics", "127.0.0.1:0"}));
  const std::string serving = "frame-tool: the replay has ended; its figures stay on http://127.0.0.1:";
  if (!replay.WaitForErr(serving, kRunLimit)) {
    const Outcome o = replay.Wait(kRunLimit);
    if (o.err.find("this build has no HTTP endpoint") != std::string::npos)
      GTEST_SKIP() << "built without cpp-httplib: " << o.err;
    FAIL() << "the replay ended without serving: exit " << o.exit_code << ": " << o.err;
  }
  ASSERT_TRUE(replay.WaitForErr(" until stopped (Ctrl-C, SIGTERM)\n", kRunLimit)) << replay.err_so_far();
  const std::string& err = replay.err_so_far();
  const std::size_t at = err.find(serving) + serving.size();
  const int port = std::atoi(err.c_str() + at);
  EXPECT_EQ(err.substr(at, err.find('\n', at) - at),
            std::to_string(port) + "/metrics until stopped (Ctrl-C, SIGTERM)");
  EXPECT_LT(err.find("frame-tool: 0x2001: 2 polls, 2 replies: ok 2,"), at) << "the summary first: " << err;
  ASSERT_TRUE(replay.WaitForLines(4, kRunLimit));
  // Scraped twice, as Prometheus does: the replay's figures each time.
  for (int scrape = 0; scrape < 2; ++scrape) {
    SCOPED_TRACE(scrape);
    const std::string got = HttpGet(port, "/metrics");
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK") << got;
    EXPECT_NE(got.find("\nt0225_polls_total{address=\"0x2001\"} 2\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\nt0225_temperature_celsius{address=\"0x2001\"} 21.37\n"), std::string::npos) << got;
  }
  replay.Signal(SIGTERM);
  const Outcome o = replay.Wait(kRunLimit);
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 4u) << o.out;
  EXPECT_EQ(HttpGet(port, "/metrics"), "<no connection>") << "closed once stopped";
}

// The monitor holds its port as host-sim does: a host-sim or a second
// monitor on the same port would take bytes away from it, and is refused.
TEST(Monitor, HoldsItsPortExclusively) {
  tools::Pty pty;
  ASSERT_EQ(tools::OpenPty(&pty), "");
  Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--port", pty.path}));
  ASSERT_TRUE(monitor.WaitForErr("watching", kRunLimit));
  const Outcome host = e2e::Run(
      Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", pty.path, "--count", "1"}), kRunLimit);
  EXPECT_EQ(host.exit_code, 3) << host.err;
  EXPECT_NE(host.err.find(pty.path + ": in use by another program"), std::string::npos) << host.err;
  const Outcome second = e2e::Run(
      Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--port", pty.path}), kRunLimit);
  EXPECT_EQ(second.exit_code, 3) << second.err;
  EXPECT_NE(second.err.find(pty.path + ": in use by another program"), std::string::npos) << second.err;
  monitor.Signal(SIGTERM);
  const Outcome o = monitor.Wait(kRunLimit);
  // An idle line: nothing was judged, which is no success.
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("frame-tool: no poll seen: nothing to judge\n"), std::string::npos) << o.err;
  ::close(pty.slave);
  ::close(pty.master);
}

// A tap with its two ports given the wrong way round: the unit's polls
// arrive on the port for what reaches it and its sensor's replies on the
// other. No poll is judged, and the run says the ports look swapped.
TEST(Monitor, SwappedTapPortsAreNamed) {
  tools::Pty tx, rx;
  ASSERT_EQ(tools::OpenPty(&tx), "");
  ASSERT_EQ(tools::OpenPty(&rx), "");
  // -p RX -p TX: the wrong way round.
  Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--format", "jsonl", "-p",
                                           rx.path, "-p", tx.path}));
  ASSERT_TRUE(Watching(monitor));
  const std::string poll = kPoll1, reply = oracle::Reading(0x2001, 0, 2450);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(::write(tx.master, poll.data(), poll.size()), static_cast<ssize_t>(poll.size()));
    std::this_thread::sleep_for(Millis(30));
    ASSERT_EQ(::write(rx.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    std::this_thread::sleep_for(Millis(30));
  }
  ASSERT_TRUE(monitor.WaitForOut("\"kind\":\"other\"", kRunLimit));
  std::this_thread::sleep_for(Millis(200));
  monitor.Signal(SIGINT);
  const Outcome o = monitor.Wait(kRunLimit);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("frame-tool: no poll seen: nothing to judge; the unit's polls (3) came on the second "
                       "port, rx, the one for what reaches the unit: the two ports look swapped"),
            std::string::npos)
      << o.err;
  for (tools::Pty* p : {&tx, &rx}) {
    ::close(p->slave);
    ::close(p->master);
  }
}

// SIGINT, SIGTERM and SIGHUP (the ssh session that drops) end a watch
// alike: the summary, the capture with its end line, the port's settings
// given back.
TEST(Monitor, EveryStopSignalEndsTheRunWithItsRecord) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TempDir dir;
    const std::string record = dir.path() + "/line.t0225";
    tools::Pty pty;
    ASSERT_EQ(tools::OpenPty(&pty), "");
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
    Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "--format", "jsonl",
                                             "--port", pty.path, "--record", record}));
    ASSERT_TRUE(monitor.WaitForErr("watching", kRunLimit));
    const std::string exchange = tools::PollFrame(0x2001) + oracle::Reading(0x2001, 0, 2450);
    ASSERT_EQ(::write(pty.master, exchange.data(), exchange.size()), static_cast<ssize_t>(exchange.size()));
    ASSERT_TRUE(monitor.WaitForOut("\"result\":\"ok\"", kRunLimit));
    monitor.Signal(sig);
    const Outcome o = monitor.Wait(kRunLimit);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.err.find("0x2001: 1 poll, 1 reply: ok 1,"), std::string::npos) << o.err;
    const std::string capture = ReadFile(record);
    EXPECT_NE(capture.find(" end\n"), std::string::npos) << capture;
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ::close(pty.slave);
    ::close(pty.master);
  }
}

TEST(Monitor, UsageAndRunTimeFailures) {
  e2e::TempDir dir;
  const std::string not_capture = dir.path() + "/notes.txt";
  { std::ofstream(not_capture) << "some notes\n"; }
  const std::string capture = dir.path() + "/line.cap";
  {
    std::ofstream(capture) << "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n"
                           << "0.100000 bus " << tools::Escape(kPoll1) << "\n1.500000 end\n";
  }
  // A line to watch, for a --record that cannot be written.
  tools::Pty pty;
  ASSERT_EQ(tools::OpenPty(&pty), "");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"monitor"}, 2, "--port is required"},
      {{"monitor", "--port", "a", "--port", "b", "--port", "c"}, 2, "one port, or two for a tap"},
      {{"monitor", "--port", "/dev/null", "--wait-tick", "0"}, 2, "--wait-tick: '0'"},
      {{"monitor", "--port", "/dev/null", "--baud", "12345"}, 2, "--baud: '12345'"},
      {{"monitor", "--port", "/dev/null", "--format", "xml"}, 2, "--format: 'xml'"},
      {{"monitor", "--port", "/dev/null", "--timeout", "5"}, 2, "--timeout: '5' is not 6 to 360000 ms"},
      {{"replay", "x.cap", "--timeout", "600", "--wait-tick", "100"},
       2,
       "--timeout and --wait-tick set the same"},
      {{"monitor", "--port", "/nonexistent/tty"}, 3, "/nonexistent/tty: No such file"},
      {{"monitor", "--port", "/dev/null"}, 3, "/dev/null: not a terminal"},
      {{"monitor", "--port", "/dev/null", "--driver", T0225_NO_ENTRY_POINTS}, 3, "no symbol CMDSend_0225"},
      {{"replay", "/nonexistent/line.cap"}, 3, "/nonexistent/line.cap: No such file"},
      {{"replay", not_capture}, 3, "notes.txt:1: not a capture"},
      {{"replay", capture, "--pcap", "/dev/full"},
       3,
       "frame-tool: --pcap /dev/full: No space left on device\n"},
      {{"monitor", "--port", pty.path, "--record", "/dev/full"},
       3,
       "frame-tool: --record /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.exit_code == 3 && args[0] == "monitor" && args.back() != T0225_NO_ENTRY_POINTS) {
      args.insert(args.end(), {"--driver", T0225_DRIVER});
    }
    if (args[0] == "replay") args.insert(args.end(), {"--driver", T0225_DRIVER});
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = e2e::Run(Command(T0225_FRAME_TOOL, args), kRunLimit);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// ---------------------------------------------------------------------------
// The flags of replay and monitor, each value of each: the wait tick from
// the command line, else the capture's, else 200 ms; the format; the pcap
// and its packets' times; the line's speed and the tick as the monitor
// names them and records them.

std::string Capture(const std::string& wait_tick_line, const std::string& body) {
  return "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n" + wait_tick_line + body;
}

Outcome Replay(const std::string& text, std::vector<std::string> args) {
  e2e::TempDir dir;
  const std::string path = dir.path() + "/flags.cap";
  { std::ofstream(path, std::ios::binary) << text; }
  args.insert(args.begin(), {"replay", path, "--driver", T0225_DRIVER});
  return e2e::Run(Command(T0225_FRAME_TOOL, args), kRunLimit);
}

TEST(Monitor, ReplayTakesItsWaitTickFromTheFlagThenTheCaptureThenTheDefault) {
  const std::string silent = "0.100000 bus " + tools::Escape(kPoll1) + "\n2.000000 end\n";
  const struct {
    const char* tick_line;
    std::vector<std::string> args;
    const char* no_reply;  // t and response_ms of the poll's no_reply
  } cases[] = {
      {"# wait-tick 50\n", {}, "\"t\":0.400000,\"t_end\":0.400000,"},
      {"# wait-tick 50\n", {"--wait-tick", "100"}, "\"t\":0.700000,\"t_end\":0.700000,"},
      {"# wait-tick 50\n", {"--timeout", "600"}, "\"t\":0.700000,\"t_end\":0.700000,"},
      // A sixth of 1000 ms to the microsecond: 166.667 ms.
      {"# wait-tick 50\n", {"--timeout", "1000"}, "\"t\":1.100002,\"t_end\":1.100002,"},
      {"# wait-tick 166.667\n", {}, "\"t\":1.100002,\"t_end\":1.100002,"},
      {"", {}, "\"t\":1.300000,\"t_end\":1.300000,"},
      {"", {"--wait-tick", "50"}, "\"t\":0.400000,\"t_end\":0.400000,"},
  };
  for (const auto& c : cases) {
    std::string joined = c.tick_line;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    const Outcome o = Replay(Capture(c.tick_line, silent), c.args);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    const std::vector<Line> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_EQ(lines[1].Str("kind"), "no_reply");
    EXPECT_NE(lines[1].raw.find(c.no_reply), std::string::npos) << lines[1].raw;
    const double tick_ms = (lines[1].Num("t") - 0.1) * 1e3 / 6;
    EXPECT_NEAR(lines[1].Num("response_ms"), 6 * tick_ms, 0.0015) << lines[1].raw;
    EXPECT_NE(o.err.find("0x2001: 1 poll, 0 replies: ok 0, bad 0, incomplete 0, timeout 1, unsolicited 0"),
              std::string::npos)
        << o.err;
  }
}

TEST(Monitor, ReplayFormatsPcapEndAndExitCode) {
  const std::string answered =
      Capture("# wait-tick 50\n", "0.100000 bus " + tools::Escape(kPoll1) + "\n0.130000 bus " +
                                      tools::Escape(oracle::Reading(0x2001, 0, 2450)) + "\n2.000000 end\n");
  // Standard output is a pipe here: jsonl unless told.
  const struct {
    std::vector<std::string> args;
    const char* starts;
  } formats[] = {
      {{}, "{\"time\":\"2026-12-21T00:00:00.100Z\",\"t\":0.100000,"},
      {{"--format", "jsonl"}, "{\"time\":\"2026-12-21T00:00:00.100Z\",\"t\":0.100000,"},
      {{"--format", "csv"},
       "time,t,t_end,gap_ms,channel,kind,address,bytes,frame,ver,adr,cid1,cid2,length,info,chksum,verdict,"
       "response_ms,result,status,temperature\n2026-12-21T00:00:00.100Z,0.100000,"},
      {{"--format", "table"},
       "time                 t   gap_ms kind     address  resp_ms result      temperature"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.args.empty() ? "no --format" : f.args[1]);
    const Outcome o = Replay(answered, f.args);
    EXPECT_EQ(o.exit_code, 0) << "every poll brought a reading\n" << o.err;
    EXPECT_EQ(o.out.rfind(f.starts, 0), 0u) << o.out;
    EXPECT_NE(o.err.find("frame-tool: 2 frames (0 other), 0 noise runs (0 bytes) in 2.00 s\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("0x2001: 1 poll, 1 reply: ok 1, bad 0, incomplete 0, timeout 0, unsolicited 0"),
              std::string::npos)
        << o.err;
  }
  // Accepted, but no reading (status 1): not every poll brought one.
  const Outcome status1 = Replay(
      Capture("# wait-tick 50\n", "0.100000 bus " + tools::Escape(kPoll1) + "\n0.130000 bus " +
                                      tools::Escape(oracle::Reading(0x2001, 1, 0)) + "\n2.000000 end\n"),
      {});
  EXPECT_EQ(status1.exit_code, 1) << status1.err;
  EXPECT_NE(status1.err.find("ok 1, bad 0, incomplete 0, timeout 0, unsolicited 0"), std::string::npos)
      << status1.err;
  EXPECT_NE(status1.err.find("frame-tool: 1 poll answered without a reading"), std::string::npos)
      << status1.err;
  // Without its end line a capture ends at its last chunk: a poll then is
  // still waiting, and not every poll was answered.
  const Outcome cut = Replay(Capture("# wait-tick 50\n", "0.100000 bus " + tools::Escape(kPoll1) + "\n"), {});
  EXPECT_EQ(cut.exit_code, 1) << cut.err;
  EXPECT_NE(cut.err.find("frame-tool: 1 frame (0 other), 0 noise runs (0 bytes) in 0.10 s\n"),
            std::string::npos)
      << cut.err;
  EXPECT_NE(cut.err.find("timeout 0, still waiting 1, unsolicited 0"), std::string::npos) << cut.err;

  // --pcap: a packet a frame or noise run, none for a no_reply, stamped with
  // the capture's start plus its first byte's time (the reply read in two).
  e2e::TempDir dir;
  const std::string pcap = dir.path() + "/flags.pcapng";
  const Outcome p =
      Replay(Capture("# wait-tick 50\n",
                     "0.100000 bus " + tools::Escape(kPoll1) + "\n0.130000 bus \\xFF\\x00U\n0.135000 bus " +
                         tools::Escape(oracle::Reading(0x2001, 0, 2450).substr(0, 9)) + "\n0.137000 bus " +
                         tools::Escape(oracle::Reading(0x2001, 0, 2450).substr(9)) + "\n1.000000 bus " +
                         tools::Escape(kPoll1) + "\n2.000000 end\n"),
             {"--pcap", pcap});
  EXPECT_EQ(p.exit_code, 1) << p.err;
  const std::string f = ReadFile(pcap);
  auto u32 = [&f](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(f.at(at + static_cast<std::size_t>(i)));
    return v;
  };
  std::vector<std::uint64_t> stamps;
  for (std::size_t at = 0; at + 8 <= f.size(); at += u32(at + 4)) {
    if (u32(at) == 6) stamps.push_back((std::uint64_t{u32(at + 12)} << 32) | u32(at + 16));
    ASSERT_GT(u32(at + 4), 0u);
  }
  const std::uint64_t start = 1797811200000000;  // 2026-12-21T00:00:00Z
  EXPECT_EQ(stamps,
            (std::vector<std::uint64_t>{start + 100000, start + 130000, start + 135000, start + 1000000}));
  // Without --pcap none is written.
  const Outcome q = Replay(answered, {});
  EXPECT_EQ(q.exit_code, 0) << q.err;
}

// What the monitor says it watches, and records: the port, the line's
// speed (-b) and the wait tick (--wait-tick, --timeout, else 200 ms).
TEST(Monitor, NamesAndRecordsItsLineSpeedAndWaitTick) {
  const struct {
    std::vector<std::string> args;
    const char* line;  // after the port
    const char* tick;
  } cases[] = {
      {{}, " at 9600 8N1", "200"},
      {{"-b", "19200", "--wait-tick", "50"}, " at 19200 8N1", "50"},
      {{"--baud", "2400", "--timeout", "1000"}, " at 2400 8N1", "166.667"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::TempDir dir;
    const std::string record = dir.path() + "/line.cap";
    tools::Pty pty;
    ASSERT_EQ(tools::OpenPty(&pty), "");
    std::vector<std::string> args = {"monitor", "--driver", T0225_DRIVER, "--port",
                                     pty.path,  "--record", record};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child monitor(Command(T0225_FRAME_TOOL, args));
    ASSERT_TRUE(Watching(monitor));
    monitor.Signal(SIGINT);
    const Outcome o = monitor.Wait(kRunLimit);
    ::close(pty.slave);
    ::close(pty.master);
    EXPECT_NE(o.err.find("frame-tool: watching bus " + pty.path + c.line + ", wait tick " + c.tick + " ms\n"),
              std::string::npos)
        << o.err;
    const std::string text = ReadFile(record);
    EXPECT_NE(text.find("\n# wait-tick " + std::string(c.tick) + "\n# frame-tool monitor: bus " + pty.path +
                        c.line + "\n"),
              std::string::npos)
        << text;
  }
}

// ---------------------------------------------------------------------------
// A desk run recorded by host-sim, then replayed and re-enacted.

struct Cycle {
  std::string result;
  double temperature;
};

// host-sim publishes one line a cycle: ok when a frame was accepted in the
// wait, bad when only rejected frames came, else the driver's answer at the
// end of the wait; the temperature is null before any reading.
std::vector<Cycle> HostCycles(const Outcome& o) {
  std::vector<Cycle> cycles;
  for (const Line& l : e2e::ParseJsonLines(o.out)) {
    EXPECT_EQ(l.keys(), 12u) << l.raw;
    cycles.push_back(Cycle{l.Str("result"), l.Null("temperature") ? NAN : l.Num("temperature")});
  }
  return cycles;
}

Outcome HostRun(const std::string& port, const std::string& capture) {
  return e2e::Run(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", port, "--format", "jsonl",
                                           "--count", "16", "--interval", "0", "--wait-tick",
                                           std::to_string(kWaitTickMs), "--record", capture}),
                  kRunLimit);
}

TEST(Monitor, HostSimCaptureReplaysWithTheHostsResultsAndSensorSimReenactsIt) {
  e2e::TempDir dir;
  const std::string capture = dir.path() + "/desk.cap";
  Outcome first;
  {
    Child sensor(Command(T0225_SENSOR_SIM,
                         {"--seed", "5", "--profile", "20:25:0.37", "--fault", "drop=0.15", "--fault",
                          "corrupt=0.15", "--fault", "garbage=0.15", "--fault", "split=0.2", "--fault",
                          "crlf=0.2", "--fault", "lowercase=0.2", "--fault", "wrong-address=0.1"}));
    const std::string path = sensor.FirstLine(kRunLimit);
    ASSERT_FALSE(path.empty());
    first = HostRun(path, capture);
    sensor.Signal(SIGTERM);
    sensor.Wait(kRunLimit);
  }
  // Some cycles brought no reading: exit 1.
  ASSERT_EQ(first.exit_code, 1) << first.err;
  const std::vector<Cycle> cycles = HostCycles(first);
  ASSERT_EQ(cycles.size(), 16u);
  std::map<std::string, int> seen;
  for (const Cycle& c : cycles) ++seen[c.result];
  ASSERT_GT(seen["ok"], 0);
  ASSERT_GT(seen["bad"], 0);
  ASSERT_GT(seen["timeout"], 0);
  // The driver named, in host-sim's summary and in its capture, as the
  // replay that loads the same file names it.
  const std::string named = std::string("driver ") + T0225_DRIVER + " (temperature0225 ";
  const std::size_t at = first.err.find("host-sim: " + named);
  ASSERT_NE(at, std::string::npos) << first.err;
  const std::string described = first.err.substr(at + 17, first.err.find('\n', at) - at - 17);
  EXPECT_NE(ReadFile(capture).find("\n# driver " + described + "\n"), std::string::npos) << described;

  // One line per frame, and for every poll the driver's first verdict is
  // host-sim's.
  const Outcome r =
      e2e::Run(Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "--format", "jsonl"}),
               kRunLimit);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("frame-tool: driver " + described + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("recorded with the driver"), std::string::npos) << "the same driver: " << r.err;
  const std::vector<Line> lines = Lines(r.out);
  std::size_t frames_in_capture = 0, noise_in_capture = 0;
  {
    std::istringstream in(ReadFile(capture));
    for (std::string s; std::getline(in, s);) {
      if (s.find(" tx ~") != std::string::npos) ++frames_in_capture;
      if (s.find(" rx ") == std::string::npos) continue;
      for (char c : s) frames_in_capture += c == '~';
      if (s.find(" rx \\xFF") != std::string::npos) ++noise_in_capture;
    }
  }
  // Per poll, as host-sim sums up its wait: ok at the first accepted
  // reply, else bad if a reply was rejected, else the driver's answer when
  // the wait ended (no_reply).
  std::size_t frames = 0, noise = 0;
  std::vector<Cycle> judged;
  bool open = false;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.raw);
    const std::string kind = l.Str("kind");
    if (kind == "noise") ++noise;
    if (kind == "poll" || kind == "reply" || kind == "other") ++frames;
    if (kind == "poll") {
      judged.push_back(Cycle{"", NAN});
      open = true;
      continue;
    }
    if (!open || (kind != "reply" && kind != "no_reply")) continue;
    const std::string result = l.Str("result");
    Cycle& c = judged.back();
    if (result == "ok") {
      c = Cycle{"ok", l.Null("temperature") ? NAN : l.Num("temperature")};
      open = false;
    } else if (result == "bad") {
      c.result = "bad";
    } else if (kind == "no_reply" && c.result.empty()) {
      c.result = result;
    }
  }
  EXPECT_EQ(frames, frames_in_capture);
  EXPECT_EQ(noise, noise_in_capture);
  ASSERT_EQ(judged.size(), cycles.size()) << r.out;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    EXPECT_EQ(judged[i].result, cycles[i].result);
    // The monitor prints the float's shortest text: read as a float, it is
    // the stored double.
    if (cycles[i].result == "ok") {
      EXPECT_EQ(static_cast<float>(judged[i].temperature), static_cast<float>(cycles[i].temperature));
    } else {
      EXPECT_TRUE(std::isnan(judged[i].temperature));
    }
  }

  // The capture's replies, poll by poll, against a new host-sim run.
  const std::string again = dir.path() + "/again.cap";
  const Outcome mixed =
      e2e::Run(Command(T0225_SENSOR_SIM, {"--replay", capture, "--fault", "drop=1"}), kRunLimit);
  EXPECT_EQ(mixed.exit_code, 2);
  EXPECT_NE(mixed.err.find("--replay answers with the capture's bytes: --fault does not apply"),
            std::string::npos)
      << mixed.err;
  Child replayed(Command(T0225_SENSOR_SIM, {"--replay", capture}));
  const std::string path = replayed.FirstLine(kRunLimit);
  ASSERT_FALSE(path.empty());
  const Outcome second = HostRun(path, again);
  replayed.Signal(SIGTERM);
  const Outcome s = replayed.Wait(kRunLimit);
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_NE(s.err.find("16 polls, " + std::to_string(seen["timeout"]) + " of them unanswered"),
            std::string::npos)
      << s.err;
  EXPECT_EQ(second.exit_code, 1) << second.err;
  const std::vector<Cycle> reenacted = HostCycles(second);
  ASSERT_EQ(reenacted.size(), cycles.size()) << second.out;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    EXPECT_EQ(reenacted[i].result, cycles[i].result);
    if (std::isnan(cycles[i].temperature)) {
      EXPECT_TRUE(std::isnan(reenacted[i].temperature));
    } else {
      EXPECT_EQ(reenacted[i].temperature, cycles[i].temperature);
    }
  }
}

}  // namespace
