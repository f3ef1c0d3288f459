// SPDX-License-Identifier: MIT
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef T0225_EMULATOR
// With no emulator configured, Command adds no prefix and Emulated is false.
#define T0225_EMULATOR ""
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped child may take to go after SIGTERM.
constexpr Millis kGrace{3000};

}  // namespace

// The emulator and its arguments are one string split at '|', so an argument may hold spaces:
// "a|-b|c" puts three words before the program. Empty parts are dropped.
std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  std::stringstream emulator(T0225_EMULATOR);
  for (std::string part; std::getline(emulator, part, '|');) {
    if (!part.empty()) argv.push_back(part);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A string of nothing but '|' counts as no emulator, in step with Command, which drops empty
// parts.
bool Emulated() { return std::string(T0225_EMULATOR).find_first_not_of('|') != std::string::npos; }

bool EmulatorJoinsNoThreads() { return std::string(T0225_EMULATOR).find("qemu-i386") != std::string::npos; }

Child::Child(const std::vector<std::string>& argv, const std::string& input, int run_as, bool reader_gone) {
  int out[2], err[2], in[2];
  // Close-on-exec keeps the original pipe ends out of the program; the dup2 copies on 0, 1 and 2
  // do not carry the flag. A child that kept in[1] would never see the end of its own input. On
  // failure pid_ stays -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
  // Closed before the fork, so that neither process holds a read end when the child first writes.
  if (reader_gone) ::close(out[0]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The group goes first: once the user id is no longer root, setgid would be refused.
    if (run_as >= 0 &&
        (::setgid(static_cast<gid_t>(run_as)) != 0 || ::setuid(static_cast<uid_t>(run_as)) != 0)) {
      std::fprintf(stderr, "setuid %d: %s\n", run_as, std::strerror(errno));
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when exec failed. The message arrives through the error pipe, and _exit leaves
    // this copy of the test's buffers and exit handlers alone.
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  // Small inputs only: they fit the pipe. A child that ends without reading
  // them closes the pipe: that is an EPIPE here, not the test's end.
  ::signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    const ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  // -1 marks a closed end: poll ignores it, and the destructor does not close a number that may
  // since belong to another file.
  out_ = reader_gone ? -1 : out[0];
  err_ = err[0];
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) Stop();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// kill with -1 would signal every process it may, and a reaped id may already belong to another
// process.
void Child::Signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// done is asked before each poll, so text collected earlier ends the wait at once.
void Child::Collect(const std::function<bool()>& done, Clock::time_point deadline) {
  while (Clock::now() < deadline && !done()) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int open = (out_ >= 0) + (err_ >= 0);
    if (open == 0) break;
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (::poll(p, 2, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as well as data: read drains what is left, then returns 0 and the end is
      // closed.
      if (p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      int& fd = i == 0 ? out_ : err_;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (i == 0 ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
}

bool Child::WaitForErr(const std::string& text, Millis limit) {
  Collect([&] { return err_text_.find(text) != std::string::npos; }, Clock::now() + limit);
  // Collect also returns at the deadline or when the pipes close, so the text is looked for again.
  return err_text_.find(text) != std::string::npos;
}

bool Child::WaitForOut(const std::string& text, Millis limit) {
  Collect([&] { return out_text_.find(text) != std::string::npos; }, Clock::now() + limit);
  return out_text_.find(text) != std::string::npos;
}

bool Child::WaitForLines(std::size_t lines, Millis limit) {
  auto whole = [&] {
    return static_cast<std::size_t>(std::count(out_text_.begin(), out_text_.end(), '\n')) >= lines;
  };
  Collect(whole, Clock::now() + limit);
  return whole();
}

// The line is taken out of out_text_: a second call gives the next one, and Wait's out lacks both.
// Without a newline in time, the partial text stays.
std::string Child::FirstLine(Millis limit) {
  Collect([this] { return out_text_.find('\n') != std::string::npos; }, Clock::now() + limit);
  const std::size_t nl = out_text_.find('\n');
  if (nl == std::string::npos) return {};
  std::string line = out_text_.substr(0, nl);
  out_text_.erase(0, nl + 1);
  return line;
}

void Child::Stop() {
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kGrace;
  // 0 means still running; the child's id or an error ends the loop.
  while (::waitpid(pid_, &status_, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      break;
    }
    ::usleep(5000);
  }
  reaped_ = true;
}

Outcome Child::Wait(Millis limit) {
  Outcome o;
  // Without this, waitpid(-1) would reap whichever child ended first.
  if (pid_ <= 0) return o;
  const auto deadline = Clock::now() + limit;
  // Output ends when the child and everything holding its pipes are gone.
  const auto never = [] { return false; };
  Collect(never, deadline);
  if (!reaped_) {
    while (::waitpid(pid_, &status_, WNOHANG) == 0 && Clock::now() < deadline) ::usleep(2000);
    // If the loop above reaped the child, this call returns -1, not 0, and the child does not
    // count as overrun.
    if (::waitpid(pid_, &status_, WNOHANG) == 0) {
      o.overran = true;
      Stop();
    }
    reaped_ = true;
  }
  // Picks up what was written while stopping; bounded, as a grandchild may hold the pipes open.
  Collect(never, Clock::now() + Millis(200));
  if (WIFEXITED(status_)) o.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) o.signal = WTERMSIG(status_);
  o.out = out_text_;
  o.err = err_text_;
  return o;
}

Outcome Run(const std::vector<std::string>& argv, Millis limit, const std::string& input) {
  Child c(argv, input);
  return c.Wait(limit);
}

Outcome RunReaderGone(const std::vector<std::string>& argv, Millis limit, const std::string& input) {
  Child c(argv, input, -1, true);
  return c.Wait(limit);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/t0225-tools-XXXXXX";
  // mkdtemp fills in the X's in place. On failure path_ stays empty and the destructor does
  // nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (DIR* d = ::opendir(path_.c_str())) {
    // rmdir needs an empty directory, so the files go first.
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path_.c_str());
}

}  // namespace e2e
