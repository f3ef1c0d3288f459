// SPDX-License-Identifier: MIT
// The emulated sensor of host-sim --simulate: sensor-sim, a child of ours on
// a pseudo-terminal, whose first line is the terminal's path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace host_sim {

class Emulator {
 public:
  Emulator() = default;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  // Ends it, SIGTERM and then SIGKILL, if it still runs.
  ~Emulator();

  // Starts program with args; empty on success, with path() its terminal.
  std::string Start(const std::string& program, const std::vector<std::string>& args);
  const std::string& path() const { return path_; }

  // How the emulator ended, once it has, within limit: "" while it runs.
  std::string Ended(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::string path_;
};

}  // namespace host_sim
