// SPDX-License-Identifier: MIT
// The acquisition host's three records, as the host lays them out: by raw
// byte offset, little endian. Written here on their own, apart from the
// driver's header, so that a slip in the driver's layout shows up on the
// unit as a failed check rather than as a matching slip.
//
// No heap and no constructor that runs at start-up: the storage is one
// static block, laid out again for every check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace selfcheck {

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
constexpr int kTemperature = 3;
constexpr int kStatus = 4;
// The host's record is larger; this much holds every field of points 0 to 7.
constexpr std::size_t kDeviceSize = PointDisabled(8);

// IoRecord
constexpr std::size_t kSendLen = 4100;  // u32
constexpr std::size_t kSendBuf = 4104;
constexpr std::size_t kSendBufSize = 1024;
constexpr std::size_t kRecvBuf = 5132;
constexpr std::size_t kRecvBufSize = 4096;
constexpr std::size_t kRecvLen = 9228;  // u32
constexpr std::size_t kIoSize = 9232 + 64;

// SerialSettings
constexpr std::size_t kBaud = 0;  // u32
constexpr std::size_t kDataBits = 4;
constexpr std::size_t kStopBits = 5;
constexpr std::size_t kParity = 6;
constexpr std::size_t kApply = 7;
constexpr std::size_t kSettingsSize = 64;

enum Rec { kDevice = 0, kIo = 1, kSettings = 2 };

// Guard bytes before and after each record: a write past a record's end
// or before its start shows there.
constexpr std::size_t kGuard = 64;
constexpr std::size_t kArenaSize = 8 + 3 * (kGuard + 8 + 8) + kDeviceSize + kIoSize + kSettingsSize + kGuard;

// One host-allocated set of records in a static block.
struct Records {
  unsigned char bytes[kArenaSize];
  std::size_t start[3];

  // Every byte of the block from a pattern, each record `misalign` bytes
  // past an 8-byte boundary (a host allocator gives 8; 1 and 3 show a field
  // read or written as if aligned).
  void Reset(std::size_t misalign, std::uint32_t seed);

  unsigned char* Base(Rec r) { return bytes + start[r]; }
  const unsigned char* Base(Rec r) const { return bytes + start[r]; }
  DeviceRecord* dev() { return reinterpret_cast<DeviceRecord*>(Base(kDevice)); }
  IoRecord* io() { return reinterpret_cast<IoRecord*>(Base(kIo)); }
  SerialSettings* settings() { return reinterpret_cast<SerialSettings*>(Base(kSettings)); }

  template <typename T>
  T Get(Rec r, std::size_t off) const {
    T v;
    std::memcpy(&v, Base(r) + off, sizeof v);
    return v;
  }
  template <typename T>
  void Put(Rec r, std::size_t off, T v) {
    std::memcpy(Base(r) + off, &v, sizeof v);
  }

  // The bytes the host has received, from index 0, and recv_len.
  void Receive(const char* bytes, std::size_t n);
  void Receive(const char* text) { Receive(text, std::strlen(text)); }
};

// The fields whose bytes differ between two copies of the block, by name
// ("recv_len", "point[3].value", "device@40" for a byte no field names,
// "guard" outside every record), separated by a blank, in block order.
// Returns the text's length; out always ends in a NUL.
std::size_t ChangedFields(const Records& now, const Records& before, char* out, std::size_t size);

}  // namespace selfcheck
