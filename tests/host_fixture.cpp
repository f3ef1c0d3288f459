// SPDX-License-Identifier: MIT
#include "host_fixture.h"

#include <algorithm>
#include <cstdio>

namespace fixture {
namespace {

constexpr std::size_t kGuard = 64;

struct NamedField {
  Rec rec;
  std::size_t offset;
  std::size_t size;
  std::string name;
};

const std::vector<NamedField>& Fields() {
  static const std::vector<NamedField> fields = [] {
    std::vector<NamedField> f = {
        {Rec::kDevice, kLinkFlag, 1, "link_flag"},
        {Rec::kDevice, kWaitCount, 1, "wait_count"},
        {Rec::kDevice, kLinkCounter, 4, "link_counter"},
        {Rec::kDevice, kDeviceNo, 4, "device_no"},
        {Rec::kDevice, kAddress, 4, "address"},
        {Rec::kDevice, kCommandType, 4, "command_type"},
        {Rec::kDevice, kCommandStep, 4, "command_step"},
        {Rec::kIo, kSendLen, 4, "send_len"},
        {Rec::kIo, kSendBuf, kSendBufSize, "send_buf"},
        {Rec::kIo, kRecvBuf, kRecvBufSize, "recv_buf"},
        {Rec::kIo, kRecvLen, 4, "recv_len"},
        {Rec::kSettings, kBaud, 4, "baud"},
        {Rec::kSettings, kDataBits, 1, "data_bits"},
        {Rec::kSettings, kStopBits, 1, "stop_bits"},
        {Rec::kSettings, kParity, 1, "parity"},
        {Rec::kSettings, kApply, 1, "apply"},
    };
    for (int i = 0; i < 8; ++i) {
      const std::string p = "point[" + std::to_string(i) + "].";
      f.push_back({Rec::kDevice, PointValue(i), 8, p + "value"});
      f.push_back({Rec::kDevice, PointEvent(i), 8, p + "event_value"});
      f.push_back({Rec::kDevice, PointLimit(i), 4, p + "limit"});
      f.push_back({Rec::kDevice, PointDisabled(i), 1, p + "disabled"});
      f.push_back({Rec::kDevice, PointHysteresis(i), 4, p + "hysteresis"});
    }
    return f;
  }();
  return fields;
}

const char* RecName(Rec r) {
  switch (r) {
    case Rec::kDevice: return "device";
    case Rec::kIo: return "io";
    case Rec::kSettings: return "settings";
  }
  return "?";
}

}  // namespace

Records::Records(std::size_t misalign) {
  const std::size_t sizes[3] = {kDeviceRecordSize, kIoRecordSize, kSettingsSize};
  std::size_t total = 8;  // slack to reach an 8-byte boundary
  for (std::size_t s : sizes) total += kGuard + s + 8 + misalign;
  total += kGuard;
  storage_.assign(total, 0);

  const auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
  std::size_t at = (8 - addr % 8) % 8;
  for (int r = 0; r < 3; ++r) {
    at += kGuard;
    at += (8 - (addr + at) % 8) % 8;  // an 8-byte boundary, as a host allocator gives
    start_[r] = at + misalign;
    at = start_[r] + sizes[r];
  }
}

void Records::Receive(const std::string& bytes) {
  std::memcpy(Base(Rec::kIo) + kRecvBuf, bytes.data(), bytes.size());
  Put<std::uint32_t>(Rec::kIo, kRecvLen, static_cast<std::uint32_t>(bytes.size()));
}

std::string Records::SendBuf() const {
  const auto* p = reinterpret_cast<const char*>(Base(Rec::kIo) + kSendBuf);
  return std::string(p, std::min<std::size_t>(SendLen(), kSendBufSize));
}

void Records::FillPattern(std::uint32_t seed) {
  std::uint32_t x = seed | 1u;
  for (auto& b : storage_) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
}

std::set<std::string> Records::ChangedFields(const std::vector<unsigned char>& before) const {
  std::set<std::string> changed;
  const std::size_t sizes[3] = {kDeviceRecordSize, kIoRecordSize, kSettingsSize};
  for (std::size_t i = 0; i < storage_.size(); ++i) {
    if (storage_[i] == before[i]) continue;
    std::string name = "guard";
    for (int r = 0; r < 3; ++r) {
      if (i < start_[r] || i >= start_[r] + sizes[r]) continue;
      const std::size_t off = i - start_[r];
      name = std::string(RecName(static_cast<Rec>(r))) + "@" + std::to_string(off);
      for (const auto& f : Fields()) {
        if (static_cast<int>(f.rec) == r && off >= f.offset && off < f.offset + f.size) {
          name = f.name;
          break;
        }
      }
    }
    changed.insert(name);
  }
  return changed;
}

float AsFloat(float x) {
  volatile float stored = x;
  return stored;
}

double Celsius(unsigned centi) { return static_cast<double>(AsFloat(static_cast<float>(centi) / 100.0f)); }

}  // namespace fixture

namespace oracle {

std::string Frame(const std::string& body, const char* end) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char chk[5];
  std::snprintf(chk, sizeof chk, "%04X", (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
  return "~" + body + chk + end;
}

std::string Reading(std::uint16_t address_word, unsigned status, unsigned centi) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002600A%02X0000%04X", address_word, status & 0xFFu, centi & 0xFFFFu);
  return Frame(body);
}

std::string Poll(std::uint16_t address_word) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002800800000000", address_word);
  return Frame(body);
}

std::string Encode(unsigned address_word, unsigned cid1, unsigned cid2, const std::string& info_hex,
                   const char* end) {
  const auto lenid = static_cast<unsigned>(info_hex.size());
  const unsigned lchksum =
      (16u - ((lenid & 0xFu) + ((lenid >> 4) & 0xFu) + ((lenid >> 8) & 0xFu)) % 16u) % 16u;
  char head[16];
  std::snprintf(head, sizeof head, "%04X%02X%02X%04X", address_word & 0xFFFFu, cid1 & 0xFFu, cid2 & 0xFFu,
                (lchksum << 12) | (lenid & 0xFFFu));
  return Frame(head + info_hex, end);
}

}  // namespace oracle
