// SPDX-License-Identifier: MIT
// One device's records as the acquisition host keeps them: DeviceRecord,
// IoRecord and SerialSettings, allocated zeroed and 8-byte aligned, in the
// sizes a host allocates (driver/host_interface.h), and set up for one
// address word.
//
// The starting state is the host's, and the same in every tool:
//   - the alarm points 0 to 2 at -1.0, "not yet evaluated";
//   - the temperature (point 3) and the status (point 4) at NaN: no value
//     yet. The driver writes the temperature only from a reading; until
//     then the alarms it evaluates on a frame without one (status 1, or a
//     reply too short for a temperature) compare NaN with their limits,
//     which sets none of them, so they stay "not yet evaluated" instead of
//     reporting an alarm for a temperature nobody measured;
//   - the limits, hysteresis and disabled flags of the three alarm points;
//   - SerialSettings as the line is set, apply 0.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/host_interface.h"
#include "tools/common/line.h"

namespace host {

// A zeroed record, 8-byte aligned.
template <typename Rec>
class Record {
 public:
  explicit Record(std::size_t bytes) : words_(new std::uint64_t[(bytes + 7) / 8]()) {}
  Rec* get() const { return reinterpret_cast<Rec*>(words_.get()); }

 private:
  std::unique_ptr<std::uint64_t[]> words_;
};

// The host's table for one alarm point.
struct AlarmSetting {
  float limit = 0;
  float hysteresis = 0;
  bool disabled = false;
};

// The alarm points 0, 1 and 2, in order.
inline constexpr driver::Point kAlarmPoints[3] = {driver::UPPER_ALARM_A, driver::UPPER_ALARM_B,
                                                  driver::LOWER_ALARM};

class Records {
 public:
  Records(std::uint16_t address, std::int32_t device_no, const AlarmSetting (&alarms)[3],
          const tools::LineSettings& line = {});
  // Alarm points with limit 0, hysteresis 0, enabled.
  Records(std::uint16_t address, std::int32_t device_no);

  DeviceRecord* dev() const { return dev_.get(); }
  IoRecord* io() const { return io_.get(); }
  SerialSettings* settings() const { return settings_.get(); }
  std::uint16_t address() const { return address_; }

  // The stored values: NaN where none yet; an alarm point (0 to 2) 1.0 in
  // alarm, 0.0 normal, -1.0 not yet evaluated.
  double temperature() const;
  double status() const;
  double alarm(int i) const;

  // The driver's line settings when it asked for them (apply 1), and apply
  // cleared; false when it did not ask.
  bool TakeLineSettings(tools::LineSettings* out);

 private:
  std::uint16_t address_;
  Record<DeviceRecord> dev_;
  Record<IoRecord> io_;
  Record<SerialSettings> settings_;
};

}  // namespace host
