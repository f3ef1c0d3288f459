// SPDX-License-Identifier: MIT
// The work of one poll cycle as the host drives it, and the floor that any
// correct driver pays for the same cycle, for the benchmarks.
//
// One cycle: CMDSend_0225 for the device at address word 0x2001, the host
// delivers the reading reply ~20010002600A0000000992FBB0 CR (status 0,
// 24.50 degrees) into recv_buf, DataAnalyse_0225 accepts it and runs the
// alarm pass: point 0 (upper, limit 20) goes on, point 1 (upper, limit 30)
// and point 2 (lower, limit 10) stay off.
//
// The floor: what the host's contract makes unavoidable per cycle. Clear the
// 4096 bytes of recv_buf and the 1024 bytes of send_buf, write the 26 poll
// characters and send_len, take delivery of the 28 reply characters (the
// host's part, in both), and sum the characters of both frames, the least
// a checksum over them costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/host_records.h"
#include "driver/temperature.h"

namespace bench {

inline constexpr char kPoll[] = "~20010002800800000000FC2B\r";
inline constexpr char kReply[] = "~20010002600A0000000992FBB0\r";
inline constexpr std::size_t kPollChars = sizeof kPoll - 1;
inline constexpr std::size_t kReplyChars = sizeof kReply - 1;
static_assert(kPollChars == 26 && kReplyChars == 28, "the poll and the reading reply");

// Keeps the compiler from dropping stores to memory it could otherwise prove
// dead, and from moving work across the mark (the same barriers Google
// Benchmark's ClobberMemory and DoNotOptimize use).
inline void Clobber() { asm volatile("" : : : "memory"); }
template <typename T>
inline void Keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// The three host records of one device on one port, at the host's layout
// (driver/host_records.h), 8-byte aligned as a host allocation is.
struct Records {
  static constexpr std::size_t kPoints = 5;
  static constexpr std::size_t kDeviceBytes =
      driver::device::PointConfigTable::base + driver::device::PointConfigTable::stride * kPoints;
  static constexpr std::size_t kIoBytes = driver::port::recv_len.offset + sizeof(std::uint32_t);
  static constexpr std::size_t kSettingsBytes = 8;

  alignas(8) unsigned char device[kDeviceBytes];
  alignas(8) unsigned char io[kIoBytes];
  alignas(8) unsigned char settings[kSettingsBytes];

  DeviceRecord* dev() { return reinterpret_cast<DeviceRecord*>(device); }
  IoRecord* port() { return reinterpret_cast<IoRecord*>(io); }
  SerialSettings* serial() { return reinterpret_cast<SerialSettings*>(settings); }

  // The device at 0x2001 with its three alarm points not yet evaluated.
  void SetUp() {
    std::memset(device, 0, sizeof device);
    std::memset(io, 0, sizeof io);
    std::memset(settings, 0, sizeof settings);
    using driver::device::hysteresis;
    using driver::device::limit;
    using driver::device::value;
    driver::Set(dev(), driver::device::address, std::int32_t{0x2001});
    const struct {
      driver::Point point;
      float limit, hysteresis;
    } alarms[] = {{driver::UPPER_ALARM_A, 20.0f, -2.0f},
                  {driver::UPPER_ALARM_B, 30.0f, -2.0f},
                  {driver::LOWER_ALARM, 10.0f, 2.0f}};
    for (const auto& a : alarms) {
      driver::Set(dev(), value, a.point, -1.0);
      driver::Set(dev(), limit, a.point, a.limit);
      driver::Set(dev(), hysteresis, a.point, a.hysteresis);
    }
  }

  // What the host does when the reply has arrived.
  void Deliver(const char* frame, std::size_t n) {
    std::memcpy(driver::At(port(), driver::port::recv_buf), frame, n);
    driver::Set(port(), driver::port::recv_len, static_cast<std::uint32_t>(n));
  }
};

using driver::CmdSendFn;
using driver::DataAnalyseFn;

// One poll cycle; the result of DataAnalyse_0225, 1 when all went right.
inline int PollCycle(Records& r, CmdSendFn cmd_send = CMDSend_0225,
                     DataAnalyseFn analyse = DataAnalyse_0225) {
  cmd_send(driver::kRequestPoll, r.dev(), r.port());
  r.Deliver(kReply, kReplyChars);
  return analyse(r.dev(), r.port(), r.serial(), nullptr);
}

// The floor of one cycle, on the same records; returns the character sum.
inline unsigned Floor(Records& r) {
  unsigned char* send = driver::At(r.port(), driver::port::send_buf);
  unsigned char* recv = driver::At(r.port(), driver::port::recv_buf);
  std::memset(recv, 0, driver::port::recv_buf.size);
  std::memset(send, 0, driver::port::send_buf.size);
  std::memcpy(send, kPoll, kPollChars);
  driver::Set(r.port(), driver::port::send_len, static_cast<std::uint32_t>(kPollChars));
  Clobber();  // the host reads send_buf here and writes recv_buf
  r.Deliver(kReply, kReplyChars);
  Clobber();
  unsigned sum = 0;
  for (std::size_t i = 0; i < kPollChars; ++i) sum += send[i];
  for (std::size_t i = 0; i < kReplyChars; ++i) sum += recv[i];
  return sum;
}

// Whether one cycle on fresh records did what the reply says; a benchmark
// of a cycle that went wrong would measure the wrong path.
inline bool CycleIsCorrect(CmdSendFn cmd_send = CMDSend_0225, DataAnalyseFn analyse = DataAnalyse_0225) {
  static Records r;
  r.SetUp();
  if (PollCycle(r, cmd_send, analyse) != driver::REPLY_OK) return false;
  if (std::memcmp(driver::At(r.port(), driver::port::send_buf), kPoll, kPollChars) != 0) return false;
  using driver::device::value;
  return driver::Get(r.dev(), value, driver::TEMPERATURE) == 24.5 &&
         driver::Get(r.dev(), value, driver::SENSOR_STATUS) == 0.0 &&
         driver::Get(r.dev(), value, driver::UPPER_ALARM_A) == 1.0 &&
         driver::Get(r.dev(), value, driver::UPPER_ALARM_B) == 0.0 &&
         driver::Get(r.dev(), value, driver::LOWER_ALARM) == 0.0;
}

}  // namespace bench
