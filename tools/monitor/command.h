// SPDX-License-Identifier: MIT
// frame-tool monitor and frame-tool replay: a line watched, or a capture
// of one read back, through the same analysis.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/fields.h"
#include "tools/metrics/exporter.h"

namespace monitor {

class Commands {
 public:
  explicit Commands(CLI::App& app);
  bool parsed() const { return monitor_->parsed() || replay_->parsed(); }
  // The exit code (tools/common/exit_codes.h): 0 every poll brought an
  // accepted reading, 1 some poll not (no accepted reply, or one without a
  // reading, or still waiting when watching stopped), no poll seen, or a
  // line away for a while (--reconnect), 2 usage, 3 a run-time failure
  // (port, driver, capture, standard output, line lost, a file that could
  // not be written), which wins over 1.
  int Run();

 private:
  int Watch();
  int Replay();

  CLI::App* monitor_;
  CLI::App* replay_;
  std::vector<std::string> ports_;
  std::string capture_;
  unsigned baud_ = 9600;
  bool reconnect_ = false;                  // a lost port reopened once a second instead of ending the watch
  std::chrono::microseconds wait_tick_{0};  // 0: the capture's, else the unit's (tools::kDefaultWaitTick)
  std::optional<tools::OutputFormat> format_;
  std::string record_;
  std::string pcap_;
  std::string driver_;
  metrics::Options metrics_;
};

}  // namespace monitor
