/*
 * Writes a capture one packet at a time: Open creates the file and its 24-byte header, then Add
 * appends a 16-byte record header and the data. Both flush, so packets reach the file while the
 * capture still runs. The destructor closes it.
 */
#include "tools/common/pcap.h"

#include <cerrno>
#include <cstring>

namespace tools {
namespace {

// The classic pcap format, little endian: magic, version 2.4, time zone
// and accuracy 0, the largest packet, the link type.
constexpr std::uint32_t kMagic = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
// recv_buf's capacity: no frame is longer.
constexpr std::uint32_t kSnapLength = 4096;

// Shifts put the low byte first whatever the machine's own order: kMagic becomes D4 C3 B2 A1.
void Put(unsigned char* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

PcapWriter::~PcapWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string PcapWriter::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return path + ": " + std::strerror(errno);
  unsigned char h[24] = {};
  Put(h, kMagic, 4);
  Put(h + 4, kVersionMajor, 2);
  Put(h + 6, kVersionMinor, 2);
  Put(h + 16, kSnapLength, 4);
  Put(h + 20, kLinkTypeUser0, 4);
  if (std::fwrite(h, 1, sizeof h, file_) != sizeof h || std::fflush(file_) != 0) return path + ": " + std::strerror(errno);
  return {};
}

void PcapWriter::Add(std::int64_t unix_us, const std::string& bytes) {
  if (file_ == nullptr) return;
  // Longer data is cut but its true size is still recorded: 5000 bytes give lengths 4096 and 5000.
  const auto n = static_cast<std::uint32_t>(bytes.size() < kSnapLength ? bytes.size() : kSnapLength);
  unsigned char h[16];
  Put(h, static_cast<std::uint32_t>(unix_us / 1000000), 4);
  Put(h + 4, static_cast<std::uint32_t>(unix_us % 1000000), 4);
  Put(h + 8, n, 4);
  Put(h + 12, static_cast<std::uint32_t>(bytes.size()), 4);
  std::fwrite(h, 1, sizeof h, file_);
  std::fwrite(bytes.data(), 1, n, file_);
  std::fflush(file_);
}

}  // namespace tools
