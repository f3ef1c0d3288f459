// SPDX-License-Identifier: MIT
#include "tools/host_sim/host_sim_metrics.h"

#include <chrono>
#include <cmath>

namespace metrics {

HostSimMetrics::HostSimMetrics(const host::Driver& driver) {
  series_.build = ThisBuild("host-sim");
  series_.build.driver_path = driver.path();
  series_.build.driver_ident = driver.ident();
  series_.build.driver_sha256 = driver.sha256();
}

std::string HostSimMetrics::Start(const Options& o) {
  if (!o.asked()) return {};
  return exporter_.Start(o, Text());
}

AddressSeries* HostSimMetrics::SeriesOf(std::uint16_t address) {
  if (series_.addresses.size() >= kMaxAddresses && series_.addresses.count(address) == 0) {
    // Beyond the cap: counted once, in no series of its own.
    if (not_shown_.insert(address).second) series_.addresses_not_shown = static_cast<long>(not_shown_.size());
    return nullptr;
  }
  return &series_.addresses[address];
}

void HostSimMetrics::Add(const host_sim::Sample& s) {
  if (!exporter_.running()) return;
  AddressSeries* found = SeriesOf(s.address);
  if (found == nullptr) return;
  AddressSeries& a = *found;
  ++a.polls;
  if (s.code() >= 1 && s.code() <= 4) ++a.results[s.code() - 1];
  // Every poll counted once: a reading, or why none, as the summary says.
  if (s.reading()) {
    ++a.readings;
  } else if (s.code() == driver::REPLY_TIMEOUT) {
    ++a.no_reading[kNoReadingTimeout];
  } else if (s.code() == driver::REPLY_BAD) {
    ++a.no_reading[kNoReadingRejected];
  } else if (s.code() == driver::REPLY_INCOMPLETE) {
    ++a.no_reading[kNoReadingIncomplete];
  } else if (s.echo) {
    ++a.no_reading[kNoReadingEcho];
  } else if (s.outcome.status_read && s.outcome.status == driver::kStatusNoReading) {
    ++a.no_reading[kNoReadingStatusOne];
  } else {
    ++a.no_reading[kNoReadingNoTemperature];
  }
  // The frames of the poll's wait, whatever its result, as the monitor
  // times them: the cycle's own time is none of them.
  if (!s.response_us.empty()) {
    tools::ResponseTimes& r = response_[s.address];
    for (const std::int64_t us : s.response_us) r.Add(us);
  }
  if (s.outcome.status_read) {
    a.has_status = true;
    a.status = s.outcome.status;
  }
  if (s.outcome.temperature_read) {
    a.has_temperature = true;
    a.temperature = s.outcome.temperature;
  }
  // The reading's time: when a temperature was stored, and only then.
  if (s.reading()) {
    a.reading_unix_s =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(s.time.time_since_epoch()).count()) /
        1e6;
  }
  for (int p = 0; p < 3; ++p) a.alarm[p] = s.outcome.alarm[p];
  if (exporter_.Due()) exporter_.Publish(Text());
}

void HostSimMetrics::AddCutShort(std::uint16_t address) {
  if (!exporter_.running()) return;
  AddressSeries* a = SeriesOf(address);
  if (a == nullptr) return;
  ++a->polls;
  ++a->no_reading[kNoReadingCutShort];
}

std::string HostSimMetrics::Text() const {
  Series s = series_;
  for (auto& [address, a] : s.addresses) {
    const auto r = response_.find(address);
    if (r != response_.end()) a.response = ResponseOf(r->second);
  }
  return Render(s);
}

std::string HostSimMetrics::Finish() {
  if (!exporter_.running()) return {};
  return exporter_.Finish(Text());
}

}  // namespace metrics
