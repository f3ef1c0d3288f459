// SPDX-License-Identifier: MIT
// The acquisition host's records, at the byte offsets its memory layout
// fixes.
//
// The host allocates and owns all three records; the driver reads and
// writes only the fields named here and leaves every other byte alone. The
// records stay opaque: every access goes through a typed field below and a
// memcpy, so it is safe whatever alignment the host gives a record on a
// strict-alignment ARM core. All fields are in the unit's byte order,
// little endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "alarm/alarm.h"
#include "codec/bytes.h"

// Opaque host records, seen only through pointers.
struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace driver {

template <typename T, std::size_t Offset>
struct Field {
  using type = T;
  static constexpr std::size_t offset = Offset;
  static_assert(Offset % alignof(T) == 0, "a host field sits at its natural alignment");
};

// A table of equal entries: entry i starts at Base + Stride * i.
template <std::size_t Base, std::size_t Stride, std::size_t Entries = 0>
struct Table {
  static constexpr std::size_t base = Base;
  static constexpr std::size_t stride = Stride;
  static constexpr std::size_t entries = Entries;  // 0: the host's number
};

// A field inside every entry of a table.
template <typename T, typename Tab, std::size_t Offset>
struct TableField {
  using type = T;
  using table = Tab;
  static constexpr std::size_t offset = Offset;
  static_assert(Offset + sizeof(T) <= Tab::stride, "the field lies inside its entry");
  static_assert((Tab::base + Offset) % alignof(T) == 0 && Tab::stride % alignof(T) == 0,
                "every entry's field sits at its natural alignment");
};

// A byte area of fixed size.
template <std::size_t Offset, std::size_t Size>
struct Area {
  static constexpr std::size_t offset = Offset;
  static constexpr std::size_t size = Size;
};

namespace device {
inline constexpr Field<std::uint8_t, 1> link_flag{};
inline constexpr Field<std::uint8_t, 2> wait_count{};
inline constexpr Field<std::int32_t, 8> link_counter{};
inline constexpr Field<std::int32_t, 16> device_no{};
inline constexpr Field<std::int32_t, 20> address{};
inline constexpr Field<std::int32_t, 28> command_type{};
inline constexpr Field<std::int32_t, 32> command_step{};

// Point tables, indexed by point number.
using PointValueTable = Table<1952, 88, 150>;
using PointLimitTable = Table<15152, 60>;
using PointConfigTable = Table<24380, 532>;
inline constexpr TableField<double, PointValueTable, 0> value{};
inline constexpr TableField<double, PointValueTable, 8> event_value{};
inline constexpr TableField<float, PointLimitTable, 0> limit{};
inline constexpr TableField<std::int8_t, PointConfigTable, 0> disabled{};
inline constexpr TableField<float, PointConfigTable, 268> hysteresis{};

static_assert(command_step.offset + sizeof(std::int32_t) <= PointValueTable::base,
              "the header fields end before the point value table");
static_assert(PointValueTable::base + PointValueTable::stride * PointValueTable::entries ==
                  PointLimitTable::base,
              "the point value table reaches the point limit table: 150 entries");
static_assert(PointLimitTable::base < PointConfigTable::base, "tables in host order");
}  // namespace device

namespace port {
inline constexpr Field<std::uint32_t, 4100> send_len{};
inline constexpr Area<4104, 1024> send_buf{};
inline constexpr Area<5132, 4096> recv_buf{};
inline constexpr Field<std::uint32_t, 9228> recv_len{};

static_assert(send_len.offset + sizeof(std::uint32_t) == send_buf.offset, "send_buf follows send_len");
static_assert(send_buf.offset + send_buf.size + 4 == recv_buf.offset,
              "four host bytes between send_buf and recv_buf");
static_assert(recv_buf.offset + recv_buf.size == recv_len.offset, "recv_len follows recv_buf");
}  // namespace port

namespace serial {
inline constexpr Field<std::uint32_t, 0> baud{};
inline constexpr Field<std::uint8_t, 4> data_bits{};
inline constexpr Field<std::uint8_t, 5> stop_bits{};
inline constexpr Field<std::uint8_t, 6> parity{};
inline constexpr Field<std::uint8_t, 7> apply{};
}  // namespace serial

// The points this driver serves.
enum Point : int {
  UPPER_ALARM_A = 0,
  UPPER_ALARM_B = 1,
  LOWER_ALARM = 2,
  TEMPERATURE = 3,   // degrees Celsius
  SENSOR_STATUS = 4  // status byte of the last reading
};

// The names of the alarm points, entry i for point i: the record's (the
// enumerators above), the label the host's console and charts write, and
// the key: the point label of the metrics, the field of the machine outputs
// (JSON, CSV) and the name options take.
struct AlarmPointName {
  Point point;
  const char* record;
  const char* label;
  const char* key;
};
inline constexpr AlarmPointName kAlarmPointNames[3] = {{UPPER_ALARM_A, "UPPER_ALARM_A", "UPPER_A", "upper_a"},
                                                       {UPPER_ALARM_B, "UPPER_ALARM_B", "UPPER_B", "upper_b"},
                                                       {LOWER_ALARM, "LOWER_ALARM", "LOWER", "lower"}};
static_assert(kAlarmPointNames[0].point == 0 && kAlarmPointNames[1].point == 1 &&
                  kAlarmPointNames[2].point == 2,
              "entry i names alarm point i");

template <typename Rec>
inline unsigned char* Bytes(Rec* rec) {
  return reinterpret_cast<unsigned char*>(rec);
}
template <typename Rec>
inline const unsigned char* Bytes(const Rec* rec) {
  return reinterpret_cast<const unsigned char*>(rec);
}

template <typename Rec, typename T, std::size_t Offset>
inline T Get(const Rec* rec, Field<T, Offset>) {
  return codec::LoadAt<T>(Bytes(rec) + Offset);
}
template <typename Rec, typename T, std::size_t Offset>
inline void Set(Rec* rec, Field<T, Offset>, T v) {
  codec::StoreAt<T>(Bytes(rec) + Offset, v);
}

template <typename T, typename Tab, std::size_t Offset>
inline unsigned char* At(DeviceRecord* dev, TableField<T, Tab, Offset>, Point i) {
  return Bytes(dev) + Tab::base + Tab::stride * static_cast<std::size_t>(i) + Offset;
}
template <typename T, typename Tab, std::size_t Offset>
inline T Get(DeviceRecord* dev, TableField<T, Tab, Offset> f, Point i) {
  return codec::LoadAt<T>(At(dev, f, i));
}
template <typename T, typename Tab, std::size_t Offset>
inline void Set(DeviceRecord* dev, TableField<T, Tab, Offset> f, Point i, T v) {
  codec::StoreAt<T>(At(dev, f, i), v);
}

template <std::size_t Offset, std::size_t Size>
inline unsigned char* At(IoRecord* io, Area<Offset, Size>) {
  return Bytes(io) + Offset;
}

// The fields of one alarm point, for the alarm evaluation.
inline alarms::PointRef AlarmFields(DeviceRecord* dev, Point i) {
  return alarms::PointRef{At(dev, device::value, i), At(dev, device::event_value, i),
                          At(dev, device::limit, i), At(dev, device::hysteresis, i),
                          At(dev, device::disabled, i)};
}

// Fills the 1024 bytes of send_buf with 0 and sets send_len to 0.
void ClearSendBuf(IoRecord* io);

// Fills the 4096 bytes of recv_buf with 0 and sets recv_len to 0.
void ClearRecvBuf(IoRecord* io);

// Stores the line settings and sets apply, the host's cue to reconfigure the
// line from them. Returns 1.
int Bauset(SerialSettings* s, std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
           std::uint8_t parity);

}  // namespace driver
