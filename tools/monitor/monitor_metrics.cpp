// SPDX-License-Identifier: MIT
#include "tools/monitor/monitor_metrics.h"

#include <cmath>
#include <iterator>

namespace metrics {

MonitorMetrics::MonitorMetrics(const std::string& tool, const host::Driver& driver,
                               std::vector<std::string> tap_ports)
    : tap_ports_(std::move(tap_ports)) {
  series_.build = ThisBuild(tool);
  series_.build.driver_path = driver.path();
  series_.build.driver_ident = driver.ident();
  series_.build.driver_sha256 = driver.sha256();
  series_.has_polls_waiting = true;
  series_.tells_echo = false;
  if (tap_ports_.size() == 2) {
    series_.lines.resize(2);
    series_.lines[0].port = tap_ports_[0];
    series_.lines[1].port = tap_ports_[1];
  } else {
    series_.lines.resize(1);
  }
}

std::string MonitorMetrics::Start(const Options& o, std::int64_t start_unix_us) {
  if (!o.asked()) return {};
  start_unix_us_ = start_unix_us;
  const std::string err = exporter_.Start(o, Render(series_));
  published_ = std::chrono::steady_clock::now();
  return err;
}

bool MonitorMetrics::KeepReading(long address) {
  if (series_.addresses.size() < kMaxAddresses || series_.addresses.count(address) > 0) return true;
  // Full. The series shown are those of the lowest address words seen
  // (Text), so the readings kept are the lowest words' too: a lower word
  // takes the place of the highest kept, which is then shown no more.
  const auto highest = std::prev(series_.addresses.end());
  if (highest->first < address) return false;
  series_.addresses.erase(highest);
  return true;
}

LineSeries& MonitorMetrics::LineOf(monitor::Channel ch) {
  return series_.lines[series_.lines.size() == 2 && ch == monitor::Channel::kRx ? 1 : 0];
}

void MonitorMetrics::Take(const std::vector<monitor::Event>& events, const monitor::Analyzer& analyzer) {
  if (!exporter_.running()) return;
  for (const monitor::Event& e : events) {
    LineSeries& line = LineOf(e.channel);
    switch (e.kind) {
      case monitor::Event::kPoll: ++line.frames[0]; break;
      case monitor::Event::kReply:
      case monitor::Event::kOther:
        ++line.frames[e.kind == monitor::Event::kReply ? 1 : 2];
        // Another device's frame: an address word in it nobody polled.
        if (e.view.fields && analyzer.Device(e.view.address_word) == nullptr)
          line.foreign.Add(e.view.address_word);
        break;
      case monitor::Event::kNoise:
        ++line.noise_runs;
        line.noise_bytes += static_cast<long>(e.bytes.size());
        break;
      case monitor::Event::kNoReply:
      case monitor::Event::kNoiseOnly: break;
    }
    // What an accepted reply stored, and when: the reading's time moves
    // only with a temperature stored.
    if (e.kind == monitor::Event::kReply && e.result == driver::REPLY_OK && e.address >= 0 &&
        KeepReading(e.address)) {
      AddressSeries& a = series_.addresses[e.address];
      if (!std::isnan(e.temperature)) {
        a.has_temperature = true;
        a.temperature = e.temperature;
        a.reading_unix_s = static_cast<double>(start_unix_us_ + e.last_us) / 1e6;
      }
      if (!std::isnan(e.status)) {
        a.has_status = true;
        a.status = e.status;
      }
    }
  }
  moved_ = true;
  if (exporter_.Due()) Publish(analyzer);
}

void MonitorMetrics::Publish(const monitor::Analyzer& analyzer) {
  if (!exporter_.running()) return;
  exporter_.Publish(Text(analyzer));
  // Taken after the exporter's own: at RefreshAt, Due holds.
  published_ = std::chrono::steady_clock::now();
  moved_ = false;
}

std::optional<std::chrono::steady_clock::time_point> MonitorMetrics::RefreshAt() const {
  if (!exporter_.running() || !moved_) return std::nullopt;
  return published_ + kRefresh;
}

std::string MonitorMetrics::Text(const monitor::Analyzer& analyzer) const {
  Series s = series_;
  const monitor::MonitorTotals& t = analyzer.totals();
  std::map<long, AddressSeries> shown;
  for (const auto& [address, x] : t.by_address) {
    if (shown.size() == kMaxAddresses) {
      ++s.addresses_not_shown;
      continue;
    }
    const auto kept = s.addresses.find(address);
    AddressSeries a = kept == s.addresses.end() ? AddressSeries{} : kept->second;
    a.polls = x.polls;
    for (int o = 0; o < 4; ++o) a.results[o] = x.outcomes[o];
    a.results[4] = x.unsolicited;
    a.readings = x.readings;
    a.no_reading[kNoReadingTimeout] = x.Outcome(monitor::PollOutcome::kTimeout);
    a.no_reading[kNoReadingRejected] = x.Outcome(monitor::PollOutcome::kBad);
    a.no_reading[kNoReadingIncomplete] = x.Outcome(monitor::PollOutcome::kIncomplete);
    a.no_reading[kNoReadingStatusOne] = x.status_one;
    a.no_reading[kNoReadingNoTemperature] = x.no_temperature;
    a.no_reading[kNoReadingCutShort] = x.waiting;
    a.has_noise = true;
    a.noise_bytes = x.noise_bytes;
    a.response = ResponseOf(x.response);
    // No alarm state: the monitor does not know the unit's limits, so what
    // its own records would give is not what the unit evaluated.
    shown.emplace(address, a);
  }
  s.addresses = std::move(shown);
  s.polls_waiting = analyzer.wait_state() == monitor::WaitState::kIdle ? 0 : 1;
  return Render(s);
}

std::string MonitorMetrics::Finish(const monitor::Analyzer& analyzer) {
  if (!exporter_.running()) return {};
  return exporter_.Finish(Text(analyzer));
}

}  // namespace metrics
