#include "tools/host_sim/report.h"

#include <algorithm>

#include "tools/common/text.h"

namespace host {
namespace {

const char* AlarmText(double v) { return v < 0.0 ? "-" : v >= 1.0 ? "ON" : "off"; }

// Cycle time: to the microsecond in jsonl and csv, where a cycle on a pty
// without pacing takes well under a tenth of a millisecond; to a tenth in
// the table, for the eye.
constexpr int kMachineDecimals = 3;
constexpr int kTableDecimals = 1;

std::string Ms(double ms, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, ms);
  return b;
}

}  // namespace

std::string JsonLine(const Sample& s) {
  using tools::ShortestNumber;
  std::string line = "{\"cycle\":" + std::to_string(s.cycle) + ",\"address\":" + std::to_string(s.address) +
                     ",\"result\":\"" + ResultName(s.code) + "\",\"code\":" + std::to_string(s.code) +
                     ",\"temperature\":" + ShortestNumber(s.temperature) + ",\"status\":" + ShortestNumber(s.status) +
                     ",\"upper_a\":" + ShortestNumber(s.alarm[0]) + ",\"upper_b\":" + ShortestNumber(s.alarm[1]) +
                     ",\"lower\":" + ShortestNumber(s.alarm[2]) + ",\"ms\":" + Ms(s.ms, kMachineDecimals) + "}";
  return line;
}

void Publisher::Publish(const Sample& s) {
  switch (format_) {
    case Format::kJsonl:
      std::fprintf(out_, "%s\n", JsonLine(s).c_str());
      break;
    case Format::kCsv:
      if (!header_done_) std::fprintf(out_, "cycle,address,result,code,temperature,status,upper_a,upper_b,lower,ms\n");
      std::fprintf(out_, "%ld,%d,%s,%d,%s,%s,%s,%s,%s,%s\n", s.cycle, s.address, ResultName(s.code), s.code,
                   tools::ShortestNumber(s.temperature).c_str(), tools::ShortestNumber(s.status).c_str(),
                   tools::ShortestNumber(s.alarm[0]).c_str(), tools::ShortestNumber(s.alarm[1]).c_str(),
                   tools::ShortestNumber(s.alarm[2]).c_str(), Ms(s.ms, kMachineDecimals).c_str());
      break;
    case Format::kTable:
      if (!header_done_) {
        std::fprintf(out_, "%6s  %-7s %-10s %11s %6s  %-7s %-7s %-7s %8s\n", "cycle", "address", "result",
                     "temperature", "status", "UPPER_A", "UPPER_B", "LOWER", "ms");
      }
      std::fprintf(out_, "%6ld  0x%04X  %-10s %9.2f C %6.0f  %-7s %-7s %-7s %8s\n", s.cycle,
                   static_cast<unsigned>(s.address), ResultName(s.code), s.temperature, s.status,
                   AlarmText(s.alarm[0]), AlarmText(s.alarm[1]), AlarmText(s.alarm[2]), Ms(s.ms, kTableDecimals).c_str());
      break;
  }
  header_done_ = true;
  std::fflush(out_);
}

void Stats::Add(const Sample& s) {
  if (s.code >= kOk && s.code <= kTimeout) ++count[s.code];
  ++polls;
  total_ms += s.ms;
  worst_ms = std::max(worst_ms, s.ms);
  cycles = std::max(cycles, s.cycle);
}

std::string Summary(const Stats& st, double seconds) {
  char b[512];
  std::snprintf(b, sizeof b,
                "host-sim: %ld cycles, %ld polls in %.2f s: ok %ld, bad %ld, incomplete %ld, timeout %ld\n"
                "host-sim: %.2f polls/s, cycle time mean %.1f ms, worst %.1f ms\n",
                st.cycles, st.polls, seconds, st.count[kOk], st.count[kBad], st.count[kIncomplete],
                st.count[kTimeout], seconds > 0 ? static_cast<double>(st.polls) / seconds : 0.0,
                st.polls > 0 ? st.total_ms / static_cast<double>(st.polls) : 0.0, st.worst_ms);
  return b;
}

}  // namespace host
