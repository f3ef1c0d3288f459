// SPDX-License-Identifier: MIT
// A pcapng capture of a serial line, for Wireshark and tshark: one frame
// (or one run of noise between frames) a packet, link type USER0 (147),
// the arrival of its first byte as the packet time, in microseconds. Each
// wire watched is an interface of its own, named by its channel ("bus";
// "tx" and "rx" on a tap), and a packet on a tap carries its direction as
// the unit sees it: outbound what the unit sends, inbound what reaches it.
// tools/wireshark/t0225.lua dissects it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/capture.h"

namespace monitor {

inline constexpr std::uint16_t kLinkTypeUser0 = 147;

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates path with the section header. Empty on success, else the
  // reason.
  std::string Open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  // A packet on channel's interface, described before its first packet.
  // After a failed write nothing more is written.
  void Add(std::int64_t unix_us, tools::Channel channel, const std::string& bytes);
  // Closes the file. Empty when every write succeeded, else the first
  // failure ("FILE: reason").
  std::string Close();
  // Closes the file and removes it when it is a regular file: a run that
  // fails before it starts leaves none behind.
  void Discard();

 private:
  // Notes the first failure of a write; false once one has failed.
  bool Check(bool ok);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  std::vector<tools::Channel> channels_;  // the interfaces described, in their order
};

}  // namespace monitor
