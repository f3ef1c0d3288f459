// SPDX-License-Identifier: MIT
// Limit and flag alarms over a point's fields in the host's point tables.
//
// An alarm point's state S is 1.0 in alarm, 0.0 normal, and below 0.0 when
// it has not yet been evaluated (the host's starting value). Setting a point
// on writes S = 1.0 and E = the measured value; off writes S = 0.0 and E
// likewise, also when S already had that value, so E follows the measured
// value for as long as the point stays outside its hysteresis band.
//
// Limits, hysteresis and every comparison with them are single precision;
// the test of S is double precision, as S is stored.
#pragma once

#include <cstdint>

namespace alarms {

// Where one point's fields lie; the layer that knows the host records fills
// it in. The fields need not be aligned. Passed by reference: by value its
// five pointers would be copied to the stack below the caller's frame.
struct PointRef {
  unsigned char* state;             // S, double
  unsigned char* event_value;       // E, double
  const unsigned char* limit;       // T, float
  const unsigned char* hysteresis;  // H, float, signed
  const unsigned char* disabled;    // D, i8: exactly 1 disables the point
};

enum Mode : std::uint8_t {
  LIMIT_UPPER = 0,  // alarm while the value is above the limit
  LIMIT_EQUAL = 1,  // alarm while the value equals the limit (Alarm_Value only)
  LIMIT_LOWER = 2,  // alarm while the value is below the limit
};

enum Result : int {
  ALARM_DISABLED = -1,  // D is 1; nothing was written
  ALARM_NO_CHANGE = 0,  // nothing was written
  ALARM_ON = 1,
  ALARM_OFF = 2,
};

// Limit alarm with the point's configured hysteresis H. H is added to the
// limit in both directions: an upper alarm clears below T + H, a lower alarm
// above T + H. Inside the band the state holds, except on the first
// evaluation (S below 0.0), which sets the point off.
//
//   upper, T 20, H -2: on above 20, off below 18, holds from 18 to 20
//   lower, T 20, H +2: on below 20, off above 22, holds from 20 to 22
int Alarm_Value_RST(const PointRef& p, float v, std::uint8_t mode);

// Toolkit functions no entry point calls, kept with the toolkit's names and
// signatures as the host's other drivers have them, for the tests
// (alarm/alarm_kit.cpp, in t0225_alarm_kit, outside the shipped library):
// Alarm_Value and ALARM_flag.
//
// Limit alarm with a hysteresis h of the caller's: an upper alarm clears
// when T - v exceeds h, a lower alarm when v - T does. No first-evaluation
// rule; H is not read.
int Alarm_Value(const PointRef& p, float v, std::uint8_t mode, float h);

// Flag alarm: on while flag is not 0, with E = x.
int ALARM_flag(const PointRef& p, std::uint8_t flag, double x);

}  // namespace alarms
