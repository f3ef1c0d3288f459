// SPDX-License-Identifier: MIT
// A point's fields as the alarms read and write them (alarm/alarm.h), for
// alarm.cpp and alarm_kit.cpp.
#pragma once

#include <cstdint>

#include "alarm/alarm.h"
#include "codec/bytes.h"

namespace alarms::point {

inline bool Disabled(const PointRef& p) { return codec::LoadAt<std::int8_t>(p.disabled) == 1; }
inline float Limit(const PointRef& p) { return codec::LoadAt<float>(p.limit); }
inline double State(const PointRef& p) { return codec::LoadAt<double>(p.state); }

inline int SetOn(const PointRef& p, double event_value) {
  codec::StoreAt<double>(p.state, 1.0);
  codec::StoreAt<double>(p.event_value, event_value);
  return ALARM_ON;
}
inline int SetOff(const PointRef& p, double event_value) {
  codec::StoreAt<double>(p.state, 0.0);
  codec::StoreAt<double>(p.event_value, event_value);
  return ALARM_OFF;
}

}  // namespace alarms::point
