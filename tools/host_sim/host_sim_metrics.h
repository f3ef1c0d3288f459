// SPDX-License-Identifier: MIT
// host-sim's figures for Prometheus: for each device polled, its polls,
// their results, the readings stored and why the other polls stored none,
// the response times of the frames in the polls' waits as a histogram, the
// last reading and the alarm states, as each published cycle left them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tools/host_sim/host.h"
#include "tools/metrics/exporter.h"
#include "tools/metrics/series.h"

namespace metrics {

class HostSimMetrics {
 public:
  explicit HostSimMetrics(const host::Driver& driver);

  // Nothing when neither --metrics nor --metrics-file is given; else empty
  // on success or the line to end with (exit 3).
  std::string Start(const Options& o);
  const std::string& url() const { return exporter_.url(); }
  // A published cycle.
  void Add(const host_sim::Sample& s);
  // A poll sent to address whose wait a stop or the lost line cut short:
  // a poll, unpublished, without a reading.
  void AddCutShort(std::uint16_t address);
  // The last snapshot; empty or the first failure to write the file.
  std::string Finish();

  std::string Text() const;

 private:
  // The series of address, or null beyond the cap (counted there).
  AddressSeries* SeriesOf(std::uint16_t address);

  Series series_;
  std::map<long, tools::ResponseTimes> response_;
  std::set<long> not_shown_;  // the address words polled beyond the cap: 16 bits, bounded
  Exporter exporter_;
};

}  // namespace metrics
