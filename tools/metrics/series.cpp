// SPDX-License-Identifier: MIT
#include "tools/metrics/series.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "driver/host_records.h"
#include "tools/common/numbers.h"

#ifndef T0225_PROJECT_VERSION
// Stands in when the build defines no version, so the file still compiles and the label is not
// empty. The commit and target below do the same.
#define T0225_PROJECT_VERSION "unknown"
#endif
#ifndef T0225_COMMIT
#define T0225_COMMIT "unknown"
#endif
#ifndef T0225_TARGET
#define T0225_TARGET "unknown"
#endif

namespace metrics {
namespace {

// Whole microseconds as seconds, exactly, without trailing zeros.
std::string Seconds(std::int64_t us) {
  // The sign is kept apart because integer division drops it below one second: -500000 / 1000000
  // is 0, and the text would lose its minus.
  const char* sign = us < 0 ? "-" : "";
  const std::int64_t a = us < 0 ? -us : us;
  char buf[40];
  // The fraction is padded to six digits, so 2000 becomes "0.002000" and, trimmed below, "0.002".
  // Without the padding it would read as 0.2.
  std::snprintf(buf, sizeof buf, "%s%" PRId64 ".%06" PRId64, sign, a / 1000000, a % 1000000);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  // The loop above stops at the point at the latest, so zeros of the whole part survive: 10000000
  // goes from "10.000000" to "10." and then "10".
  if (s.back() == '.') s.pop_back();
  return s;
}

// An address word; a frame without one (a frame without fields nobody
// asked for, on a tap's wire to the unit) is counted under "none", as the
// summary says "no address", never as the word 0xFFFF its -1 would cut to.
std::string Address(long a) { return a < 0 ? "none" : tools::AddressText(static_cast<std::uint16_t>(a)); }

using Labels = std::vector<std::pair<const char*, std::string>>;

std::string Count(long n) { return std::to_string(n); }
// The value is narrowed to float before it is printed. Small whole numbers such as a status byte
// or an alarm's 0 and 1 are exact in a float; a Unix time is not, which is why the timestamp
// family formats its own.
std::string Value(double v) { return tools::ShortestFloat(static_cast<float>(v)); }

// A line's labels: its port, where the tool watches more than one.
Labels LineLabels(const LineSeries& l) {
  // Without a port the list is empty, and Samples::Add then writes no braces at all.
  if (l.port.empty()) return {};
  return {{"port", l.port}};
}

// A line's labels and one more.
Labels LineLabels(const LineSeries& l, const char* name, const std::string& value) {
  Labels labels = LineLabels(l);
  labels.emplace_back(name, value);
  return labels;
}

// The samples of one family. Its HELP and TYPE lines go before its first
// sample, so a family without samples is left out whole.
class Samples {
 public:
  // Keeps a reference to out, so the string must outlive the object. Render makes one Samples per
  // family over the same string, which is how the families follow each other in the text.
  Samples(std::string& out, const char* name, const char* type, const char* help)
      : out_(out), name_(name), type_(type), help_(help) {}

  void Add(const Labels& labels, const std::string& value) { Add("", labels, value); }
  // A sample named after the family with a suffix: a histogram's _bucket,
  // _sum and _count.
  void Add(const char* suffix, const Labels& labels, const std::string& value) {
    if (!started_) {
      // Uses the bare family name even when the first sample carries a suffix: a histogram is
      // declared once, not once for _bucket, _sum and _count each.
      out_ += "# HELP " + name_ + ' ' + help_ + "\n# TYPE " + name_ + ' ' + type_ + '\n';
      started_ = true;
    }
    out_ += name_;
    out_ += suffix;
    // With labels a line reads t0225_frames_total{kind="poll"} 3, without them t0225_polls_waiting
    // 1.
    if (!labels.empty()) {
      out_ += '{';
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out_ += ',';
        out_ += labels[i].first;
        out_ += "=\"";
        // Only the value is escaped. Label names are literals in this file, while values can hold
        // a path or a port from outside.
        out_ += LabelValue(labels[i].second);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }

 private:
  std::string& out_;
  const std::string name_, type_, help_;
  bool started_ = false;
};

// A family: its name, type and help, and how its samples are drawn from
// the snapshot.
struct Family {
  const char* name;
  const char* type;
  const char* help;
  // The help where the tool does not tell the poll's own echo apart (the
  // monitor); null: the same help.
  const char* help_without_echo;
  // A plain function pointer, so the lambdas in the table cannot capture: whatever a family writes
  // has to come from the snapshot it is handed.
  void (*samples)(const Series& s, Samples& out);
};

// The families in the order they are written.
const Family kFamilies[] = {
    {"t0225_build_info", "gauge",
     "The tool, its version, commit and target, and the driver it loaded: path, identification, SHA-256",
     nullptr,
     [](const Series& s, Samples& out) {
       // The value is a constant 1; what the family tells is in its labels.
       out.Add({{"tool", s.build.tool},
                {"version", s.build.version},
                {"commit", s.build.commit},
                {"target", s.build.target},
                {"driver", s.build.driver_path},
                {"driver_ident", s.build.driver_ident},
                {"driver_sha256", s.build.driver_sha256}},
               "1");
     }},

    // By address word: none without a polled address.
    {"t0225_polls_total", "counter", "Polls of an address word seen on the line", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) out.Add({{"address", Address(a)}}, Count(x.polls));
     }},
    {"t0225_replies_total", "counter",
     "Polls by how their wait ended (ok, bad, incomplete, timeout), and replies nobody asked for "
     "(unsolicited)",
     nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         // All five results are written for each address, zeros included, so a series exists
         // before its first event and a rate can be taken from its start.
         for (std::size_t r = 0; r < std::size(kResults); ++r)
           out.Add({{"address", Address(a)}, {"result", kResults[r]}}, Count(x.results[r]));
       }
     }},
    {"t0225_readings_total", "counter", "Polls whose accepted reply stored a temperature", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) out.Add({{"address", Address(a)}}, Count(x.readings));
     }},
    {"t0225_polls_without_reading_total", "counter",
     "Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, no_temperature, "
     "echo (the poll's own echo taken for the reply), cut_short (a stop or the lost line cut the wait short)",
     "Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, no_temperature, "
     "cut_short (still waiting when watching stopped)",
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         for (int r = 0; r < 7; ++r) {
           // Left out rather than written as 0, which would claim that echoes were looked for and
           // not found. Render picks help_without_echo by the same flag, so the help text and the
           // reasons agree.
           if (r == kNoReadingEcho && !s.tells_echo) continue;
           out.Add({{"address", Address(a)}, {"reason", kNoReadingReasons[r]}}, Count(x.no_reading[r]));
         }
       }
     }},
    {"t0225_response_time_seconds", "histogram",
     "From a poll's last byte to the first byte of a frame in its wait", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         const std::string addr = Address(a);
         // at_most already holds cumulative counts, as le asks for, so they are written as they
         // stand; adding them up here would count values twice. The bound 1200000 is written as
         // le="1.2".
         for (std::size_t i = 0; i < kBuckets; ++i)
           out.Add("_bucket", {{"address", addr}, {"le", Seconds(kBucketUs[i])}},
                   Count(x.response.at_most[i]));
         // The last bucket has to equal _count. A response longer than the highest bound, 30
         // seconds, shows up only here.
         out.Add("_bucket", {{"address", addr}, {"le", "+Inf"}}, Count(x.response.count));
         out.Add("_sum", {{"address", addr}}, Seconds(x.response.sum_us));
         out.Add("_count", {{"address", addr}}, Count(x.response.count));
       }
     }},
    {"t0225_wait_noise_bytes_total", "counter", "Noise bytes in the waits of an address's polls", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         // Absent where the tool does not watch for noise; a 0 here means it watched and saw none.
         if (x.has_noise) out.Add({{"address", Address(a)}}, Count(x.noise_bytes));
       }
     }},
    {"t0225_temperature_celsius", "gauge", "The last temperature the driver stored, in degrees Celsius",
     nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         if (x.has_temperature) out.Add({{"address", Address(a)}}, Value(x.temperature));
       }
     }},
    {"t0225_sensor_status", "gauge", "The last status byte the driver stored (1: no reading)", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         if (x.has_status) out.Add({{"address", Address(a)}}, Value(x.status));
       }
     }},
    {"t0225_reading_timestamp_seconds", "gauge",
     "When the last temperature was stored, in seconds since 1970 (a replay: the capture's time)", nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         // Negative is the mark for no reading yet. Without this check the gauge would show a time
         // before 1970.
         if (x.reading_unix_s < 0) continue;
         char buf[32];
         // Not through Value: near 1.7e9 neighbouring floats are 128 seconds apart. Three decimals
         // keep the milliseconds.
         std::snprintf(buf, sizeof buf, "%.3f", x.reading_unix_s);
         out.Add({{"address", Address(a)}}, buf);
       }
     }},
    {"t0225_alarm", "gauge",
     "An alarm point as the driver evaluated it: 1 in alarm, 0 normal; absent before the first evaluation",
     nullptr,
     [](const Series& s, Samples& out) {
       for (const auto& [a, x] : s.addresses) {
         for (int p = 0; p < 3; ++p) {
           // 0 is a real value, normal, so only the -1 of a point not yet evaluated is left out.
           if (x.alarm[p] >= 0)
             out.Add({{"address", Address(a)}, {"point", driver::kAlarmPointNames[p].key}},
                     Value(x.alarm[p]));
         }
       }
     }},

    // Of the whole.
    {"t0225_addresses_not_shown", "gauge",
     "Polled addresses beyond the cap on series, counted in no series of their own", nullptr,
     [](const Series& s, Samples& out) {
       // Once an address has been polled this is written even at 0, so a reader can tell "none
       // beyond the cap" from "nothing polled yet".
       if (s.addresses_not_shown > 0 || !s.addresses.empty()) out.Add({}, Count(s.addresses_not_shown));
     }},
    {"t0225_polls_waiting", "gauge", "1 while a poll waits for its reply", nullptr,
     [](const Series& s, Samples& out) {
       if (s.has_polls_waiting) out.Add({}, Count(s.polls_waiting));
     }},

    // By line: none for host-sim.
    {"t0225_frames_total", "counter", "Frames on the line by kind: poll, reply, other", nullptr,
     [](const Series& s, Samples& out) {
       // With no lines the loop adds nothing, and the family vanishes together with its HELP and
       // TYPE. The other families by line rely on the same.
       for (const LineSeries& l : s.lines) {
         for (int k = 0; k < 3; ++k) out.Add(LineLabels(l, "kind", kFrameKinds[k]), Count(l.frames[k]));
       }
     }},
    {"t0225_noise_bytes_total", "counter", "Bytes on the line outside any frame", nullptr,
     [](const Series& s, Samples& out) {
       for (const LineSeries& l : s.lines) out.Add(LineLabels(l), Count(l.noise_bytes));
     }},
    {"t0225_noise_runs_total", "counter", "Runs of noise on the line", nullptr,
     [](const Series& s, Samples& out) {
       for (const LineSeries& l : s.lines) out.Add(LineLabels(l), Count(l.noise_runs));
     }},
    {"t0225_foreign_frames_total", "counter",
     "Frames carrying an address word nobody polled, by address word; the words beyond the cap together as "
     "address=\"other\"",
     nullptr,
     [](const Series& s, Samples& out) {
       for (const LineSeries& l : s.lines) {
         for (const auto& [a, n] : l.foreign.counted())
           out.Add(LineLabels(l, "address", Address(a)), Count(n));
         // Written for each line even at 0, so the series is there before the cap is reached.
         out.Add(LineLabels(l, "address", "other"), Count(l.foreign.rest()));
       }
     }},
};

}  // namespace

// Goes over the source once and appends to a separate string, so a backslash added for a quote is
// not escaped again: a"b becomes a\"b, while a\b becomes a\\b.
std::string LabelValue(const std::string& v) {
  std::string out;
  for (const char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Each at_most[i] is the count of all values up to its bound, not of those between two bounds, so
// the array never falls from one entry to the next.
Response ResponseOf(const tools::ResponseTimes& t) {
  Response r;
  r.count = t.count();
  r.sum_us = t.sum_us();
  for (std::size_t i = 0; i < kBuckets; ++i) r.at_most[i] = t.CountAtMost(kBucketUs[i]);
  return r;
}

// The first words to arrive keep their own counts for good. Nothing is evicted, since a counter
// that went away and came back lower would look like a restart.
void ForeignAddresses::Add(long address_word) {
  auto it = counted_.find(address_word);
  if (it != counted_.end()) {
    ++it->second;
  } else if (counted_.size() < kMaxForeignAddresses) {
    counted_.emplace(address_word, 1);
  } else {
    // Counts frames, not words: with 32 words held, three frames of a 33rd add 3. That word never
    // gets an entry of its own later, because the map does not shrink.
    ++rest_;
  }
}

BuildInfo ThisBuild(const std::string& tool) {
  BuildInfo b;
  b.tool = tool;
  b.version = T0225_PROJECT_VERSION;
  b.commit = T0225_COMMIT;
  b.target = T0225_TARGET;
  return b;
}

// Writes the whole snapshot in table order. A family that finds nothing to say leaves no trace, as
// Samples writes its header only with a first sample.
std::string Render(const Series& s) {
  std::string out;
  for (const Family& f : kFamilies) {
    // The second help is used only if the family has one and the tool does not tell echoes apart;
    // otherwise the common text stands.
    const char* help = f.help_without_echo != nullptr && !s.tells_echo ? f.help_without_echo : f.help;
    Samples samples(out, f.name, f.type, help);
    f.samples(s, samples);
  }
  return out;
}

}  // namespace metrics
