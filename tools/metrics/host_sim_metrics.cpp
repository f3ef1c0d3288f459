// SPDX-License-Identifier: MIT
#include "tools/metrics/host_sim_metrics.h"

#include <chrono>
#include <cmath>

namespace metrics {

HostSimMetrics::HostSimMetrics(const host::Driver& driver) {
  series_.build = ThisBuild("host-sim");
  // The build labels are taken from the driver once, here; later Add calls change only the figures
  // by address.
  series_.build.driver_path = driver.path();
  series_.build.driver_ident = driver.ident();
  series_.build.driver_sha256 = driver.sha256();
}

std::string HostSimMetrics::Start(const Options& o) {
  if (!o.asked()) return {};
  return exporter_.Start(o, Text());
}

void HostSimMetrics::Add(const host_sim::Sample& s) {
  if (!exporter_.running()) return;
  // Once the map is full, an address already in it still gets its figures; only a new one is
  // turned away. This has to come before the operator[] below, which would insert the address.
  if (series_.addresses.size() >= kMaxAddresses && series_.addresses.count(s.address) == 0) {
    // Beyond the cap: counted once, in no series of its own.
    if (not_shown_.insert(s.address).second)
      series_.addresses_not_shown = static_cast<long>(not_shown_.size());
    return;
  }
  AddressSeries& a = series_.addresses[s.address];
  ++a.polls;
  // Codes 1 to 4 land in results[0] to results[3], so a timeout (4) counts in results[3]. Any
  // other code raises polls alone.
  if (s.code() >= 1 && s.code() <= 4) ++a.results[s.code() - 1];
  // The cycle's time, from the poll to its result: an accepted reply's
  // response time as the host sees it.
  if (s.code() == 1) response_[s.address].Add(static_cast<std::int64_t>(std::llround(s.ms * 1000)));
  // A poll that read no status leaves the earlier one standing, so the gauge keeps the last value
  // read. The temperature below works the same way.
  if (s.outcome.status_read) {
    a.has_status = true;
    a.status = s.outcome.status;
  }
  if (s.outcome.temperature_read) {
    a.has_temperature = true;
    a.temperature = s.outcome.temperature;
  }
  if (s.code() == 1) {
    a.reading_unix_s =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(s.time.time_since_epoch()).count()) /
        1e6;
  }
  for (int p = 0; p < 3; ++p) a.alarm[p] = s.outcome.alarm[p];
  if (exporter_.Due()) exporter_.Publish(Text());
}

std::string HostSimMetrics::Text() const {
  // The histograms are filled into a copy at each rendering, so Add only has to feed the bins. An
  // address without an accepted reply keeps its zero histogram.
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
