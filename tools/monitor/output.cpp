// SPDX-License-Identifier: MIT
#include "tools/monitor/output.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace monitor {
namespace {

using tools::kCsvNone;
using tools::kJsonNone;
using tools::kTableNone;
using tools::OutputFormat;

// Noise is shown up to this many bytes.
constexpr std::size_t kNoiseShown = 32;

// digits is a least width, not a limit: Hex(0x5, 2) gives "05", but Hex(0x1FF, 2) gives "1FF". So
// PrintRecord shifts or masks an address word to one byte before it asks for two digits.
std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// An address word, or nothing where the event has none.
std::string AddressOf(long a) {
  return a < 0 ? std::string() : tools::AddressText(static_cast<std::uint16_t>(a));
}

// The temperature the driver stores is a float widened: its shortest float
// text reads back to the same double.
std::string TemperatureText(double v) {
  // NaN stands for no temperature stored. The text returned for it is kJsonNone because raw() in
  // PrintRecord compares against that to choose the CSV form.
  return std::isnan(v) ? std::string(kJsonNone) : tools::ShortestFloat(static_cast<float>(v));
}

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// A frame's checks; a no_reply's note of what stood in its wait.
std::string Verdict(const Event& e) {
  // Both kinds without a frame return before e.view is looked at, so the checks below are told
  // only of real frames.
  if (e.kind == Event::kNoReply) return e.note;
  if (e.kind == Event::kNoise) return {};
  if (e.view.sound()) return "sound";
  std::string v;
  // Problems are joined in the order they were found: two of them, p and q, read "p; q".
  for (const std::string& p : e.view.problems) v += (v.empty() ? "" : "; ") + p;
  return v;
}

std::string Shown(const Event& e) {
  // The cut is made on the raw bytes, before escaping, so an escape sequence is never split and
  // the limit counts bytes of the line. 32 bytes are shown whole; 33 give the first 32 and "...".
  // Frames are not cut, whatever their length.
  if (e.kind == Event::kNoise && e.bytes.size() > kNoiseShown) {
    return tools::Escape(e.bytes.substr(0, kNoiseShown)) + "...";
  }
  return tools::Escape(e.bytes);
}

}  // namespace

// The event's start on the wall clock, ISO 8601 with milliseconds.
std::string EventPrinter::WallTime(const Event& e) const {
  // first_us counts from the start of the run, so it is added to the start's Unix time. The cast
  // is needed because the clock's own tick need not be a microsecond.
  return tools::IsoTime(tools::WallClock::time_point(std::chrono::duration_cast<tools::WallClock::duration>(
      std::chrono::microseconds(start_unix_us_ + e.first_us))));
}

void EventPrinter::Print(const Event& e) {
  // Not a row in any format; its wording comes from NoiseOnlyText.
  if (e.kind == Event::kNoiseOnly) return;
  if (format_ == OutputFormat::kTable) {
    PrintRow(e);
  } else {
    PrintRecord(e);
  }
  // Flushed after each event, so that a reader at the other end of a pipe or file sees it at once
  // and not when a buffer fills.
  std::fflush(out_);
}

namespace {

// A negative number means the event has no such figure. NaN needs its own test, since it compares
// false with 0.
std::string NumberOrNone(double v, int decimals) {
  return v < 0 || std::isnan(v) ? std::string(kJsonNone) : Fixed(v, decimals);
}

}  // namespace

void EventPrinter::PrintRow(const Event& e) {
  // The heading waits for the first row, so a run without events prints none. Its column widths
  // are repeated in the row's format below; change the two together.
  if (!header_done_) {
    std::fprintf(out_, "%-12s %9s %8s %s%-8s %-7s %8s %-11s %11s %6s  %s\n", "time", "t", "gap_ms",
                 channels_ ? "ch  " : "", "kind", "address", "resp_ms", "result", "temperature", "status",
                 "verdict: frame");
    header_done_ = true;
  }
  // The time of day out of the ISO text: from "2024-01-02T03:04:05.678", 12 characters from
  // position 11 are "03:04:05.678".
  const std::string clock = WallTime(e).substr(11, 12);
  // Absent values come in two forms, kJsonNone from NumberOrNone and an empty string from
  // AddressOf; the table shows both alike.
  auto dash = [](const std::string& s) { return s == kJsonNone || s.empty() ? std::string(kTableNone) : s; };
  const std::string temp = std::isnan(e.temperature) ? kTableNone : Fixed(e.temperature, 2) + " C";
  const std::string status = std::isnan(e.status) ? kTableNone : Fixed(e.status, 0);
  std::string tail;
  if (e.kind == Event::kNoise) {
    tail = tools::Counted(static_cast<long long>(e.bytes.size()), "byte") + ": " + Shown(e);
  } else if (e.kind == Event::kNoReply) {
    tail = "no reply after " + Fixed(e.response_ms, 1) + " ms" + (e.note.empty() ? "" : "; " + e.note);
  } else {
    tail = Verdict(e) + ": " + Shown(e);
  }
  // The c_str() pointers into temporaries hold until the end of this full expression, so the
  // formatting must stay inside the one call. The channel's name is padded, then cut to four
  // characters, to fill the same width as the heading's "ch  ".
  std::fprintf(
      out_, "%-12s %9s %8s %s%-8s %-7s %8s %-11s %11s %6s  %s\n", clock.c_str(),
      Fixed(static_cast<double>(e.first_us) / 1e6, 3).c_str(), dash(NumberOrNone(e.gap_ms, 1)).c_str(),
      channels_ ? (std::string(tools::ChannelName(e.channel)) + "  ").substr(0, 4).c_str() : "",
      KindName(e.kind), dash(AddressOf(e.address)).c_str(), dash(NumberOrNone(e.response_ms, 1)).c_str(),
      dash(MonitorResultName(e.result)).c_str(), temp.c_str(), status.c_str(), tail.c_str());
}

void EventPrinter::PrintRecord(const Event& e) {
  // jsonl and csv: the same keys in the same order.
  struct Value {
    const char* key;
    std::string json;  // "null", a number, or a quoted string
    std::string csv;
  };
  // Text cells: an empty string becomes null in JSON and an empty cell in CSV.
  auto str = [](const std::string& s) {
    return Value{nullptr, s.empty() ? kJsonNone : tools::JsonString(s), s};
  };
  // The text goes into the JSON unquoted, so it must already be a number or kJsonNone.
  auto raw = [](const std::string& s) {
    return Value{nullptr, s, s == kJsonNone ? std::string(kCsvNone) : s};
  };
  // Without parsed fields the header columns are left empty, so that no default value is printed
  // as if it had been on the line.
  const bool fields = e.kind != Event::kNoise && e.kind != Event::kNoReply && e.view.fields;
  std::string info;
  for (std::uint8_t b : e.view.info) info += Hex(b, 2);
  std::vector<Value> values = {
      str(WallTime(e)),
      raw(Fixed(static_cast<double>(e.first_us) / 1e6, 6)),
      raw(Fixed(static_cast<double>(e.last_us) / 1e6, 6)),
      raw(NumberOrNone(e.gap_ms, 3)),
      str(tools::ChannelName(e.channel)),
      str(KindName(e.kind)),
      str(AddressOf(e.address)),
      raw(e.kind == Event::kNoReply ? kJsonNone : std::to_string(e.bytes.size())),
      str(e.kind == Event::kNoReply ? "" : Shown(e)),
      str(fields ? Hex(e.view.address_word >> 8, 2) : ""),
      str(fields ? Hex(e.view.address_word & 0xFFu, 2) : ""),
      str(fields ? Hex(e.view.cid1, 2) : ""),
      str(fields ? Hex(e.view.cid2, 2) : ""),
      str(fields ? Hex(e.view.length, 4) : ""),
      str(fields ? info : ""),
      str(fields ? e.view.checksum : ""),
      str(Verdict(e)),
      raw(NumberOrNone(e.response_ms, 3)),
      str(MonitorResultName(e.result)),
      raw(std::isnan(e.status) ? kJsonNone : tools::ShortestNumber(e.status)),
      raw(TemperatureText(e.temperature)),
  };
  // kKeys[i] names values[i]. A column added, moved or removed must change at the same place in
  // both lists.
  static const char* const kKeys[] = {"time",    "t",      "t_end",      "gap_ms", "channel", "kind",
                                      "address", "bytes",  "frame",      "ver",    "adr",     "cid1",
                                      "cid2",    "length", "info",       "chksum", "verdict", "response_ms",
                                      "result",  "status", "temperature"};
  static_assert(sizeof kKeys / sizeof kKeys[0] == 21, "one key for each value");
  std::string line;
  if (format_ == OutputFormat::kJsonl) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      line += (i == 0 ? "{\"" : ",\"") + std::string(kKeys[i]) + "\":" + values[i].json;
    }
    line += "}";
  } else {
    // Only CSV needs a heading, once before the first record; each JSON line carries its own keys.
    if (!header_done_) {
      std::string header;
      for (const char* k : kKeys) header += (header.empty() ? "" : ",") + std::string(k);
      std::fprintf(out_, "%s\n", header.c_str());
      header_done_ = true;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // RFC 4180: a cell that holds a comma, a double quote or a line
      // break is quoted, its double quotes doubled.
      std::string cell = values[i].csv;
      // For example, the cell a,"b is written as "a,""b".
      if (cell.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell = quoted + "\"";
      }
      line += (i == 0 ? "" : ",") + cell;
    }
  }
  std::fprintf(out_, "%s\n", line.c_str());
}

std::string NoiseOnlyText(const char* program, const Event& e, unsigned baud) {
  // A baud of 0 means the rate is not known, and the hint then leaves the number out.
  const std::string rate =
      baud > 0 ? "a wrong baud rate (-b " + std::to_string(baud) + " now)" : "a wrong baud rate";
  return std::string(program) + ": only noise on the line for " +
         Fixed(static_cast<double>(e.last_us - e.first_us) / 1e6, 1) + " s (" +
         tools::Counted(static_cast<long long>(e.noise_bytes), "byte") + ", no frame): " + rate +
         " or A and B swapped?\n";
}

// Builds the whole text for the caller to print: a line of totals, a line for each entry of
// by_address, and a last line only when some poll was answered without a reading.
std::string MonitorSummary(const char* program, const MonitorTotals& t, double seconds) {
  char b[512];
  std::snprintf(b, sizeof b, "%s: %s (%ld other), %s (%s) in %.2f s\n", program,
                tools::Counted(t.frames, "frame").c_str(), t.other,
                tools::Counted(t.noise_runs, "noise run").c_str(),
                tools::Counted(t.noise_bytes, "byte").c_str(), seconds);
  // Copied out here because b is used again for each address line.
  std::string s = b;
  for (const auto& entry : t.by_address) {
    const AddressTotals& a = entry.second;
    std::string response = "no response times";
    // The minimum, median and maximum are asked for only once there is a sample to take them from.
    if (a.response.count() > 0) {
      response = "response ms min " + Fixed(a.response.min(), 1) + ", median " +
                 Fixed(a.response.Median(), 1) + ", max " + Fixed(a.response.max(), 1);
    }
    // Named only when a poll was still open at the end, so the usual line does not carry a zero
    // for it.
    const std::string waiting =
        a.waiting > 0 ? ", still waiting " + std::to_string(a.waiting) : std::string();
    std::snprintf(b, sizeof b,
                  "%s: %s: %s, %s: ok %ld, bad %ld, incomplete %ld, timeout %ld%s, unsolicited %ld; "
                  "noise %s; %s\n",
                  program, entry.first < 0 ? "no address" : AddressOf(entry.first).c_str(),
                  tools::Counted(a.polls, "poll").c_str(),
                  tools::Counted(a.replies, "reply", "replies").c_str(), a.Outcome(PollOutcome::kOk),
                  a.Outcome(PollOutcome::kBad), a.Outcome(PollOutcome::kIncomplete),
                  a.Outcome(PollOutcome::kTimeout), waiting.c_str(), a.unsolicited,
                  tools::Counted(a.noise_bytes, "byte").c_str(), response.c_str());
    s += b;
  }
  if (t.answered_without_reading > 0) {
    s += std::string(program) + ": " + tools::Counted(t.answered_without_reading, "poll") +
         " answered without a reading (status 1, no temperature, or the poll's own echo)\n";
  }
  return s;
}

}  // namespace monitor
