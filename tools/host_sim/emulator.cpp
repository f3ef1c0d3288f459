// SPDX-License-Identifier: MIT
#include "tools/host_sim/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/common/signals.h"

namespace host_sim {
namespace {

// How long the emulator may take to publish its pseudo-terminal.
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

// Forks the child with its stdout on a pipe, then reads that pipe until a newline, end of file,
// the deadline or a stop request. When no line comes, pid_ stays set, so the destructor still ends
// the child.
std::string Emulator::Start(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  // Both ends close on exec, but the dup2 copy does not inherit the flag, so the program keeps its
  // stdout alone.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_ = ::fork();
  if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid_ == 0) {
    // It must not outlive us, however we end.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A blocked signal stays blocked across fork and exec, which would hold back the SIGTERM meant
    // to end the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::fprintf(stderr, "host-sim: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(out[1]);
  // Its first line is the slave's path.
  const auto deadline = tools::Clock::now() + kStartLimit;
  std::string line;
  while (line.find('\n') == std::string::npos && tools::Clock::now() < deadline && !tools::StopRequested()) {
    pollfd p{out[0], POLLIN, 0};
    if (tools::WaitUntil(&p, 1, deadline) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of using up the 20 seconds.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos)
    return "the sensor emulator " + program + " published no terminal";
  // Text after the newline is discarded: "/dev/pts/5\nready" leaves "/dev/pts/5".
  path_ = line.substr(0, line.find('\n'));
  return {};
}

std::string Emulator::Ended(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return {};
  const auto deadline = tools::Clock::now() + limit;
  int status = 0;
  pid_t r = 0;
  // waitpid runs before the clock is checked, so a limit of 0 still looks once.
  while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && tools::Clock::now() < deadline &&
         !tools::StopRequested()) {
    tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(10));
  }
  if (r != pid_) return {};
  // The child is reaped and its pid may be reused; -1 keeps the destructor from signalling another
  // process.
  pid_ = -1;
  if (WIFSIGNALED(status))
    return "the sensor emulator was killed by signal " + std::to_string(WTERMSIG(status));
  return "the sensor emulator ended with exit status " + std::to_string(WEXITSTATUS(status));
}

Emulator::~Emulator() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = tools::Clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms for up to 5 seconds; after SIGKILL the blocking wait reaps the child,
  // leaving no zombie.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (tools::Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    ::usleep(10000);
  }
}

}  // namespace host_sim
