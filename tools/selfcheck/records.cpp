// SPDX-License-Identifier: MIT
#include "records.h"

#include <cstdio>

namespace selfcheck {
namespace {

struct Named {
  Rec rec;
  std::size_t offset;
  std::size_t size;
  const char* name;
};

// Every field the driver may read or write, in record order.
constexpr Named kFields[] = {
    {kDevice, kLinkFlag, 1, "link_flag"},
    {kDevice, kWaitCount, 1, "wait_count"},
    {kDevice, kLinkCounter, 4, "link_counter"},
    {kDevice, kDeviceNo, 4, "device_no"},
    {kDevice, kAddress, 4, "address"},
    {kDevice, kCommandType, 4, "command_type"},
    {kDevice, kCommandStep, 4, "command_step"},
    {kIo, kSendLen, 4, "send_len"},
    {kIo, kSendBuf, kSendBufSize, "send_buf"},
    {kIo, kRecvBuf, kRecvBufSize, "recv_buf"},
    {kIo, kRecvLen, 4, "recv_len"},
    {kSettings, kBaud, 4, "baud"},
    {kSettings, kDataBits, 1, "data_bits"},
    {kSettings, kStopBits, 1, "stop_bits"},
    {kSettings, kParity, 1, "parity"},
    {kSettings, kApply, 1, "apply"},
};
constexpr int kPoints = 8;
constexpr const char* kRecNames[3] = {"device", "io", "settings"};
constexpr std::size_t kSizes[3] = {kDeviceSize, kIoSize, kSettingsSize};

// The name of byte `off` of record r: a field, or "device@OFF".
void NameOf(Rec r, std::size_t off, char* out, std::size_t size) {
  for (const Named& f : kFields) {
    if (f.rec == r && off >= f.offset && off < f.offset + f.size) {
      std::snprintf(out, size, "%s", f.name);
      return;
    }
  }
  if (r == kDevice) {
    for (int i = 0; i < kPoints; ++i) {
      const struct {
        std::size_t at, n;
        const char* field;
      } point_fields[] = {{PointValue(i), 8, "value"},
                          {PointEvent(i), 8, "event_value"},
                          {PointLimit(i), 4, "limit"},
                          {PointDisabled(i), 1, "disabled"},
                          {PointHysteresis(i), 4, "hysteresis"}};
      for (const auto& p : point_fields) {
        if (off >= p.at && off < p.at + p.n) {
          std::snprintf(out, size, "point[%d].%s", i, p.field);
          return;
        }
      }
    }
  }
  std::snprintf(out, size, "%s@%u", kRecNames[r], static_cast<unsigned>(off));
}

}  // namespace

void Records::Reset(std::size_t misalign, std::uint32_t seed) {
  std::uint32_t x = seed | 1u;
  for (unsigned char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  const auto addr = reinterpret_cast<std::uintptr_t>(bytes);
  std::size_t at = 0;
  for (int r = 0; r < 3; ++r) {
    at += kGuard;
    at += (8 - (addr + at) % 8) % 8;  // an 8-byte boundary, as a host allocator gives
    start[r] = at + misalign;
    at = start[r] + kSizes[r];
  }
}

void Records::Receive(const char* data, std::size_t n) {
  std::memcpy(Base(kIo) + kRecvBuf, data, n);
  Put<std::uint32_t>(kIo, kRecvLen, static_cast<std::uint32_t>(n));
}

std::size_t ChangedFields(const Records& now, const Records& before, char* out, std::size_t size) {
  std::size_t len = 0;
  out[0] = '\0';
  char last[48] = "";
  for (std::size_t i = 0; i < kArenaSize; ++i) {
    if (now.bytes[i] == before.bytes[i]) continue;
    char name[48] = "guard";
    for (int r = 0; r < 3; ++r) {
      if (i >= now.start[r] && i < now.start[r] + kSizes[r]) {
        NameOf(static_cast<Rec>(r), i - now.start[r], name, sizeof name);
      }
    }
    if (std::strcmp(name, last) == 0) continue;
    std::memcpy(last, name, sizeof last);
    const int n = std::snprintf(out + len, size - len, "%s%s", len == 0 ? "" : " ", name);
    if (n < 0 || static_cast<std::size_t>(n) >= size - len) {
      // Too many to name: the text ends in "..." within the buffer.
      if (size > 4) std::memcpy(out + size - 4, "...", 4);
      return size - 1;
    }
    len += static_cast<std::size_t>(n);
  }
  return len;
}

}  // namespace selfcheck
