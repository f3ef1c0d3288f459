// SPDX-License-Identifier: MIT
#include "alarm/alarm.h"

#include "alarm/point.h"
#include "codec/single.h"

namespace alarms {

using point::Disabled;
using point::Limit;
using point::SetOff;
using point::SetOn;
using point::State;

int Alarm_Value_RST(const PointRef& p, float v, std::uint8_t mode) {
  if (Disabled(p)) return ALARM_DISABLED;
  // v, T and H are floats as they stand; the clearing threshold is their
  // float sum, rounded as such also on an x87 FPU (codec/single.h).
  const float t = Limit(p);
  const float clear = codec::Single(t + codec::LoadAt<float>(p.hysteresis));
  const bool first = State(p) < 0.0;
  switch (mode) {
    case LIMIT_UPPER:
      if (v > t) return SetOn(p, v);
      if (clear > v) return SetOff(p, v);
      // cppcheck-suppress knownConditionTrueFalse ; false when v or T is a NaN
      if (first && v <= t) return SetOff(p, v);
      return ALARM_NO_CHANGE;
    case LIMIT_LOWER:
      if (v < t) return SetOn(p, v);
      if (clear < v) return SetOff(p, v);
      // cppcheck-suppress knownConditionTrueFalse ; false when v or T is a NaN
      if (first && v >= t) return SetOff(p, v);
      return ALARM_NO_CHANGE;
    default: return ALARM_NO_CHANGE;
  }
}

}  // namespace alarms
