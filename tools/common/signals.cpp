// SPDX-License-Identifier: MIT
#include "tools/common/signals.h"

#include <ctime>

namespace tools {
namespace {

volatile sig_atomic_t g_stop = 0;
sigset_t g_wait_mask;  // the mask inside ppoll: the stop signals let through

extern "C" void OnStopSignal(int) { g_stop = 1; }

}  // namespace

void CatchStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, &g_wait_mask);
  sigdelset(&g_wait_mask, SIGINT);
  sigdelset(&g_wait_mask, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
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
