// SPDX-License-Identifier: MIT
// The acquisition host's three records as the host lays them out: by raw
// byte offset, little endian. Written here on their own, apart from the
// driver's header (driver/host_records.h), for the checks that judge the
// driver by them: the unit's self-check (records.h) and the tests
// (tests/host_fixture.h). A slip in the driver's layout then shows up as a
// failed check, not as a matching slip.
//
// Besides the offsets: how a host places a set of records (each on an
// 8-byte boundary, a `misalign` past it, guard bytes around), the pattern
// every byte starts from, and the name of each byte. No heap and nothing
// run at start-up: the self-check runs on the unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace layout {

// DeviceRecord
constexpr std::size_t kLinkFlag = 1;      // u8
constexpr std::size_t kWaitCount = 2;     // u8
constexpr std::size_t kLinkCounter = 8;   // i32
constexpr std::size_t kDeviceNo = 16;     // i32
constexpr std::size_t kAddress = 20;      // i32
constexpr std::size_t kCommandType = 28;  // i32
constexpr std::size_t kCommandStep = 32;  // i32
// Point tables: values (88 bytes an entry), limits (60), configuration (532).
constexpr std::size_t PointValue(int i) { return 1952 + 88 * static_cast<std::size_t>(i); }       // double
constexpr std::size_t PointEvent(int i) { return PointValue(i) + 8; }                             // double
constexpr std::size_t PointLimit(int i) { return 15152 + 60 * static_cast<std::size_t>(i); }      // float
constexpr std::size_t PointDisabled(int i) { return 24380 + 532 * static_cast<std::size_t>(i); }  // i8
constexpr std::size_t PointHysteresis(int i) { return PointDisabled(i) + 268; }                   // float
constexpr int kTemperaturePoint = 3;
constexpr int kStatusPoint = 4;
// Points 0 to 7 are named; the host's record is larger, and this much of it
// holds every field of those points.
constexpr int kNamedPoints = 8;
constexpr std::size_t kDeviceRecordSize = PointDisabled(kNamedPoints);

// IoRecord
constexpr std::size_t kSendLen = 4100;  // u32
constexpr std::size_t kSendBuf = 4104;
constexpr std::size_t kSendBufSize = 1024;
constexpr std::size_t kRecvBuf = 5132;
constexpr std::size_t kRecvBufSize = 4096;
constexpr std::size_t kRecvLen = 9228;  // u32
constexpr std::size_t kIoRecordSize = 9232 + 64;

// SerialSettings
constexpr std::size_t kBaud = 0;  // u32
constexpr std::size_t kDataBits = 4;
constexpr std::size_t kStopBits = 5;
constexpr std::size_t kParity = 6;
constexpr std::size_t kApply = 7;
constexpr std::size_t kSettingsSize = 64;

enum Rec : int { kDevice = 0, kIo = 1, kSettings = 2 };
constexpr std::size_t kRecordSize[3] = {kDeviceRecordSize, kIoRecordSize, kSettingsSize};
constexpr const char* kRecordName[3] = {"device", "io", "settings"};

// Guard bytes before and after each record: a write past a record's end or
// before its start shows there.
constexpr std::size_t kGuard = 64;

// The bytes a set of records takes, their guards and alignment included,
// each record up to `max_misalign` bytes past its boundary.
constexpr std::size_t BlockSize(std::size_t max_misalign) {
  return 3 * (kGuard + 7 + max_misalign) + kDeviceRecordSize + kIoRecordSize + kSettingsSize + kGuard;
}

// Where each record of a set starts in a block of BlockSize(misalign) bytes
// at `block`: after its guard, on an 8-byte boundary as a host allocator
// gives, then `misalign` bytes on (1 and 3 show a field read or written as
// if aligned).
inline void Place(const unsigned char* block, std::size_t misalign, std::size_t start[3]) {
  const auto addr = reinterpret_cast<std::uintptr_t>(block);
  std::size_t at = 0;
  for (int r = 0; r < 3; ++r) {
    at += kGuard;
    at += (8 - (addr + at) % 8) % 8;
    start[r] = at + misalign;
    at = start[r] + kRecordSize[r];
  }
}

// Every byte from a pattern of the seed, so that a byte the driver should
// not have written differs from what it held.
inline void FillPattern(unsigned char* bytes, std::size_t n, std::uint32_t seed) {
  std::uint32_t x = seed | 1u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
}

struct Field {
  Rec rec;
  std::size_t offset;
  std::size_t size;
  const char* name;
};

// Every field the driver may read or write outside the point tables, in
// record order.
constexpr Field kFields[] = {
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

// The name of byte `at` of a block whose records start at `start`: a
// field ("recv_len", "point[3].value"), "device@40" for a byte of a record
// no field names, "guard" outside every record.
inline void ByteName(const std::size_t start[3], std::size_t at, char* out, std::size_t size) {
  std::snprintf(out, size, "guard");
  for (int r = 0; r < 3; ++r) {
    if (at < start[r] || at >= start[r] + kRecordSize[r]) continue;
    const std::size_t off = at - start[r];
    for (const Field& f : kFields) {
      if (f.rec == r && off >= f.offset && off < f.offset + f.size) {
        std::snprintf(out, size, "%s", f.name);
        return;
      }
    }
    if (r == kDevice) {
      for (int i = 0; i < kNamedPoints; ++i) {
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
    std::snprintf(out, size, "%s@%u", kRecordName[r], static_cast<unsigned>(off));
    return;
  }
}

}  // namespace layout
