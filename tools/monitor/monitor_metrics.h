// SPDX-License-Identifier: MIT
// frame-tool monitor's and replay's figures for Prometheus: the summary's
// counters and response times (the analysis's own totals, so Prometheus
// shows what the summary says), and from the events the last reading, the
// alarm states, frames by kind, noise and other devices' address words.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/metrics/exporter.h"
#include "tools/metrics/series.h"
#include "tools/monitor/analyzer.h"

namespace metrics {

class MonitorMetrics {
 public:
  // tool: "frame-tool monitor" or "frame-tool replay"; ports: the label of
  // each channel's port when there are two (a tap), else none.
  MonitorMetrics(const std::string& tool, const host::Driver& driver, std::vector<std::string> tap_ports);

  // Nothing when neither --metrics nor --metrics-file is given; else empty
  // on success or the line to end with (exit 3).
  std::string Start(const Options& o, std::int64_t start_unix_us);
  bool running() const { return exporter_.running(); }
  const std::string& url() const { return exporter_.url(); }

  // The events just made, before they are shown, after the analysis has
  // taken a chunk or moved on in time; the snapshot made afresh when due.
  void Take(const std::vector<monitor::Event>& events, const monitor::Analyzer& analyzer);
  // When the snapshot is next to be made afresh: kRefresh after the last one,
  // while the analysis has moved since; none when the snapshot is the
  // analysis as it stands. A loop that waits longer than this calls Take
  // then, so a scrape never reads a snapshot older than kRefresh behind
  // the analysis, however long a poll's wait is.
  std::optional<std::chrono::steady_clock::time_point> RefreshAt() const;
  // The snapshot made afresh now, due or not.
  void Publish(const monitor::Analyzer& analyzer);
  // The last snapshot; empty or the first failure to write the file.
  std::string Finish(const monitor::Analyzer& analyzer);

  // The text for the analysis as it stands.
  std::string Text(const monitor::Analyzer& analyzer) const;

 private:
  LineSeries& LineOf(monitor::Channel ch);
  // Whether an accepted reply of address is kept, within the cap.
  bool KeepReading(long address);

  Series series_;  // lines and readings kept here; the totals read at each snapshot
  std::vector<std::string> tap_ports_;
  std::int64_t start_unix_us_ = 0;
  bool moved_ = false;  // the analysis taken since the snapshot was made
  std::chrono::steady_clock::time_point published_{};
  Exporter exporter_;
};

}  // namespace metrics
