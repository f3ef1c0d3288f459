// SPDX-License-Identifier: MIT
// Standard output checked as a file a tool writes is checked: what could
// not be written is a run-time failure (exit 3) with one line naming
// standard output and the reason, never a silent success. A reader that
// went away (host-sim | head) is no failure: that is the pipeline's end, and
// the tool stays quiet about it, as cat and grep do.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

class OutputCheck {
 public:
  // Flushes out after a write; false from the first failure on.
  bool Flush(std::FILE* out);
  // Closes out, flushing what is left; false if anything was lost.
  bool Close(std::FILE* out);
  bool failed() const { return failed_; }
  // The reader went away (EPIPE): the run ends, and nothing is said.
  bool reader_gone() const { return reader_gone_; }
  // rc when everything was written or the reader went away; else "<program>:
  // standard output: <reason>" on standard error and exit 3.
  int Exit(const char* program, int rc) const;

 private:
  bool Failed(int error);
  bool failed_ = false;
  bool reader_gone_ = false;
  std::string reason_;
};

// A reader that goes away shows as EPIPE on the next write, which
// OutputCheck takes for the pipeline's end, instead of SIGPIPE, which would
// end the tool at once (exit 141), without its summary, the capture's end
// or the line's settings put back. Every tool calls it first in main, so
// that its help, its version and every command keep the rule.
void IgnoreBrokenPipe();

// For a tool that writes standard output and ends: stdout flushed and
// checked; the exit code as OutputCheck::Exit gives it.
int StandardOutputExit(const char* program, int rc);

}  // namespace tools
