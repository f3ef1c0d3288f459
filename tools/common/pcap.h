// A pcap capture of a serial line, for Wireshark and tshark: one frame (or
// one run of noise) a packet, link type USER0 (147), the arrival of its
// first byte as the packet time, in microseconds. tools/wireshark/t0225.lua
// dissects it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tools {

inline constexpr std::uint32_t kLinkTypeUser0 = 147;

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates path with the file header. Empty on success, else the reason.
  std::string Open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  void Add(std::int64_t unix_us, const std::string& bytes);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace tools
