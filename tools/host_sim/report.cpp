// SPDX-License-Identifier: MIT
#include "tools/host_sim/report.h"

#include <algorithm>

#include "tools/common/fields.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace host_sim {
namespace {

// An alarm point's field in JSON and CSV.
const char* Key(int point) { return driver::kAlarmPointNames[point].key; }

const char* AlarmText(double v) { return v < 0.0 ? tools::kTableNone : v >= 1.0 ? "ON" : "off"; }

// Cycle time: to the microsecond in jsonl and csv, where a cycle on a pty
// without pacing takes well under a tenth of a millisecond; to a tenth in
// the table, for the eye.
constexpr int kMachineDecimals = 3;
constexpr int kTableDecimals = 1;

// Fixed-point text with the given number of decimals: 0.0874 gives "0.087" with three and "0.1"
// with one. Summary also uses it for the poll rate, which is not a time.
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
    const host::Outcome& o = s.outcome;
    // Narrowed to float first, so that the shortest text is the float's own: 23.1 held as a float
    // and widened is 23.1000003..., but prints as 23.1.
    const std::string stored = tools::ShortestFloat(static_cast<float>(o.temperature));
    temperature = o.temperature_read ? stored : none;
    stored_temperature = s.has_temperature() ? stored : none;
    status = o.status_read ? tools::ShortestNumber(o.status) : none;
    for (int i = 0; i < 3; ++i) alarm[i] = o.alarm[i] < 0.0 ? none : tools::ShortestNumber(o.alarm[i]);
  }
};

}  // namespace

std::string JsonLine(const Sample& s) {
  const Values v(s, tools::kJsonNone);
  return "{\"cycle\":" + std::to_string(s.cycle) + ",\"time\":\"" + tools::IsoTime(s.time) +
         "\",\"address\":\"" + tools::AddressText(s.address) + "\",\"result\":\"" +
         host::ResultName(s.code()) + "\",\"code\":" + std::to_string(s.code()) +
         ",\"temperature\":" + v.temperature + ",\"status\":" + v.status +
         ",\"stored_temperature\":" + v.stored_temperature + ",\"" + Key(0) + "\":" + v.alarm[0] + ",\"" +
         Key(1) + "\":" + v.alarm[1] + ",\"" + Key(2) + "\":" + v.alarm[2] +
         ",\"ms\":" + Ms(s.ms, kMachineDecimals) + "}";
}

void Publisher::Header() {
  // Publish calls this before every line, and the flag lets only the first call print.
  if (header_done_) return;
  header_done_ = true;
  switch (format_) {
    case Format::kJsonl: break;
    case Format::kCsv:
      std::fprintf(out_, "cycle,time,address,result,code,temperature,status,stored_temperature,%s,%s,%s,ms\n",
                   Key(0), Key(1), Key(2));
      break;
    case Format::kTable:
      // The column widths must match those of the row format in Publish, or the headings drift
      // from their values.
      std::fprintf(out_, "%6s  %-7s %-10s %11s %6s  %-7s %-7s %-7s %8s\n", "cycle", "address", "result",
                   "temperature", "status", driver::kAlarmPointNames[0].label,
                   driver::kAlarmPointNames[1].label, driver::kAlarmPointNames[2].label, "ms");
      break;
  }
}

void Publisher::Finish() {
  // A table or jsonl run without a cycle leaves the output empty. After a failed write nothing
  // more is attempted.
  if (format_ != Format::kCsv || header_done_ || check_->failed()) return;
  Header();
  check_->Flush(out_);
}

bool Publisher::Publish(const Sample& s) {
  Header();
  switch (format_) {
    case Format::kJsonl: std::fprintf(out_, "%s\n", JsonLine(s).c_str()); break;
    case Format::kCsv: {
      const Values v(s, tools::kCsvNone);
      std::fprintf(out_, "%ld,%s,%s,%s,%d,%s,%s,%s,%s,%s,%s,%s\n", s.cycle, tools::IsoTime(s.time).c_str(),
                   tools::AddressText(s.address).c_str(), host::ResultName(s.code()), s.code(),
                   v.temperature.c_str(), v.status.c_str(), v.stored_temperature.c_str(), v.alarm[0].c_str(),
                   v.alarm[1].c_str(), v.alarm[2].c_str(), Ms(s.ms, kMachineDecimals).c_str());
      break;
    }
    case Format::kTable: {
      char temperature[32], status[16];
      if (s.outcome.temperature_read) {
        std::snprintf(temperature, sizeof temperature, "%9.2f C", s.outcome.temperature);
      } else {
        // Under the readings' last digit, without a unit.
        std::snprintf(temperature, sizeof temperature, "%9s  ", tools::kTableNone);
      }
      if (s.outcome.status_read) {
        std::snprintf(status, sizeof status, "%6.0f", s.outcome.status);
      } else {
        std::snprintf(status, sizeof status, "%6s", tools::kTableNone);
      }
      std::fprintf(out_, "%6ld  %-7s %-10s %11s %6s  %-7s %-7s %-7s %8s\n", s.cycle,
                   tools::AddressText(s.address).c_str(), host::ResultName(s.code()), temperature, status,
                   AlarmText(s.outcome.alarm[0]), AlarmText(s.outcome.alarm[1]),
                   AlarmText(s.outcome.alarm[2]), Ms(s.ms, kTableDecimals).c_str());
      break;
    }
  }
  // Flushed after every line, so a reader sees each cycle as it ends and a closed output is
  // noticed at once. The caller stops polling on false.
  return check_->Flush(out_);
}

// Leaves count alone, since the poll has no result code; Summary names it separately.
void Stats::AddCutShort() {
  ++polls;
  ++cut_short;
  ++without_reading;
}

void Stats::AddCutByLostLine() {
  ++polls;
  ++cut_lost;
  ++without_reading;
}

void Stats::Add(const Sample& s) {
  const int code = s.code();
  // The range test guards the index into count; a code outside it still counts as a poll.
  if (code >= driver::REPLY_OK && code <= driver::REPLY_TIMEOUT) ++count[code];
  ++polls;
  if (s.reading()) return;
  ++without_reading;
  // The other codes explain themselves through count. Only an accepted reply without a reading
  // needs a further reason.
  if (code != driver::REPLY_OK) return;
  // Tested first, so that an echo is not also put down to its status or missing temperature: each
  // such poll gets exactly one reason.
  if (s.echo) {
    ++echo;
  } else if (s.outcome.status_read && s.outcome.status == driver::kStatusNoReading) {
    ++status_one;
  } else {
    ++no_temperature;
  }
}

void Stats::AddCycle(double ms) {
  // cycles and total_ms must grow together, as Summary divides one by the other for the mean.
  ++cycles;
  total_ms += ms;
  worst_ms = std::max(worst_ms, ms);
}

std::string Summary(const Stats& st, double seconds) {
  std::string cut;
  if (st.cut_short > 0) cut += ", cut short by the stop " + std::to_string(st.cut_short) + ", unanswered";
  if (st.cut_lost > 0) cut += ", cut short by the lost line " + std::to_string(st.cut_lost) + ", unanswered";
  char b[512];
  std::snprintf(b, sizeof b, "host-sim: %s, %s in %.2f s: ok %ld, bad %ld, incomplete %ld, timeout %ld%s\n",
                tools::Counted(st.cycles, "cycle").c_str(), tools::Counted(st.polls, "poll").c_str(), seconds,
                st.count[driver::REPLY_OK], st.count[driver::REPLY_BAD], st.count[driver::REPLY_INCOMPLETE],
                st.count[driver::REPLY_TIMEOUT], cut.c_str());
  std::string text = b;
  // What the exit code 1 stands on: every poll without a reading, and why.
  if (st.without_reading > 0) {
    std::string why;
    // Appends a reason only when it occurred, with a comma before all but the first: 2 timeouts
    // and 1 echo give "timeout 2, the poll's own echo 1".
    auto add = [&why](long n, const char* what) {
      if (n > 0) why += (why.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(n);
    };
    add(st.count[driver::REPLY_TIMEOUT], "timeout");
    add(st.count[driver::REPLY_BAD], "rejected");
    add(st.count[driver::REPLY_INCOMPLETE], "incomplete");
    add(st.status_one, "status 1");
    add(st.no_temperature, "no temperature");
    add(st.echo, "the poll's own echo");
    add(st.cut_short + st.cut_lost, "cut short");
    text += "host-sim: " + tools::Counted(st.without_reading, "poll") + " without a reading: " + why + "\n";
  }
  // 6 polls in 2 seconds give "3.00". The test avoids a division by zero.
  const std::string rate = seconds > 0 ? Ms(static_cast<double>(st.polls) / seconds, 2) : "0.00";
  // A run stopped within its first cycle has polls but no finished cycle, so there is no mean to
  // divide out. The buffer can be reused here because text already holds a copy of the first line.
  if (st.cycles > 0) {
    std::snprintf(b, sizeof b, "host-sim: %s polls/s, cycle time mean %.1f ms, worst %.1f ms\n", rate.c_str(),
                  st.total_ms / static_cast<double>(st.cycles), st.worst_ms);
  } else {
    std::snprintf(b, sizeof b, "host-sim: %s polls/s, no cycle ended\n", rate.c_str());
  }
  return text + b;
}

}  // namespace host_sim
