// SPDX-License-Identifier: MIT
// The poll cycle and its floor in a plain loop, without Google Benchmark:
// for targets that have no libbenchmark (the unit, under qemu-arm), and for
// counting instructions under callgrind.
//
//   poll_loop [--min-time SECONDS]     times both, prints ns per cycle and the ratio
//   poll_loop --count cycle|floor N    runs N cycles or floors untimed, for callgrind
//
// The entry points are called directly, linked from the driver's static
// library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/poll_workload.h"

namespace {

bench::Records records;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename Body>
void Repeat(long long n, Body body) {
  for (long long i = 0; i < n; ++i) {
    bench::Keep(body());
    bench::Clobber();
  }
}

int RunCycle() { return bench::PollCycle(records); }
unsigned RunFloor() { return bench::Floor(records); }

// Nanoseconds per call of body: the iteration count doubles until one run
// lasts min_time; the best of three such runs is kept.
template <typename Body>
double NsPerCall(Body body, double min_time) {
  long long n = 16;
  double elapsed = 0;
  for (;;) {
    const double start = Now();
    Repeat(n, body);
    elapsed = Now() - start;
    if (elapsed >= min_time || n > (1LL << 40)) break;
    n *= 2;
  }
  double best = elapsed;
  for (int k = 0; k < 2; ++k) {
    const double start = Now();
    Repeat(n, body);
    const double e = Now() - start;
    if (e < best) best = e;
  }
  return best / static_cast<double>(n) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::CycleIsCorrect()) {
    std::fprintf(stderr, "poll_loop: the poll cycle did not answer the reply with 1 and 24.5 degrees\n");
    return 1;
  }
  records.SetUp();

  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    const long long n = std::strtoll(argv[3], nullptr, 10);
    if (std::strcmp(argv[2], "cycle") == 0) {
      Repeat(n, RunCycle);
    } else if (std::strcmp(argv[2], "floor") == 0) {
      Repeat(n, RunFloor);
    } else {
      std::fprintf(stderr, "%s: --count cycle|floor N\n", argv[0]);
      return 2;
    }
    return 0;
  }

  double min_time = 0.2;
  if (argc == 3 && std::strcmp(argv[1], "--min-time") == 0) {
    min_time = std::strtod(argv[2], nullptr);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--min-time SECONDS] | --count cycle|floor N\n", argv[0]);
    return 2;
  }
  const double floor_ns = NsPerCall(RunFloor, min_time);
  const double cycle_ns = NsPerCall(RunCycle, min_time);
  const double floor_again = NsPerCall(RunFloor, min_time);  // the floor on both sides of the cycle
  const double f = floor_again < floor_ns ? floor_again : floor_ns;
  std::printf("PollCycle: %.1f ns, floor %.1f ns, ratio to the floor %.2f\n", cycle_ns, f, cycle_ns / f);
  return 0;
}
