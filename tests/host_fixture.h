// SPDX-License-Identifier: MIT
// The acquisition host's records as the host lays them out, by raw byte
// offset (tools/selfcheck/host_layout.h). Deliberately independent of
// driver/host_records.h: a slip in the driver's layout shows up as a test
// failure here, not as a matching slip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame_oracle.h"
#include "tools/selfcheck/host_layout.h"

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace fixture {

// The offsets, names and placement of tools/selfcheck/host_layout.h, the
// unit's self-check's own.
using namespace layout;

// One host-allocated set of records, with guard bytes around each, placed
// at `misalign` bytes past an 8-byte boundary so that alignment slips show
// (layout::Place).
class Records {
 public:
  explicit Records(std::size_t misalign = 0);

  DeviceRecord* dev() { return reinterpret_cast<DeviceRecord*>(Base(Rec::kDevice)); }
  IoRecord* io() { return reinterpret_cast<IoRecord*>(Base(Rec::kIo)); }
  SerialSettings* settings() { return reinterpret_cast<SerialSettings*>(Base(Rec::kSettings)); }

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

  // Device record shorthands.
  template <typename T>
  T Dev(std::size_t off) const {
    return Get<T>(Rec::kDevice, off);
  }
  template <typename T>
  void SetDev(std::size_t off, T v) {
    Put<T>(Rec::kDevice, off, v);
  }
  double Point(int i) const { return Dev<double>(PointValue(i)); }
  double Event(int i) const { return Dev<double>(PointEvent(i)); }

  // Received bytes as the host stores them: from index 0, with recv_len.
  void Receive(const std::string& bytes);
  std::string SendBuf() const;  // send_len bytes of send_buf
  std::uint32_t SendLen() const { return Get<std::uint32_t>(Rec::kIo, kSendLen); }
  std::uint32_t RecvLen() const { return Get<std::uint32_t>(Rec::kIo, kRecvLen); }
  const unsigned char* Bytes(Rec r) const { return Base(r); }

  // Every byte of every record and guard set from a pattern.
  void FillPattern(std::uint32_t seed);

  // A copy of everything, to compare against later.
  std::vector<unsigned char> Snapshot() const { return storage_; }

  // Names of the fields whose bytes differ from the snapshot ("recv_buf",
  // "point[3].value", ...); a changed byte no field names appears as
  // "device@OFFSET" and the like, and a changed guard byte as "guard".
  std::set<std::string> ChangedFields(const std::vector<unsigned char>& before) const;

 private:
  unsigned char* Base(Rec r) { return storage_.data() + start_[static_cast<int>(r)]; }
  const unsigned char* Base(Rec r) const { return storage_.data() + start_[static_cast<int>(r)]; }

  std::vector<unsigned char> storage_;
  std::size_t start_[3];
};

// x as a float object holds it. On an x87 FPU a float expression may stay
// wider in a register, so a test's expected float is rounded here, through
// memory, before it is compared with what the driver stored.
float AsFloat(float x);

// The temperature the driver stores for a raw reading of centi hundredths:
// the float quotient centi / 100, widened.
double Celsius(unsigned centi);

}  // namespace fixture
