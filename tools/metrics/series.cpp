// SPDX-License-Identifier: MIT
#include "tools/metrics/series.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "driver/host_records.h"
#include "tools/common/numbers.h"

#ifndef T0225_PROJECT_VERSION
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
  const char* sign = us < 0 ? "-" : "";
  const std::int64_t a = us < 0 ? -us : us;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%" PRId64 ".%06" PRId64, sign, a / 1000000, a % 1000000);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// An address word; a frame without one (a frame without fields nobody
// asked for, on a tap's wire to the unit) is counted under "none", as the
// summary says "no address", never as the word 0xFFFF its -1 would cut to.
std::string Address(long a) { return a < 0 ? "none" : tools::AddressText(static_cast<std::uint16_t>(a)); }

class Writer {
 public:
  // HELP and TYPE once per family, before its first sample.
  void Family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // One sample: labels as name, value pairs.
  void Sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels,
              const std::string& value) {
    out_ += name;
    if (!labels.empty()) {
      out_ += '{';
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out_ += ',';
        out_ += labels[i].first;
        out_ += "=\"";
        out_ += LabelValue(labels[i].second);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Count(long n) { return std::to_string(n); }
std::string Value(double v) { return tools::ShortestFloat(static_cast<float>(v)); }

using Labels = std::vector<std::pair<const char*, std::string>>;

Labels LineLabels(const LineSeries& l) {
  if (l.port.empty()) return {};
  return {{"port", l.port}};
}

}  // namespace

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

Response ResponseOf(const tools::ResponseTimes& t) {
  Response r;
  r.count = t.count();
  r.sum_us = t.sum_us();
  for (std::size_t i = 0; i < kBuckets; ++i) r.at_most[i] = t.CountAtMost(kBucketUs[i]);
  return r;
}

void ForeignAddresses::Add(long address_word) {
  auto it = counted_.find(address_word);
  if (it != counted_.end()) {
    ++it->second;
  } else if (counted_.size() < kMaxForeignAddresses) {
    counted_.emplace(address_word, 1);
  } else {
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

std::string Render(const Series& s) {
  Writer w;
  w.Family(
      "t0225_build_info", "gauge",
      "The tool, its version, commit and target, and the driver it loaded: path, identification, SHA-256");
  w.Sample("t0225_build_info",
           {{"tool", s.build.tool},
            {"version", s.build.version},
            {"commit", s.build.commit},
            {"target", s.build.target},
            {"driver", s.build.driver_path},
            {"driver_ident", s.build.driver_ident},
            {"driver_sha256", s.build.driver_sha256}},
           "1");

  if (!s.addresses.empty()) {
    w.Family("t0225_polls_total", "counter", "Polls of an address word seen on the line");
    for (const auto& [a, x] : s.addresses)
      w.Sample("t0225_polls_total", {{"address", Address(a)}}, Count(x.polls));
    w.Family("t0225_replies_total", "counter",
             "Polls by how their wait ended (ok, bad, incomplete, timeout), and replies nobody asked for "
             "(unsolicited)");
    for (const auto& [a, x] : s.addresses) {
      for (int r = 0; r < 5; ++r)
        w.Sample("t0225_replies_total", {{"address", Address(a)}, {"result", kResults[r]}},
                 Count(x.results[r]));
    }
    w.Family("t0225_readings_total", "counter", "Polls whose accepted reply stored a temperature");
    for (const auto& [a, x] : s.addresses)
      w.Sample("t0225_readings_total", {{"address", Address(a)}}, Count(x.readings));
    w.Family("t0225_polls_without_reading_total", "counter",
             s.tells_echo
                 ? "Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, "
                   "no_temperature, echo (the poll's own echo taken for the reply), cut_short (a stop or "
                   "the lost line cut the wait short)"
                 : "Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, "
                   "no_temperature, cut_short (still waiting when watching stopped)");
    for (const auto& [a, x] : s.addresses) {
      for (int r = 0; r < 7; ++r) {
        if (r == kNoReadingEcho && !s.tells_echo) continue;
        w.Sample("t0225_polls_without_reading_total",
                 {{"address", Address(a)}, {"reason", kNoReadingReasons[r]}}, Count(x.no_reading[r]));
      }
    }
    w.Family("t0225_response_time_seconds", "histogram",
             "From a poll's last byte to the first byte of a frame in its wait");
    for (const auto& [a, x] : s.addresses) {
      const std::string addr = Address(a);
      for (std::size_t i = 0; i < kBuckets; ++i) {
        w.Sample("t0225_response_time_seconds_bucket", {{"address", addr}, {"le", Seconds(kBucketUs[i])}},
                 Count(x.response.at_most[i]));
      }
      w.Sample("t0225_response_time_seconds_bucket", {{"address", addr}, {"le", "+Inf"}},
               Count(x.response.count));
      w.Sample("t0225_response_time_seconds_sum", {{"address", addr}}, Seconds(x.response.sum_us));
      w.Sample("t0225_response_time_seconds_count", {{"address", addr}}, Count(x.response.count));
    }
    bool noise = false;
    for (const auto& [a, x] : s.addresses) noise = noise || x.has_noise;
    if (noise) {
      w.Family("t0225_wait_noise_bytes_total", "counter", "Noise bytes in the waits of an address's polls");
      for (const auto& [a, x] : s.addresses) {
        if (x.has_noise)
          w.Sample("t0225_wait_noise_bytes_total", {{"address", Address(a)}}, Count(x.noise_bytes));
      }
    }
    struct Gauge {
      const char* name;
      const char* help;
      bool AddressSeries::*has;
      double AddressSeries::*value;
    };
    const Gauge gauges[] = {
        {"t0225_temperature_celsius", "The last temperature the driver stored, in degrees Celsius",
         &AddressSeries::has_temperature, &AddressSeries::temperature},
        {"t0225_sensor_status", "The last status byte the driver stored (1: no reading)",
         &AddressSeries::has_status, &AddressSeries::status},
    };
    for (const Gauge& g : gauges) {
      bool any = false;
      for (const auto& [a, x] : s.addresses) any = any || x.*g.has;
      if (!any) continue;
      w.Family(g.name, "gauge", g.help);
      for (const auto& [a, x] : s.addresses) {
        if (x.*g.has) w.Sample(g.name, {{"address", Address(a)}}, Value(x.*g.value));
      }
    }
    bool read = false;
    for (const auto& [a, x] : s.addresses) read = read || x.reading_unix_s >= 0;
    if (read) {
      w.Family("t0225_reading_timestamp_seconds", "gauge",
               "When the last temperature was stored, in seconds since 1970 (a replay: the capture's time)");
      for (const auto& [a, x] : s.addresses) {
        if (x.reading_unix_s < 0) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", x.reading_unix_s);
        w.Sample("t0225_reading_timestamp_seconds", {{"address", Address(a)}}, buf);
      }
    }
    bool alarms = false;
    for (const auto& [a, x] : s.addresses) {
      for (const double v : x.alarm) alarms = alarms || v >= 0;
    }
    if (alarms) {
      w.Family("t0225_alarm", "gauge",
               "An alarm point as the driver evaluated it: 1 in alarm, 0 normal; absent before the first "
               "evaluation");
      for (const auto& [a, x] : s.addresses) {
        for (int p = 0; p < 3; ++p) {
          if (x.alarm[p] >= 0)
            w.Sample("t0225_alarm", {{"address", Address(a)}, {"point", driver::kAlarmPointNames[p].key}},
                     Value(x.alarm[p]));
        }
      }
    }
  }
  if (s.addresses_not_shown > 0 || !s.addresses.empty()) {
    w.Family("t0225_addresses_not_shown", "gauge",
             "Polled addresses beyond the cap on series, counted in no series of their own");
    w.Sample("t0225_addresses_not_shown", {}, Count(s.addresses_not_shown));
  }
  if (s.has_polls_waiting) {
    w.Family("t0225_polls_waiting", "gauge", "1 while a poll waits for its reply");
    w.Sample("t0225_polls_waiting", {}, Count(s.polls_waiting));
  }

  if (!s.lines.empty()) {
    w.Family("t0225_frames_total", "counter", "Frames on the line by kind: poll, reply, other");
    for (const LineSeries& l : s.lines) {
      for (int k = 0; k < 3; ++k) {
        Labels labels = LineLabels(l);
        labels.emplace_back("kind", kFrameKinds[k]);
        w.Sample("t0225_frames_total", labels, Count(l.frames[k]));
      }
    }
    w.Family("t0225_noise_bytes_total", "counter", "Bytes on the line outside any frame");
    for (const LineSeries& l : s.lines)
      w.Sample("t0225_noise_bytes_total", LineLabels(l), Count(l.noise_bytes));
    w.Family("t0225_noise_runs_total", "counter", "Runs of noise on the line");
    for (const LineSeries& l : s.lines)
      w.Sample("t0225_noise_runs_total", LineLabels(l), Count(l.noise_runs));
    w.Family("t0225_foreign_frames_total", "counter",
             "Frames carrying an address word nobody polled, by address word; the words beyond the cap "
             "together as address=\"other\"");
    for (const LineSeries& l : s.lines) {
      for (const auto& [a, n] : l.foreign.counted()) {
        Labels labels = LineLabels(l);
        labels.emplace_back("address", Address(a));
        w.Sample("t0225_foreign_frames_total", labels, Count(n));
      }
      Labels labels = LineLabels(l);
      labels.emplace_back("address", "other");
      w.Sample("t0225_foreign_frames_total", labels, Count(l.foreign.rest()));
    }
  }
  return w.Take();
}

}  // namespace metrics
