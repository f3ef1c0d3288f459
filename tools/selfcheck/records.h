// SPDX-License-Identifier: MIT
// One set of the acquisition host's records in a static block, laid out as
// host_layout.h says: no heap and no constructor that runs at start-up; the
// block is laid out again for every check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_layout.h"

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace selfcheck {

using namespace layout;

// Room for records up to 8 bytes past their boundary.
constexpr std::size_t kArenaSize = BlockSize(8);

// One host-allocated set of records in a static block.
struct Records {
  unsigned char bytes[kArenaSize];
  std::size_t start[3];

  // Every byte of the block from a pattern, each record `misalign` bytes
  // past an 8-byte boundary (layout::Place).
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
