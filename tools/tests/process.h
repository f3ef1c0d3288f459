// SPDX-License-Identifier: MIT
// Programs under test, run as child processes with a bound on their run
// time. A child that outlives its bound is sent SIGTERM, then SIGKILL, by
// its own process id: the tests end only the processes they started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

using Millis = std::chrono::milliseconds;

struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool overran = false;  // had to be stopped at its bound
  std::string out;
  std::string err;
};

// The emulator prefix of a cross build (empty on the build machine) and the
// program: argv for exec.
std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args);

// True when the programs run under an emulator (a cross build).
bool Emulated();

// True when the programs run under qemu-i386, whose threads a program
// cannot join at its end (std::thread::join throws EDEADLK there): a tool
// with --metrics or --metrics-file aborts as it ends.
bool EmulatorJoinsNoThreads();

class Child {
 public:
  // run_as: a user id for the child to take before exec (root only), or -1.
  // reader_gone: the child's standard output is a pipe whose reader has
  // gone already (tool | head, head ended), so that its first write fails;
  // out stays empty. The child starts with SIGPIPE at its default, as a
  // shell starts a command, whatever this process does with it.
  explicit Child(const std::vector<std::string>& argv, const std::string& input = {}, int run_as = -1,
                 bool reader_gone = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The first line of standard output, within limit; empty if none came.
  std::string FirstLine(Millis limit);

  // Collects output until text has appeared on standard error, within
  // limit. True when it did; the text stays in what Wait returns.
  bool WaitForErr(const std::string& text, Millis limit);
  // The same on standard output.
  bool WaitForOut(const std::string& text, Millis limit);
  // Collects output until standard output holds lines whole lines, within
  // limit. True when it did.
  bool WaitForLines(std::size_t lines, Millis limit);
  // Standard error as collected so far.
  const std::string& err_so_far() const { return err_text_; }

  // Sends sig to this child.
  void Signal(int sig) const;

  // Collects output until the child ends by itself, within limit; past it
  // the child is stopped. The child is reaped.
  Outcome Wait(Millis limit);

 private:
  // Collects until done() or the deadline, or until both pipes close.
  void Collect(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  void Stop();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_text_;
  std::string err_text_;
};

// Runs to the end within limit.
Outcome Run(const std::vector<std::string>& argv, Millis limit, const std::string& input = {});
// The same with standard output a pipe whose reader has gone.
Outcome RunReaderGone(const std::vector<std::string>& argv, Millis limit, const std::string& input = {});

// A directory of its own under the temporary directory, removed with what
// is in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace e2e
