// SPDX-License-Identifier: MIT
#include "tools/common/output.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/common/exit_codes.h"

namespace tools {

bool OutputCheck::Failed(int error) {
  if (!failed_) {
    failed_ = true;
    reader_gone_ = error == EPIPE;
    reason_ = error != 0 ? std::strerror(error) : "a write failed";
  }
  return false;
}

bool OutputCheck::Flush(std::FILE* out) {
  if (failed_) return false;
  // errno is left as it is: a write that failed before (a printer's own
  // fflush) set the stream's error flag and errno, and a flush of nothing
  // more changes neither.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return Failed(errno);
  return true;
}

bool OutputCheck::Close(std::FILE* out) {
  const bool flushed = Flush(out);
  errno = 0;
  if (std::fclose(out) != 0 && flushed) return Failed(errno);
  return flushed;
}

int OutputCheck::Exit(const char* program, int rc) const {
  if (!failed_ || reader_gone_) return rc;
  std::fprintf(stderr, "%s: standard output: %s\n", program, reason_.c_str());
  return kExitRuntime;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

int StandardOutputExit(const char* program, int rc) {
  OutputCheck check;
  check.Flush(stdout);
  return check.Exit(program, rc);
}

}  // namespace tools
