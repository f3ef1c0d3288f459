// SPDX-License-Identifier: MIT
#include "alarm/alarm.h"

#include "codec/bytes.h"
#include "codec/single.h"

namespace alarms {
namespace {

bool Disabled(const PointRef& p) { return codec::LoadAt<std::int8_t>(p.disabled) == 1; }
float Limit(const PointRef& p) { return codec::LoadAt<float>(p.limit); }
double State(const PointRef& p) { return codec::LoadAt<double>(p.state); }

int SetOn(const PointRef& p, double event_value) {
  codec::StoreAt<double>(p.state, 1.0);
  codec::StoreAt<double>(p.event_value, event_value);
  return ALARM_ON;
}
int SetOff(const PointRef& p, double event_value) {
  codec::StoreAt<double>(p.state, 0.0);
  codec::StoreAt<double>(p.event_value, event_value);
  return ALARM_OFF;
}

}  // namespace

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
