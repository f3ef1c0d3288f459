// SPDX-License-Identifier: MIT
#include "tools/host/records.h"

#include <cmath>

namespace host {

using namespace driver;

// Fields the body leaves alone start at the zero of the allocation, wait_count and recv_len among
// them. The address is widened from 16 unsigned bits, so 0xFFFF goes into the record as 65535, not
// as a negative number.
Records::Records(std::uint16_t address, std::int32_t device_no, const AlarmSetting (&alarms)[3],
                 const tools::LineSettings& line)
    : address_(address), dev_(kDeviceRecordBytes), io_(kIoRecordBytes), settings_(kSerialSettingsBytes) {
  DeviceRecord* d = dev();
  Set(d, device::address, static_cast<std::int32_t>(address));
  Set(d, device::device_no, device_no);
  for (int i = 0; i < 3; ++i) {
    Set(d, device::value, kAlarmPoints[i], -1.0);  // not yet evaluated
    Set(d, device::limit, kAlarmPoints[i], alarms[i].limit);
    Set(d, device::hysteresis, kAlarmPoints[i], alarms[i].hysteresis);
    Set(d, device::disabled, kAlarmPoints[i], static_cast<std::int8_t>(alarms[i].disabled ? 1 : 0));
  }
  Set(d, device::value, TEMPERATURE, std::nan(""));
  // Exchange remembers this value when it opens a poll and puts it back at the end if no status
  // came, so a device that has not answered yet keeps its NaN.
  Set(d, device::value, SENSOR_STATUS, std::nan(""));
  SerialSettings* s = settings();
  Set(s, serial::baud, static_cast<std::uint32_t>(line.baud));
  Set(s, serial::data_bits, static_cast<std::uint8_t>(line.data_bits));
  Set(s, serial::stop_bits, static_cast<std::uint8_t>(line.stop_bits));
  Set(s, serial::parity,
      line.parity == tools::Parity::kNone  ? kParityNone
      : line.parity == tools::Parity::kOdd ? kParityOdd
                                           : kParityEven);
  // TakeLineSettings hands nothing out until this field is 1.
  Set(s, serial::apply, std::uint8_t{0});
}

// The braces make three default AlarmSettings in a temporary array; it lasts until the other
// constructor has written their values into the record.
Records::Records(std::uint16_t address, std::int32_t device_no) : Records(address, device_no, {{}, {}, {}}) {}

double Records::temperature() const { return Get(dev(), device::value, TEMPERATURE); }
double Records::status() const { return Get(dev(), device::value, SENSOR_STATUS); }
// i indexes kAlarmPoints without a check, so it must be 0 to 2.
double Records::alarm(int i) const { return Get(dev(), device::value, kAlarmPoints[i]); }

// When it returns false, *out is left as the caller had it.
bool Records::TakeLineSettings(tools::LineSettings* out) {
  SerialSettings* s = settings();
  if (Get(s, serial::apply) != 1) return false;
  out->baud = Get(s, serial::baud);
  out->data_bits = Get(s, serial::data_bits);
  out->stop_bits = Get(s, serial::stop_bits);
  const std::uint8_t parity = Get(s, serial::parity);
  // A parity value other than odd or even is read as none.
  out->parity = parity == kParityOdd    ? tools::Parity::kOdd
                : parity == kParityEven ? tools::Parity::kEven
                                        : tools::Parity::kNone;
  // Cleared once the values are out, so that one request is taken once: the next call returns
  // false until apply is 1 again.
  Set(s, serial::apply, std::uint8_t{0});
  return true;
}

}  // namespace host
