// SPDX-License-Identifier: MIT
// The toolkit's alarms no entry point calls (alarm/alarm.h says why they
// are kept): in t0225_alarm_kit, which the shipped library does not link.
#include "alarm/alarm.h"
#include "alarm/point.h"
#include "codec/single.h"

namespace alarms {

using point::Disabled;
using point::Limit;
using point::SetOff;
using point::SetOn;

int Alarm_Value(const PointRef& p, float v, std::uint8_t mode, float h) {
  if (Disabled(p)) return ALARM_DISABLED;
  const float t = Limit(p);
  switch (mode) {
    case LIMIT_UPPER:
      if (v > t) return SetOn(p, v);
      if (codec::Single(t - v) > h) return SetOff(p, v);  // the float difference
      return ALARM_NO_CHANGE;
    case LIMIT_EQUAL: return v == t ? SetOn(p, v) : SetOff(p, v);
    case LIMIT_LOWER:
      if (v < t) return SetOn(p, v);
      if (codec::Single(v - t) > h) return SetOff(p, v);
      return ALARM_NO_CHANGE;
    default: return ALARM_NO_CHANGE;
  }
}

int ALARM_flag(const PointRef& p, std::uint8_t flag, double x) {
  if (Disabled(p)) return ALARM_DISABLED;
  return flag != 0 ? SetOn(p, x) : SetOff(p, x);
}

}  // namespace alarms
