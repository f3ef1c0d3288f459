// SPDX-License-Identifier: MIT
// The tools' command lines: usage errors, run-time failures before the
// first cycle, --help and --version.
#include <dirent.h>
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
      {T0225_HOST_SIM,
       {"--count", "0x10"},
       2,
       "--count: '0x10' is not a whole number, a count from 0 to 2^40"},
      {T0225_HOST_SIM,
       {"--device-no", "99999999999"},
       2,
       "--device-no: '99999999999' is out of range, -2147483648 to 2147483647"},
      {T0225_SENSOR_SIM, {"--count", "-1"}, 2, "--count: '-1' is out of range, a count from 0 to 2^40"},
      // A scalar option given twice: the last one is taken, and judged.
      {T0225_HOST_SIM, {"--interval", "-1", "--interval", "zz"}, 2, "--interval: 'zz' is not a number"},
      {T0225_SENSOR_SIM, {"--split-pause", "-1", "--split-pause", "x"}, 2, "--split-pause: 'x' is not 0"},
      {T0225_HOST_SIM, {"--baud", "12345"}, 2, "--baud: '12345'"},
      {T0225_HOST_SIM, {"--parity", "mark"}, 2, "--parity: 'mark'"},
      {T0225_HOST_SIM, {"--frobnicate"}, 2, "frobnicate"},
      {T0225_HOST_SIM, {"--port", ""}, 2, "--port: an empty path"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--simulate"}, 2, "exclude each other"},
      {T0225_HOST_SIM, {"--port", "/dev/null", "--fault", "drop=1"}, 2, "need --simulate"},
      {T0225_HOST_SIM, {"--reconnect"}, 2, "--reconnect needs --port"},
      {T0225_HOST_SIM,
       {"--metrics-interval", "0"},
       2,
       "host-sim: --metrics-interval: '0' is not a number of seconds from 0.1 to 86400 (see --help)\n"},
      {T0225_FRAME_TOOL,
       {"replay", "/dev/null", "--metrics-interval", "0"},
       2,
       "frame-tool: --metrics-interval: '0' is not a number of seconds from 0.1 to 86400 (see --help)\n"},
      {T0225_HOST_SIM, {"--driver", "/nonexistent/libtemperature0225.so"}, 3, "cannot load the driver"},
      {T0225_HOST_SIM, {"--driver", T0225_NO_ENTRY_POINTS}, 3, "no symbol CMDSend_0225"},
      {T0225_HOST_SIM,
       {"--driver", T0225_DRIVER, "--port", "/nonexistent/tty"},
       3,
       "/nonexistent/tty: No such file or directory"},
      {T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--port", "/dev/null"}, 3, "/dev/null: not a terminal"},
      // The port is opened before the chart's file, so that a port that
      // fails leaves no file behind (Output.NoFileLeftByARunThatFailsToStart
      // has the chart's own failure).
      {T0225_HOST_SIM,
       {"--driver", T0225_DRIVER, "--port", "/dev/null", "--svg", no_dir},
       3,
       "host-sim: /dev/null: not a terminal"},
      {T0225_SENSOR_SIM, {"--fault", "melt=1"}, 2, "--fault: 'melt=1'"},
      {T0225_SENSOR_SIM, {"--fault", "drop=2"}, 2, "--fault: 'drop=2'"},
      {T0225_SENSOR_SIM, {"--temperature", "-1"}, 2, "--temperature: '-1'"},
      {T0225_SENSOR_SIM, {"--temperature", "0x10"}, 2, "--temperature: '0x10'"},
      {T0225_SENSOR_SIM, {"--profile", "1:2"}, 2, "--profile: '1:2'"},
      {T0225_SENSOR_SIM, {"--address", "0x10000"}, 2, "--address: '0x10000'"},
      {T0225_SENSOR_SIM, {"--status", "0x01"}, 2, "--status: '0x01' is not 0 to 255"},
      {T0225_SENSOR_SIM, {"--baud", "7"}, 2, "--baud: '7'"},
      {T0225_SENSOR_SIM, {"--profile", "1:2:3:4"}, 2, "--profile: '1:2:3:4'"},
      // The emulator's options are checked by host-sim itself, as sensor-sim
      // checks them, before it starts one; each message names the option given.
      {T0225_HOST_SIM, {"--fault", "drop=2"}, 2, "--fault: 'drop=2' is not KIND=P"},
      {T0225_HOST_SIM, {"--fault", "melt=1"}, 2, "--fault: 'melt=1' is not KIND=P"},
      {T0225_HOST_SIM,
       {"--temperature", "700"},
       2,
       "--temperature: '700' is not a temperature from 0 to 655.35"},
      {T0225_HOST_SIM, {"--profile", "1:2"}, 2, "--profile: '1:2' is not FROM:TO:STEP"},
      {T0225_HOST_SIM, {"--status", "300"}, 2, "--status: '300' is not 0 to 255"},
      {T0225_HOST_SIM, {"--seed", "-1"}, 2, "--seed: '-1' is not 0 to 4294967295"},
      {T0225_HOST_SIM, {"--sim-baud", "7"}, 2, "--sim-baud: '7' is not a baud rate termios knows, or 0"},
      {T0225_HOST_SIM, {"--driver", ""}, 2, "--driver: an empty path"},
      {T0225_FRAME_TOOL, {}, 2, "a subcommand is required: encode, poll, decode, monitor or replay"},
      {T0225_FRAME_TOOL,
       {"bogus"},
       2,
       "'bogus' is not a subcommand: encode, poll, decode, monitor or replay"},
      {T0225_FRAME_TOOL,
       {"monitor", "-p", "/dev/null", "-p", "/dev/null"},
       2,
       "--port: /dev/null and /dev/null are the same port; a tap takes two"},
      {T0225_FRAME_TOOL, {"monitor", "-p", "/dev/null", "--baud", "7"}, 2, "--baud: '7' is not a baud rate"},
      {T0225_FRAME_TOOL,
       {"monitor", "-p", "/dev/null", "--timeout", "5"},
       2,
       "--timeout: '5' is not 6 to 360000 ms"},
      {T0225_FRAME_TOOL,
       {"replay", "x.cap", "--format", "xml"},
       2,
       "--format: 'xml' is not table, csv or jsonl"},
      {T0225_FRAME_TOOL,
       {"replay", "x.cap", "--timeout", "600", "--wait-tick", "100"},
       2,
       "--timeout and --wait-tick set the same thing"},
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
  EXPECT_NE(o.err.find(sensor.path() + ": Permission denied; the port belongs to the group "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("sudo usermod -aG "), std::string::npos) << o.err;
}

TEST(Usage, HelpNamesTheOptionsTypesAndExitCodes) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> programs = {
      {T0225_HOST_SIM,
       {"--discard-echo", "--wait-tick MS", "--timeout MS", "--limit P=V", "--svg FILE", "--simulate",
        "-f,--format", "-p,--port PATH", "-a,--address ADDR", "-b,--baud BAUD", "-c,--count N",
        "-i,--interval S", "--reconnect", "-V,--version", "Numbers: addresses in hexadecimal",
        "Exit codes: 0", "3 run-time failure"}},
      {T0225_SENSOR_SIM,
       {"--fault KIND=P", "--profile", "--link PATH", "-b,--baud BAUD", "-c,--count N", "-a,--address ADDR",
        "-V,--version", "Numbers: addresses in hexadecimal", "Exit codes: 0", "3 run-time failure"}},
      {T0225_FRAME_TOOL,
       {"decode", "encode", "poll", "-V,--version", "Exit codes: 0", "1 the driver rejects a frame"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.first);
    const Outcome o = e2e::Run(Command(p.first, {"--help"}), kRunLimit);
    EXPECT_EQ(o.exit_code, 0);
    // The footer's words, wherever its lines are wrapped.
    std::string words = o.out;
    for (std::size_t at = words.find('\n'); at != std::string::npos; at = words.find('\n', at + 1)) {
      if (at + 1 < words.size() && words[at + 1] != ' ' && words[at + 1] != '\n') words[at] = ' ';
    }
    for (const char* option : p.second)
      EXPECT_NE(words.find(option), std::string::npos) << option << "\n" << o.out;
    EXPECT_EQ(o.out.find("TEXT"), std::string::npos) << "every value has its type: " << o.out;
  }
}

// Standard input that cannot be read is a run-time failure (3), not a usage
// error: a directory, and a descriptor that is not open.
TEST(Usage, DecodeOfAnUnreadableStandardInputExitsThree) {
  const std::vector<std::string> decode = Command(T0225_FRAME_TOOL, {"decode"});
  struct Case {
    const char* redirect;
    const char* says;
  } cases[] = {{"< /", "frame-tool: standard input: Is a directory\n"},
               {"<&-", "frame-tool: standard input: Bad file descriptor\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirect, "sh"};
    argv.insert(argv.end(), decode.begin(), decode.end());
    const Outcome o = e2e::Run(argv, kRunLimit);
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_EQ(o.err, c.says);
  }
}

// Every program's --help and its subcommands'.
const std::vector<std::pair<const char*, std::vector<std::string>>> kHelps = {
    {T0225_HOST_SIM, {"--help"}},
    {T0225_SENSOR_SIM, {"--help"}},
    {T0225_FRAME_TOOL, {"--help"}},
    {T0225_FRAME_TOOL, {"decode", "--help"}},
    {T0225_FRAME_TOOL, {"monitor", "--help"}},
    {T0225_FRAME_TOOL, {"replay", "--help"}},
};

// Every --help, the subcommands' too, fits in 100 columns, and a wrapped
// description goes on under its own start.
TEST(Usage, HelpLinesAreAtMostOneHundredWide) {
  for (const auto& h : kHelps) {
    SCOPED_TRACE(std::string(h.first) + " " + h.second.front());
    const Outcome o = e2e::Run(Command(h.first, h.second), kRunLimit);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    std::istringstream in(o.out);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) EXPECT_LE(line.size(), 100u) << line;
    EXPECT_GT(lines, 5u) << o.out;
  }
  const Outcome o = e2e::Run(Command(T0225_HOST_SIM, {"--help"}), kRunLimit);
  // "--reconnect" has a long description: its second line starts under its first.
  const std::size_t at = o.out.find("  --reconnect ");
  ASSERT_NE(at, std::string::npos) << o.out;
  const std::size_t text = o.out.find_first_not_of(' ', at + 13);
  const std::size_t next = o.out.find('\n', at) + 1;
  EXPECT_EQ(o.out.find_first_not_of(' ', next) - next, text - at) << o.out;
}

// Each help is wrapped once, at 100 columns: a line is broken only where
// the next word would not fit, so no line of a word or two is left behind
// by a second wrap of text already broken by hand.
TEST(Usage, HelpIsWrappedOnce) {
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  for (const auto& h : kHelps) {
    SCOPED_TRACE(std::string(h.first) + " " + h.second.front());
    const Outcome o = e2e::Run(Command(h.first, h.second), kRunLimit);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string& next = lines[i + 1];
      if (line.empty() || next.empty() || indent(next) == std::string::npos) continue;
      // The next line starts an option or a subcommand (two spaces in), a
      // heading, or a paragraph of its own.
      const std::string start = next.substr(indent(next));
      const bool item = start[0] == '-' || indent(next) == 2 || next.back() == ':' ||
                        start.rfind("Usage:", 0) == 0 || (indent(next) == 0) != (indent(line) == 0);
      if (item || line.back() == ':' || line.back() == '.') continue;
      const std::string word = start.substr(0, start.find(' '));
      EXPECT_GT(line.size() + 1 + word.size(), 100u) << "'" << word << "' would have fitted on\n" << line;
    }
  }
}

// argv run with its standard output on path (a shell redirection), or
// piped into `head -c 0` for a reader that goes away at once.
Outcome RunWithOutput(const std::vector<std::string>& argv, const std::string& to) {
  std::vector<std::string> sh = {"/bin/sh", "-c", to == "head" ? "\"$@\" | head -c 0" : "exec \"$@\" >" + to,
                                 "sh"};
  sh.insert(sh.end(), argv.begin(), argv.end());
  return Run(sh, kRunLimit);
}

// Standard output that takes nothing is a run-time failure like any other
// file: one line naming it and the reason, exit 3. A reader that goes away
// (a pipe into head) is the pipeline's end: nothing is said.
TEST(Output, StandardOutputThatCannotBeWrittenIsExitThree) {
  TempDir dir;
  const std::string capture = dir.path() + "/exchange.t0225";
  {
    std::ofstream c(capture);
    c << "# t0225-capture 1\n# start 2026-12-21T02:30:00.000000Z\n# wait-tick 200\n"
      << "0.100000 tx ~20010002800800000000FC2B\\r\n0.150000 rx ~20010002600A0000000992FBB0\\r\n1.000000 "
         "end\n";
  }
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"frame-tool poll", Command(T0225_FRAME_TOOL, {"poll", "2001"}), 0},
      {"frame-tool encode", Command(T0225_FRAME_TOOL, {"encode", "2001", "46", "42"}), 0},
      {"frame-tool decode", Command(T0225_FRAME_TOOL, {"decode", "~20010002600A0000000992FBB0\\r"}), 0},
      {"frame-tool replay", Command(T0225_FRAME_TOOL, {"replay", "--driver", T0225_DRIVER, capture}), 0},
      {"host-sim",
       Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--count", "2", "--interval", "0"})), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome sound = e2e::Run(c.argv, kRunLimit);
    EXPECT_EQ(sound.exit_code, c.exit_code) << sound.err;
    ASSERT_FALSE(sound.out.empty());
    const Outcome full = RunWithOutput(c.argv, "/dev/full");
    EXPECT_EQ(full.exit_code, 3) << full.err;
    const std::string says = std::string(c.name).substr(0, std::string(c.name).find(' ')) +
                             ": standard output: No space left on device\n";
    EXPECT_NE(full.err.find(says), std::string::npos) << full.err;
    const Outcome gone = RunWithOutput(c.argv, "head");
    EXPECT_EQ(gone.err.find("standard output"), std::string::npos) << gone.err;
  }
}

// A reader that goes away (tool | head) ends every command of every tool
// the same way: no SIGPIPE death (exit 141 in a shell), nothing said about
// standard output, the summary still given, and the exit code the run's own
// verdict on what it did. Standard output here is a pipe whose reader has
// gone before the tool starts, so that its first write fails, and the tool
// starts with SIGPIPE at its default, as from a shell.
TEST(Output, ReaderGoneEndsEveryCommandQuietly) {
  TempDir dir;
  const std::string capture = dir.path() + "/exchange.t0225";
  {
    std::ofstream c(capture);
    c << "# t0225-capture 1\n# start 2026-12-21T02:30:00.000000Z\n# wait-tick 200\n"
      << "0.100000 tx ~20010002800800000000FC2B\\r\n0.150000 rx ~20010002600A0000000992FBB0\\r\n1.000000 "
         "end\n";
  }
  // More frames than a pipe's buffer takes decoded; the last one rejected,
  // which decode, ended at the first frame its reader did not take, never
  // judges.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += kWorkedReply + "\n";
  many += "~2001\\r\n";
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    int exit_code;
    const char* summary;  // what standard error ends with, or nullptr
  };
  const std::vector<Case> cases = {
      {"frame-tool --help", Command(T0225_FRAME_TOOL, {"--help"}), {}, 0, nullptr},
      {"frame-tool --version", Command(T0225_FRAME_TOOL, {"--version"}), {}, 0, nullptr},
      {"frame-tool replay --help", Command(T0225_FRAME_TOOL, {"replay", "--help"}), {}, 0, nullptr},
      {"frame-tool poll", Command(T0225_FRAME_TOOL, {"poll", "2001"}), {}, 0, nullptr},
      {"frame-tool poll --raw", Command(T0225_FRAME_TOOL, {"poll", "--raw", "2001"}), {}, 0, nullptr},
      {"frame-tool encode", Command(T0225_FRAME_TOOL, {"encode", "2001", "46", "42"}), {}, 0, nullptr},
      {"frame-tool decode FRAME",
       Command(T0225_FRAME_TOOL, {"decode", "~20010002600A0000000992FBB0\\r"}),
       {},
       0,
       nullptr},
      {"frame-tool decode (a rejected frame)",
       Command(T0225_FRAME_TOOL, {"decode", "~2001\\r"}),
       {},
       1,
       nullptr},
      {"frame-tool decode < frames", Command(T0225_FRAME_TOOL, {"decode"}), many, 0, nullptr},
      {"frame-tool replay",
       Command(T0225_FRAME_TOOL, {"replay", "--driver", T0225_DRIVER, capture}),
       {},
       0,
       "frame-tool: driver "},
      {"host-sim --help", Command(T0225_HOST_SIM, {"--help"}), {}, 0, nullptr},
      {"host-sim --version", Command(T0225_HOST_SIM, {"--version"}), {}, 0, nullptr},
      {"host-sim",
       Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--count", "2", "--interval", "0"})),
       {},
       0,
       "host-sim: driver "},
      {"sensor-sim --help", Command(T0225_SENSOR_SIM, {"--help"}), {}, 0, nullptr},
      {"sensor-sim --version", Command(T0225_SENSOR_SIM, {"--version"}), {}, 0, nullptr},
      {"sensor-sim", Command(T0225_SENSOR_SIM, {}), {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunReaderGone(c.argv, kRunLimit, c.input);
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_EQ(o.err.find("standard output"), std::string::npos) << o.err;
    if (c.summary != nullptr) {
      EXPECT_NE(o.err.find(c.summary), std::string::npos) << o.err;
    }
  }

  // The monitor, once the poll it saw is printed: the watch ends as a stop,
  // the poll still waiting (exit 1), with its summary.
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child monitor(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "-p", line.path()}), {}, -1,
                true);
  ASSERT_TRUE(monitor.WaitForErr("watching", kStartLimit));
  line.Send(oracle::Poll(0x2001));
  const Outcome o = monitor.Wait(EndLimit());
  EXPECT_FALSE(o.overran);
  EXPECT_EQ(o.signal, 0) << o.err;
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.err.find("standard output"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("frame-tool: 0x2001: 1 poll"), std::string::npos) << o.err;

  // --help checked as any output: a full disk is exit 3 with its line.
  for (const char* program : {T0225_FRAME_TOOL, T0225_HOST_SIM, T0225_SENSOR_SIM}) {
    SCOPED_TRACE(program);
    const Outcome full = RunWithOutput(Command(program, {"--help"}), "/dev/full");
    EXPECT_EQ(full.exit_code, 3) << full.err;
    EXPECT_NE(full.err.find(": standard output: No space left on device\n"), std::string::npos) << full.err;
  }
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// A run that fails before its first poll or its first chunk (the port, the
// capture, a later output that cannot be set up) leaves none of its output
// files behind: they are created once the line or the capture is open, and
// removed again when a later one fails.
TEST(Output, NoFileLeftByARunThatFailsToStart) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  Sensor sensor({});
  ASSERT_FALSE(sensor.path().empty());
  DevicePty line;
  ASSERT_TRUE(line.ok());
  // An address no interface has: listening there fails at run time.
  const std::string no_listen = "192.0.2.1:9100";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"host-sim, a port that fails",
       Command(T0225_HOST_SIM, HostArgs({"--port", d + "ttyUSB0", "--svg", d + "x.svg", "--record",
                                         d + "r.cap", "--metrics-file", d + "m.prom"})),
       "ttyUSB0: No such file or directory"},
      {"host-sim, --metrics after the line, --record and --svg",
       Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--count", "1", "--svg", d + "x.svg",
                                         "--record", d + "r.cap", "--metrics", no_listen})),
       "--metrics 192.0.2.1:9100: "},
      {"host-sim, --svg after --record",
       Command(T0225_HOST_SIM, HostArgs({"--port", sensor.path(), "--count", "1", "--record", d + "r.cap",
                                         "--svg", d + "no-such-dir/x.svg"})),
       "/no-such-dir/x.svg: No such file or directory\n"},
      {"monitor, a port that fails",
       Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "-p", d + "ttyUSB0", "--pcap",
                                  d + "f.pcapng", "--record", d + "r.cap", "--metrics-file", d + "m.prom"}),
       "ttyUSB0: No such file or directory"},
      {"monitor, --metrics after the line, --record and --pcap",
       Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "-p", line.path(), "--pcap",
                                  d + "f.pcapng", "--record", d + "r.cap", "--metrics", no_listen}),
       "--metrics 192.0.2.1:9100: "},
      {"monitor, --pcap after --record",
       Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "-p", line.path(), "--record",
                                  d + "r.cap", "--pcap", d + "no-such-dir/f.pcapng"}),
       "--pcap "},
      {"replay, a capture that fails",
       Command(T0225_FRAME_TOOL, {"replay", "--driver", T0225_DRIVER, d + "none.cap", "--pcap",
                                  d + "f.pcapng", "--metrics-file", d + "m.prom"}),
       "none.cap: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = e2e::Run(c.argv, kRunLimit);
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{}) << o.err;
  }
  // A device given as an output is never removed.
  const Outcome o =
      e2e::Run(Command(T0225_FRAME_TOOL, {"monitor", "--driver", T0225_DRIVER, "-p", line.path(), "--record",
                                          "/dev/null", "--metrics", no_listen}),
               kRunLimit);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  struct stat st {};
  EXPECT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A csv file is always headed, also when no cycle brought a line.
TEST(Output, CsvHeaderWithoutAnyCycle) {
  DevicePty line;
  ASSERT_TRUE(line.ok());
  Child host(Command(T0225_HOST_SIM, {"--driver", T0225_DRIVER, "--format", "csv", "--port", line.path(),
                                      "--timeout", "60000"}));
  ASSERT_FALSE(line.Request(kStartLimit).empty());
  host.Signal(SIGINT);
  const Outcome o = host.Wait(EndLimit());
  EXPECT_EQ(
      o.out,
      "cycle,time,address,result,code,temperature,status,stored_temperature,upper_a,upper_b,lower,ms\n");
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
