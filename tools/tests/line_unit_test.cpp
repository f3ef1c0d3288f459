// SPDX-License-Identifier: MIT
// The serial line's pieces without a peer: settings in words, character
// and write times, what a read or a poll result means, standard output's
// failures, a wait whose deadline has passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/exit_codes.h"
#include "tools/common/line.h"
#include "tools/common/output.h"
#include "tools/common/signals.h"

namespace {

using std::chrono::nanoseconds;

TEST(LineUnit, SettingsInWordsAndTimes) {
  EXPECT_EQ(tools::Describe({9600, 8, 1, tools::Parity::kNone}), "9600 8N1");
  EXPECT_EQ(tools::Describe({19200, 7, 2, tools::Parity::kEven}), "19200 7E2");
  EXPECT_EQ(tools::Describe({1200, 5, 1, tools::Parity::kOdd}), "1200 5O1");
  // Start bit, data bits, parity bit, stop bits.
  EXPECT_EQ(
      std::chrono::duration_cast<nanoseconds>(tools::CharTime({9600, 8, 1, tools::Parity::kNone})).count(),
      1041666);  // 10 bits
  EXPECT_EQ(
      std::chrono::duration_cast<nanoseconds>(tools::CharTime({9600, 7, 2, tools::Parity::kOdd})).count(),
      1145833);  // 11 bits
  EXPECT_EQ(
      std::chrono::duration_cast<nanoseconds>(tools::CharTime({2400, 8, 1, tools::Parity::kEven})).count(),
      4583333);  // 11 bits; no time that is a whole nanosecond, which x87 arithmetic may cut to one less
  // Four character times a byte, at least a second.
  const tools::LineSettings slow{1200, 8, 1, tools::Parity::kNone};  // 8333333 ns a character
  EXPECT_EQ(tools::WriteTime(30, slow), std::chrono::seconds(1));    // 120 of them: 999999960 ns
  EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(tools::WriteTime(31, slow)).count(), 1033333292);
  EXPECT_EQ(tools::WriteTime(0, slow), std::chrono::seconds(1));
  speed_t speed;
  for (unsigned baud : {50u, 75u, 110u, 134u, 150u, 200u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u,
                        38400u, 57600u, 115200u, 230400u, 460800u, 921600u}) {
    SCOPED_TRACE(baud);
    EXPECT_TRUE(tools::SpeedFor(baud, &speed));
  }
  EXPECT_TRUE(tools::SpeedFor(9600, &speed));
  EXPECT_EQ(speed, static_cast<speed_t>(B9600));
  EXPECT_TRUE(tools::SpeedFor(115200, &speed));
  EXPECT_EQ(speed, static_cast<speed_t>(B115200));
  for (unsigned baud : {0u, 1u, 9601u, 14400u, 1000000u}) {
    SCOPED_TRACE(baud);
    EXPECT_FALSE(tools::SpeedFor(baud, &speed));
  }
}

// A pseudo-terminal's settings as set and read back (no bytes pass).
TEST(LineUnit, SettingsReadBackAsSet) {
  tools::Pty pty;
  const std::string err = tools::OpenPty(&pty);
  if (!err.empty()) GTEST_SKIP() << "no pseudo-terminal here: " << err;
  // A pty keeps 8 data bits and no parity whatever is set (the kernel's
  // pty driver): the speed and the stop bits are what reads back. Speeds
  // up to 115200: qemu-user reads a higher one back as 0.
  for (const tools::LineSettings& s : {tools::LineSettings{19200, 8, 2, tools::Parity::kNone},
                                       tools::LineSettings{1200, 8, 1, tools::Parity::kNone},
                                       tools::LineSettings{115200, 8, 1, tools::Parity::kNone},
                                       tools::LineSettings{50, 8, 2, tools::Parity::kNone}}) {
    SCOPED_TRACE(tools::Describe(s));
    ASSERT_EQ(tools::ApplyLine(pty.slave, s), "");
    tools::LineSettings back{};
    ASSERT_EQ(tools::ReadLine(pty.slave, &back), "");
    EXPECT_EQ(tools::Describe(back), tools::Describe(s));
  }
  EXPECT_EQ(tools::ApplyLine(pty.slave, {9601, 8, 1, tools::Parity::kNone}), "unsupported baud rate 9601");
  EXPECT_EQ(tools::ApplyLine(pty.slave, {9600, 9, 1, tools::Parity::kNone}), "unsupported data bits 9");
  EXPECT_EQ(tools::ApplyLine(pty.slave, {9600, 8, 3, tools::Parity::kNone}), "unsupported stop bits 3");
  ::close(pty.slave);
  ::close(pty.master);
}

// A port held as serial programs hold one, and left as it was found.
TEST(LineUnit, PortHeldAndItsSettingsPutBack) {
  tools::Pty pty;
  const std::string err = tools::OpenPty(&pty);
  if (!err.empty()) GTEST_SKIP() << "no pseudo-terminal here: " << err;
  ASSERT_EQ(tools::ApplyLine(pty.slave, {19200, 8, 1, tools::Parity::kNone}), "");
  {
    tools::Port port;
    ASSERT_EQ(port.Open(pty.path), "");
    EXPECT_TRUE(port.is_open());
    // A second open of the same port: refused by the lock, or for root
    // (whom TIOCEXCL does not stop) by the lock alone.
    tools::Port second;
    const std::string busy = second.Open(pty.path);
    EXPECT_TRUE(busy == pty.path + ": in use by another program, which holds its lock" ||
                busy == pty.path + ": Device or resource busy: another program holds the port exclusively")
        << busy;
    EXPECT_FALSE(second.is_open());
    ASSERT_EQ(tools::ApplyLine(port.fd(), {1200, 8, 2, tools::Parity::kNone}), "");
    port.Close();
    EXPECT_FALSE(port.is_open());
    port.Close();  // again: nothing
  }
  tools::LineSettings back{};
  ASSERT_EQ(tools::ReadLine(pty.slave, &back), "");
  EXPECT_EQ(tools::Describe(back), "19200 8N1");
  tools::Port again;
  EXPECT_EQ(again.Open(pty.path), "") << "the lock released at the close";
  again.Close();
  tools::Port null;
  EXPECT_EQ(null.Open("/dev/null"), "/dev/null: not a terminal");
  std::string open_err;
  EXPECT_EQ(tools::OpenLine("/dev/null", &open_err), -1);
  EXPECT_EQ(open_err, "/dev/null: not a terminal");
  EXPECT_EQ(tools::OpenLine("/nonexistent/tty", &open_err), -1);
  EXPECT_EQ(open_err, "/nonexistent/tty: No such file or directory");
  ::close(pty.slave);
  ::close(pty.master);
}

// A write the far end does not take ends at its deadline, saying how much
// was left; a descriptor that fails ends it at once.
TEST(LineUnit, WriteAllUntilItsDeadline) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  const tools::WriteResult r =
      tools::WriteAll(p[1], reinterpret_cast<const unsigned char*>(big.data()), big.size(),
                      tools::Clock::now() + std::chrono::milliseconds(20));
  EXPECT_EQ(r.status, tools::WriteStatus::kTimedOut);
  EXPECT_EQ(r.error.rfind("write: ", 0), 0u) << r.error;
  // What is left is what the pipe did not take.
  ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  std::size_t taken = 0;
  char sink[4096];
  for (ssize_t n; (n = ::read(p[0], sink, sizeof sink)) > 0;) taken += static_cast<std::size_t>(n);
  EXPECT_EQ(r.error, "write: " + std::to_string(big.size() - taken) +
                         " of 1048576 bytes not taken by the far end in time");
  ::close(p[0]);
  ::close(p[1]);
  const tools::WriteResult done = tools::WriteAll(-1, nullptr, 0, tools::Clock::now());
  EXPECT_EQ(done.status, tools::WriteStatus::kDone);
  const tools::WriteResult bad = tools::WriteAll(-1, reinterpret_cast<const unsigned char*>("a"), 1,
                                                 tools::Clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(bad.status, tools::WriteStatus::kLost);
  EXPECT_EQ(bad.error, "write: " + std::string(std::strerror(EBADF)));
}

// What a poll result and a read mean: bytes before a hang-up, end of file
// as the peer gone, nothing while the line is up and quiet.
TEST(LineUnit, ReadSomeAndHangupReasons) {
  EXPECT_EQ(tools::HangupReason(0), "");
  EXPECT_EQ(tools::HangupReason(POLLIN), "");
  EXPECT_EQ(tools::HangupReason(POLLHUP), "the line hung up (POLLHUP)");
  EXPECT_EQ(tools::HangupReason(POLLERR | POLLHUP), "error on the line (POLLERR)");
  EXPECT_EQ(tools::HangupReason(POLLNVAL | POLLERR | POLLHUP), "the descriptor is closed (POLLNVAL)");

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  unsigned char buf[8];
  tools::ReadResult r = tools::ReadSome(p[0], POLLIN, buf, sizeof buf);
  EXPECT_EQ(r.status, tools::ReadStatus::kNothing) << "EAGAIN: nothing yet";
  r = tools::ReadSome(p[0], POLLIN | POLLHUP, buf, sizeof buf);
  EXPECT_EQ(r.status, tools::ReadStatus::kLost);
  EXPECT_EQ(r.lost, "the line hung up (POLLHUP)");
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  r = tools::ReadSome(p[0], POLLIN | POLLHUP, buf, sizeof buf);
  EXPECT_EQ(r.status, tools::ReadStatus::kData) << "bytes first, then the hang-up";
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  r = tools::ReadSome(p[0], 0, buf, sizeof buf);
  EXPECT_EQ(r.status, tools::ReadStatus::kNothing);
  ::close(p[1]);
  r = tools::ReadSome(p[0], POLLIN, buf, sizeof buf);
  EXPECT_EQ(r.status, tools::ReadStatus::kLost);
  EXPECT_EQ(r.lost, "end of file: the far end hung up");
  ::close(p[0]);
}

// Standard output that fails is exit 3 with its reason; a reader gone
// away (EPIPE) leaves the exit code as it was.
TEST(LineUnit, OutputFailuresAndTheReaderGone) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::fputs("x", full);
  tools::OutputCheck check;
  EXPECT_FALSE(check.Close(full));
  EXPECT_TRUE(check.failed());
  EXPECT_FALSE(check.reader_gone());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check.Exit("tool", tools::kExitOk), tools::kExitRuntime);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tool: standard output: " + std::string(std::strerror(ENOSPC)) + "\n");

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  std::FILE* gone = ::fdopen(p[1], "w");
  ASSERT_NE(gone, nullptr);
  std::fputs("x", gone);
  tools::OutputCheck pipe_check;
  EXPECT_FALSE(pipe_check.Flush(gone));
  EXPECT_TRUE(pipe_check.reader_gone());
  EXPECT_FALSE(pipe_check.Flush(gone)) << "false from the first failure on";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pipe_check.Exit("tool", tools::kExitFailed), tools::kExitFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::fclose(gone);
  ::sigaction(SIGPIPE, &old, nullptr);

  tools::OutputCheck fine;
  EXPECT_EQ(fine.Exit("tool", tools::kExitFailed), tools::kExitFailed);
  EXPECT_FALSE(fine.failed());
}

// A deadline already passed is a wait of none, not an error.
TEST(LineUnit, WaitUntilAPassedDeadline) {
  EXPECT_EQ(tools::WaitUntil(nullptr, 0, tools::Clock::now() - std::chrono::seconds(1)), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "a", 1), 1);
  pollfd fd{p[0], POLLIN, 0};
  EXPECT_EQ(tools::WaitUntil(&fd, 1, tools::Clock::now() + std::chrono::seconds(5)), 1);
  EXPECT_NE(fd.revents & POLLIN, 0);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_FALSE(tools::StopRequested());
}

}  // namespace
