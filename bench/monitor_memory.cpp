// SPDX-License-Identifier: MIT
// The monitor's memory against the length of its run: frame-tool replay of
// a generated capture of N polls and of one of 10 N, each in a child, and
// the peak resident set size of each (getrusage of the child). A monitor
// whose figures live in fixed space shows the same peak for both.
//
//   build/native/bench/monitor_memory [--polls N]   (default 20000)
//
// Each poll cycle of the capture lasts 100 ms: mostly a reading 12 to 40 ms
// after the poll, every 10th poll unanswered until the next, every 7th
// reply behind two bytes of noise.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/frame_view.h"
#include "tools/common/text.h"

namespace {

std::string Seconds(std::int64_t us) {
  char b[32];
  std::snprintf(b, sizeof b, "%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
  return b;
}

// The capture of polls cycles; its size in bytes, or -1.
long WriteCapture(const std::string& path, long polls) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  std::fprintf(f, "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 200\n");
  const std::string poll = tools::Escape(tools::PollFrame(0x2001));
  std::int64_t us = 0;
  for (long i = 0; i < polls; ++i) {
    us = 100000 * i + 50000;
    std::fprintf(f, "%s bus %s\n", Seconds(us).c_str(), poll.c_str());
    if (i % 10 == 9) continue;
    const std::int64_t after = 12000 + 1000 * (i * 7 % 29);
    const auto centi = static_cast<std::uint16_t>(2000 + i % 500);
    const std::string noise = i % 7 == 3 ? "\\xFF\\x00" : "";
    std::fprintf(f, "%s bus %s%s\n", Seconds(us + after).c_str(), noise.c_str(),
                 tools::Escape(tools::ReadingFrame(0x2001, 0, centi)).c_str());
  }
  std::fprintf(f, "%s end\n", Seconds(us + 100000).c_str());
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

// frame-tool replay of path in a child, its output dropped: the child's
// peak RSS in kB, or -1.
long PeakRss(const char* frame_tool, const char* driver, const std::string& path, int* exit_code) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execl(frame_tool, frame_tool, "replay", path.c_str(), "--driver", driver, "--format", "jsonl",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long polls = 20000;
  const char* frame_tool = T0225_FRAME_TOOL;
  const char* driver = T0225_DRIVER;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--polls") == 0) polls = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--frame-tool") == 0) frame_tool = argv[i + 1];
  }
  if (polls < 1) {
    std::fprintf(stderr, "monitor_memory: --polls takes a count of 1 or more\n");
    return 2;
  }
  char dir[] = "/tmp/t0225-monitor-memory-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 3;
  const std::string path = std::string(dir) + "/line.cap";
  int rc = 0;
  std::printf("%10s %12s %14s\n", "polls", "capture kB", "peak RSS kB");
  for (long n : {polls, 10 * polls}) {
    const long size = WriteCapture(path, n);
    int exit_code = -1;
    const long rss = size < 0 ? -1 : PeakRss(frame_tool, driver, path, &exit_code);
    // Every 10th poll goes unanswered: the replay exits 1.
    if (rss < 0 || exit_code != 1) {
      std::fprintf(stderr, "monitor_memory: the replay of %ld polls failed (exit %d)\n", n, exit_code);
      rc = 1;
    }
    std::printf("%10ld %12ld %14ld\n", n, size / 1024, rss);
    std::remove(path.c_str());
  }
  ::rmdir(dir);
  return rc;
}
