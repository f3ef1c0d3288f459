// SPDX-License-Identifier: MIT
#include "tools/host_sim/report.h"

#include <algorithm>

#include "tools/common/fields.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace host_sim {
namespace {

const char* AlarmText(double v) { return v < 0.0 ? tools::kTableNone : v >= 1.0 ? "ON" : "off"; }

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

// The values of a sample as text, each with its stand-in where there is
// none yet: no accepted frame, no reading, an alarm not yet evaluated.
// temperature and status are this cycle's reading; stored_temperature the
// record's, which the alarms were evaluated at.
struct Values {
  std::string temperature, status, stored_temperature, alarm[3];
  Values(const Sample& s, const char* none) {
    const std::string stored = tools::ShortestFloat(static_cast<float>(s.temperature));
    temperature = s.temperature_read ? stored : none;
    stored_temperature = s.has_temperature ? stored : none;
    status = s.status_read ? tools::ShortestNumber(s.status) : none;
    for (int i = 0; i < 3; ++i) alarm[i] = s.alarm[i] < 0.0 ? none : tools::ShortestNumber(s.alarm[i]);
  }
};

}  // namespace

std::string JsonLine(const Sample& s) {
  const Values v(s, tools::kJsonNone);
  return "{\"cycle\":" + std::to_string(s.cycle) + ",\"time\":\"" + tools::IsoTime(s.time) +
         "\",\"address\":\"" + tools::AddressText(s.address) + "\",\"result\":\"" + host::ResultName(s.code) +
         "\",\"code\":" + std::to_string(s.code) + ",\"temperature\":" + v.temperature +
         ",\"status\":" + v.status + ",\"stored_temperature\":" + v.stored_temperature +
         ",\"upper_a\":" + v.alarm[0] + ",\"upper_b\":" + v.alarm[1] + ",\"lower\":" + v.alarm[2] +
         ",\"ms\":" + Ms(s.ms, kMachineDecimals) + "}";
}

bool Publisher::Publish(const Sample& s) {
  switch (format_) {
    case Format::kJsonl: std::fprintf(out_, "%s\n", JsonLine(s).c_str()); break;
    case Format::kCsv: {
      if (!header_done_) {
        std::fprintf(out_,
                     "cycle,time,address,result,code,temperature,status,stored_temperature,upper_a,upper_b,"
                     "lower,ms\n");
      }
      const Values v(s, tools::kCsvNone);
      std::fprintf(out_, "%ld,%s,%s,%s,%d,%s,%s,%s,%s,%s,%s,%s\n", s.cycle, tools::IsoTime(s.time).c_str(),
                   tools::AddressText(s.address).c_str(), host::ResultName(s.code), s.code,
                   v.temperature.c_str(), v.status.c_str(), v.stored_temperature.c_str(), v.alarm[0].c_str(),
                   v.alarm[1].c_str(), v.alarm[2].c_str(), Ms(s.ms, kMachineDecimals).c_str());
      break;
    }
    case Format::kTable: {
      if (!header_done_) {
        std::fprintf(out_, "%6s  %-7s %-10s %11s %6s  %-7s %-7s %-7s %8s\n", "cycle", "address", "result",
                     "temperature", "status", kAlarmNames[0], kAlarmNames[1], kAlarmNames[2], "ms");
      }
      char temperature[32], status[16];
      if (s.temperature_read) {
        std::snprintf(temperature, sizeof temperature, "%9.2f C", s.temperature);
      } else {
        // Under the readings' last digit, without a unit.
        std::snprintf(temperature, sizeof temperature, "%9s  ", tools::kTableNone);
      }
      if (s.status_read) {
        std::snprintf(status, sizeof status, "%6.0f", s.status);
      } else {
        std::snprintf(status, sizeof status, "%6s", tools::kTableNone);
      }
      std::fprintf(out_, "%6ld  %-7s %-10s %11s %6s  %-7s %-7s %-7s %8s\n", s.cycle,
                   tools::AddressText(s.address).c_str(), host::ResultName(s.code), temperature, status,
                   AlarmText(s.alarm[0]), AlarmText(s.alarm[1]), AlarmText(s.alarm[2]),
                   Ms(s.ms, kTableDecimals).c_str());
      break;
    }
  }
  header_done_ = true;
  return std::fflush(out_) == 0 && std::ferror(out_) == 0;
}

void Stats::AddCutShort() {
  ++polls;
  ++cut_short;
  ++without_reading;
}

void Stats::Add(const Sample& s) {
  if (s.code >= driver::REPLY_OK && s.code <= driver::REPLY_TIMEOUT) ++count[s.code];
  ++polls;
  if (!s.reading()) ++without_reading;
  total_ms += s.ms;
  worst_ms = std::max(worst_ms, s.ms);
  cycles = std::max(cycles, s.cycle);
}

std::string Summary(const Stats& st, double seconds) {
  char b[512];
  std::snprintf(b, sizeof b, "host-sim: %s, %s in %.2f s: ok %ld, bad %ld, incomplete %ld, timeout %ld%s\n",
                tools::Counted(st.cycles, "cycle").c_str(), tools::Counted(st.polls, "poll").c_str(), seconds,
                st.count[driver::REPLY_OK], st.count[driver::REPLY_BAD], st.count[driver::REPLY_INCOMPLETE],
                st.count[driver::REPLY_TIMEOUT],
                st.cut_short > 0
                    ? (", cut short by the stop " + std::to_string(st.cut_short) + ", unanswered").c_str()
                    : "");
  std::string text = b;
  // The cycle times are those of finished cycles.
  const long finished = st.polls - st.cut_short;
  std::snprintf(b, sizeof b, "host-sim: %.2f polls/s, cycle time mean %.1f ms, worst %.1f ms\n",
                seconds > 0 ? static_cast<double>(st.polls) / seconds : 0.0,
                finished > 0 ? st.total_ms / static_cast<double>(finished) : 0.0, st.worst_ms);
  return text + b;
}

}  // namespace host_sim
