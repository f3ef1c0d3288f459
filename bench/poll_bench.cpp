// SPDX-License-Identifier: MIT
// Google Benchmark: the poll cycle beside its floor, each entry point alone,
// and the codec functions of the cycle. After the run it prints the cycle
// time as a ratio to the floor.
//
// The cycle calls the entry points directly, linked from the driver's static
// library (the same objects as the shipped one); PollCycleLoaded calls them
// through the shipped library, dlopen'ed and resolved by name as the host
// does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/poll_workload.h"
#include "codec/frame.h"
#include "codec/hex.h"

namespace {

bench::Records records;

// Repeated runs (--benchmark_repetitions) also report their fastest: on a
// shared machine the least disturbed run is the closest to the code's cost.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define T0225_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", Fastest)

void PollCycle(benchmark::State& state) {
  records.SetUp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::PollCycle(records));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(PollCycle);

void Floor(benchmark::State& state) {
  records.SetUp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::Floor(records));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(Floor);

struct Loaded {
  void* handle = dlopen(T0225_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  bench::CmdSendFn cmd_send =
      handle ? reinterpret_cast<bench::CmdSendFn>(dlsym(handle, driver::kCmdSendSymbol)) : nullptr;
  bench::DataAnalyseFn analyse =
      handle ? reinterpret_cast<bench::DataAnalyseFn>(dlsym(handle, driver::kDataAnalyseSymbol)) : nullptr;
};

void PollCycleLoaded(benchmark::State& state) {
  static Loaded lib;
  if (lib.cmd_send == nullptr || lib.analyse == nullptr ||
      !bench::CycleIsCorrect(lib.cmd_send, lib.analyse)) {
    state.SkipWithError("the shipped library did not load or did not answer the reply with 1");
    return;
  }
  records.SetUp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::PollCycle(records, lib.cmd_send, lib.analyse));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(PollCycleLoaded);

void CMDSend_0225(benchmark::State& state) {
  records.SetUp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(::CMDSend_0225(driver::kRequestPoll, records.dev(), records.port()));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(CMDSend_0225);

// The same reply judged again and again: DataAnalyse_0225 changes nothing
// that would make the next call take another path.
void DataAnalyse_0225(benchmark::State& state) {
  records.SetUp();
  ::CMDSend_0225(driver::kRequestPoll, records.dev(), records.port());
  records.Deliver(bench::kReply, bench::kReplyChars);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::DataAnalyse_0225(records.dev(), records.port(), records.serial(), nullptr));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(DataAnalyse_0225);

// The reply's characters between SOI and EOI, its CHKSUM last.
const auto* const kReplyBody = reinterpret_cast<const unsigned char*>(bench::kReply + 1);
constexpr int kReplyBodyChars = static_cast<int>(bench::kReplyChars) - 2;

void CheckSum(benchmark::State& state) {
  for (auto _ : state) {
    const unsigned char* body = kReplyBody;
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(codec::CheckSum(body, kReplyBodyChars));
  }
}
T0225_BENCHMARK(CheckSum);

void BuildFrame(benchmark::State& state) {
  codec::CommandRecord cmd{};
  cmd.address_word = 0x2001;
  cmd.cid2 = 0x02;
  cmd.info_len = 4;
  unsigned char frame[codec::kMaxFrameChars];
  for (auto _ : state) {
    benchmark::DoNotOptimize(cmd);
    benchmark::DoNotOptimize(codec::BuildFrame(&cmd, frame));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(BuildFrame);

void AscToHex(benchmark::State& state) {
  for (auto _ : state) {
    const unsigned char* status = kReplyBody + 12;
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(codec::AscToHex(status));
  }
}
T0225_BENCHMARK(AscToHex);

void Asc4ToHex(benchmark::State& state) {
  for (auto _ : state) {
    const unsigned char* temperature = kReplyBody + 18;
    benchmark::DoNotOptimize(temperature);
    benchmark::DoNotOptimize(codec::Asc4ToHex(temperature));
  }
}
T0225_BENCHMARK(Asc4ToHex);

// The six header bytes of the poll, expanded in place: refilled each time.
void Data_Open(benchmark::State& state) {
  const unsigned char header[6] = {0x20, 0x01, 0x00, 0x02, 0x80, 0x08};
  unsigned char buf[12];
  for (auto _ : state) {
    std::memcpy(buf, header, sizeof header);
    benchmark::DoNotOptimize(codec::Data_Open(buf, sizeof header));
    benchmark::ClobberMemory();
  }
}
T0225_BENCHMARK(Data_Open);

// Collects each benchmark's time per iteration while reporting as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest when the run was repeated, else the single run.
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (fastest || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        ns_[run.run_name.function_name] = run.GetAdjustedRealTime();  // in the run's time unit
        unit_[run.run_name.function_name] = run.time_unit;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool Has(const std::string& name) const { return ns_.count(name) != 0; }
  double Nanoseconds(const std::string& name) const {
    const double scale = benchmark::GetTimeUnitMultiplier(unit_.at(name));
    return ns_.at(name) / scale * 1e9;
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, benchmark::TimeUnit> unit_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::CycleIsCorrect()) {
    std::fprintf(stderr, "poll_bench: the poll cycle did not answer the reply with 1 and 24.5 degrees\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* cycle : {"PollCycle", "PollCycleLoaded"}) {
    if (reporter.Has(cycle) && reporter.Has("Floor")) {
      const double c = reporter.Nanoseconds(cycle);
      const double f = reporter.Nanoseconds("Floor");
      std::printf("%s: %.1f ns, floor %.1f ns, ratio to the floor %.2f\n", cycle, c, f, c / f);
    }
  }
  return 0;
}
