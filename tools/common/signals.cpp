// SPDX-License-Identifier: MIT
#include "tools/common/signals.h"

#include <ctime>

namespace tools {
namespace {

volatile sig_atomic_t g_stop = 0;
sigset_t g_wait_mask;  // the mask inside ppoll: the stop signals let through

extern "C" void OnStopSignal(int) { g_stop = 1; }

// Ctrl-C, kill, and the terminal or the ssh session that goes away: each
// ends a run the same way, with its summary and the line's settings back.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void CatchStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int sig : kStopSignals) sigaddset(&stop, sig);
  sigprocmask(SIG_BLOCK, &stop, &g_wait_mask);
  for (const int sig : kStopSignals) sigdelset(&g_wait_mask, sig);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

bool StopRequested() { return g_stop != 0; }

int WaitUntil(pollfd* fds, nfds_t n, Clock::time_point deadline) {
  const auto now = Clock::now();
  const auto left = deadline > now ? deadline - now : Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ::ppoll(fds, n, &ts, &g_wait_mask);
}

}  // namespace tools
