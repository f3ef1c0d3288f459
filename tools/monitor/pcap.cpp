// SPDX-License-Identifier: MIT
#include "tools/monitor/pcap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace monitor {
namespace {

// pcapng, little endian: a section header, interface descriptions, then
// enhanced packet blocks, each block "type, total length, body, total
// length", the body padded to 4 bytes.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptIfName = 2;
constexpr std::uint16_t kOptIfDescription = 3;
constexpr std::uint16_t kOptEpbFlags = 2;
// epb_flags bits 0-1: the direction.
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;
// recv_buf's capacity: no frame is longer.
constexpr std::uint32_t kSnapLength = 4096;

// Shifts the value rather than copying its memory, so the low byte comes first on any host:
// 0x1A2B3C4D in 4 bytes is appended as 4D 3C 2B 1A. With 2 bytes the upper half is dropped.
void Put(std::string* b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<char>(v >> (8 * i)));
}

// Counts from the start of the string, so the string itself must begin on a 4-byte boundary of the
// file. Block bodies do, since 8 bytes of type and length precede them.
void Pad(std::string* b) {
  while (b->size() % 4 != 0) b->push_back('\0');
}

// The length field holds the size before padding: the value "tx" gives length 2, then the two
// characters and two zero bytes.
void Option(std::string* b, std::uint16_t code, const std::string& value) {
  Put(b, code, 2);
  Put(b, static_cast<std::uint32_t>(value.size()), 2);
  *b += value;
  Pad(b);
}

std::string Block(std::uint32_t type, const std::string& body) {
  // The 12 bytes are the type and both copies of the length. The body must arrive already padded,
  // as nothing is padded here.
  const auto total = static_cast<std::uint32_t>(body.size() + 12);
  std::string b;
  Put(&b, type, 4);
  Put(&b, total, 4);
  b += body;
  Put(&b, total, 4);
  return b;
}

const char* Description(tools::Channel c) {
  switch (c) {
    case tools::Channel::kTx: return "what the unit sends";
    case tools::Channel::kRx: return "what reaches the unit";
    case tools::Channel::kBus: break;
  }
  return "the shared line, both directions";
}

}  // namespace

PcapWriter::~PcapWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string PcapWriter::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return path + ": " + std::strerror(errno);
  std::string shb;
  Put(&shb, kByteOrderMagic, 4);
  Put(&shb, 1, 2);  // version 1.0
  Put(&shb, 0, 2);
  Put(&shb, 0xFFFFFFFF, 4);  // section length: not given
  Put(&shb, 0xFFFFFFFF, 4);
  const std::string out = Block(kSectionHeader, shb);
  // Flushed at once, so a full or failing disk shows here and not at the first packet. On failure
  // file_ stays set, and Close or Discard still has to release it.
  Check(std::fwrite(out.data(), 1, out.size(), file_) == out.size() && std::fflush(file_) == 0);
  return error_;
}

bool PcapWriter::Check(bool ok) {
  // Only the first failure is kept; EIO stands in when errno is 0.
  if (!ok && error_.empty()) error_ = path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return error_.empty();
}

std::string PcapWriter::Close() {
  if (file_ != nullptr) {
    // fclose can itself fail while writing out buffered data, so its result counts as a write.
    // Clearing file_ keeps the destructor from closing it a second time.
    Check(std::fclose(file_) == 0);
    file_ = nullptr;
  }
  return error_;
}

void PcapWriter::Discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  tools::RemoveIfRegular(path_);
}

void PcapWriter::Add(std::int64_t unix_us, tools::Channel channel, const std::string& bytes) {
  if (file_ == nullptr || !error_.empty()) return;
  std::string block;
  // A channel's position in channels_ is its interface number in the file, so entries must keep
  // their order.
  auto it = std::find(channels_.begin(), channels_.end(), channel);
  if (it == channels_.end()) {
    std::string idb;
    Put(&idb, kLinkTypeUser0, 2);
    Put(&idb, 0, 2);
    Put(&idb, kSnapLength, 4);
    Option(&idb, kOptIfName, tools::ChannelName(channel));
    Option(&idb, kOptIfDescription, Description(channel));
    Put(&idb, kOptEnd, 4);
    // Held back and written together with the packet below, ahead of it, because a packet may only
    // refer to an interface already described.
    block = Block(kInterfaceDescription, idb);
    channels_.push_back(channel);
    it = channels_.end() - 1;
  }
  // Longer data is cut to the snap length, while the original length field below still records the
  // full size.
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), kSnapLength));
  const auto ts = static_cast<std::uint64_t>(unix_us);
  std::string epb;
  Put(&epb, static_cast<std::uint32_t>(it - channels_.begin()), 4);
  // The high half of the time goes first, each half little endian. No resolution option is
  // written, so readers assume the pcapng default of microseconds.
  Put(&epb, static_cast<std::uint32_t>(ts >> 32), 4);
  Put(&epb, static_cast<std::uint32_t>(ts), 4);
  Put(&epb, n, 4);
  Put(&epb, static_cast<std::uint32_t>(bytes.size()), 4);
  epb.append(bytes, 0, n);
  Pad(&epb);
  // On the shared line the direction is unknown, so the packet carries no options at all.
  if (channel != tools::Channel::kBus) {
    Put(&epb, kOptEpbFlags, 2);
    Put(&epb, 4, 2);
    Put(&epb, channel == tools::Channel::kTx ? kOutbound : kInbound, 4);
    Put(&epb, kOptEnd, 4);
  }
  block += Block(kEnhancedPacket, epb);
  Check(std::fwrite(block.data(), 1, block.size(), file_) == block.size() && std::fflush(file_) == 0);
}

}  // namespace monitor
