// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "alarm/alarm.h"

namespace {

// One alarm point's fields, each in its own unaligned slot with a pattern
// byte before and after it, as the host's neighbouring fields would be.
struct Point {
  unsigned char s[10], e[10], t[6], h[6], d[3];
  Point(double state, float limit, float hysteresis, std::int8_t disabled = 0) {
    std::memset(s, kPattern, sizeof s);
    std::memset(e, kPattern, sizeof e);
    std::memset(t, kPattern, sizeof t);
    std::memset(h, kPattern, sizeof h);
    std::memset(d, kPattern, sizeof d);
    Put(s + 1, state);
    Put(e + 1, kUntouched);
    Put(t + 1, limit);
    Put(h + 1, hysteresis);
    Put(d + 1, disabled);
  }
  alarms::PointRef Ref() { return {s + 1, e + 1, t + 1, h + 1, d + 1}; }
  double State() const { return Get<double>(s + 1); }
  double Event() const { return Get<double>(e + 1); }

  // Whether the bytes around every field still hold the pattern.
  bool Surroundings() const {
    const unsigned char* const slots[] = {s, e, t, h, d};
    const std::size_t sizes[] = {sizeof s, sizeof e, sizeof t, sizeof h, sizeof d};
    for (std::size_t k = 0; k < 5; ++k) {
      if (slots[k][0] != kPattern || slots[k][sizes[k] - 1] != kPattern) return false;
    }
    return true;
  }

  static constexpr unsigned char kPattern = 0xA5;
  static constexpr double kUntouched = -12345.0;
  template <typename T>
  static void Put(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }
  template <typename T>
  static T Get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

// Expected outcome: ALARM_ON, ALARM_OFF, or '=' for ALARM_NO_CHANGE.
constexpr char kOn = '1', kOff = '2', kSame = '=';

TEST(AlarmValueRst, HysteresisTable) {
  // T = 20, v = 17 to 23.
  const struct {
    std::uint8_t mode;
    float h;
    double s;
    const char* outcome;  // one character per v
  } rows[] = {
      {alarms::LIMIT_UPPER, -2, 0.0, "2===111"},
      {alarms::LIMIT_UPPER, -2, 1.0, "2===111"},
      {alarms::LIMIT_UPPER, -2, -1.0, "2222111"},
      {alarms::LIMIT_UPPER, 0, 1.0, "222=111"},
      // -0.0 is not below 0.0: an evaluated point that is off.
      {alarms::LIMIT_UPPER, -2, -0.0, "2===111"},
      {alarms::LIMIT_LOWER, 2, -0.0, "111===2"},
      {alarms::LIMIT_UPPER, 2, 1.0, "2222111"},
      {alarms::LIMIT_LOWER, 2, 0.0, "111===2"},
      {alarms::LIMIT_LOWER, 2, 1.0, "111===2"},
      {alarms::LIMIT_LOWER, 2, -1.0, "1112222"},
      {alarms::LIMIT_LOWER, -2, 1.0, "1112222"},
  };
  for (const auto& row : rows) {
    for (int k = 0; k < 7; ++k) {
      const float v = 17.0f + static_cast<float>(k);
      SCOPED_TRACE(::testing::Message() << (row.mode == alarms::LIMIT_UPPER ? "upper" : "lower") << " H "
                                        << row.h << " S " << row.s << " v " << v);
      Point p(row.s, 20.0f, row.h);
      const int result = alarms::Alarm_Value_RST(p.Ref(), v, row.mode);
      switch (row.outcome[k]) {
        case kOn:
          EXPECT_EQ(result, alarms::ALARM_ON);
          EXPECT_EQ(p.State(), 1.0);
          EXPECT_EQ(p.Event(), v);
          break;
        case kOff:
          EXPECT_EQ(result, alarms::ALARM_OFF);
          EXPECT_EQ(p.State(), 0.0);
          EXPECT_EQ(p.Event(), v);
          break;
        case kSame:
          EXPECT_EQ(result, alarms::ALARM_NO_CHANGE);
          EXPECT_EQ(p.State(), row.s);
          EXPECT_EQ(p.Event(), Point::kUntouched);
          break;
      }
      EXPECT_TRUE(p.Surroundings()) << "a byte beside a field was written";
    }
  }
}

TEST(AlarmValueRst, ComparesInSinglePrecision) {
  // Limits and hysteresis not exact in binary: the clearing threshold T + H
  // rounds to exactly 20.0f in single precision, so v = 20 stays in the
  // band. Summed in double, 20.1f + -0.1f lies just above 20.0 and
  // 19.9f + 0.1f just below, and either would set the point off.
  const struct {
    std::uint8_t mode;
    float limit, h, v;
    int result;
  } rows[] = {
      {alarms::LIMIT_UPPER, 20.1f, -0.1f, 20.0f, alarms::ALARM_NO_CHANGE},
      {alarms::LIMIT_UPPER, 20.1f, -0.1f, 19.999998f, alarms::ALARM_OFF},
      {alarms::LIMIT_LOWER, 19.9f, 0.1f, 20.0f, alarms::ALARM_NO_CHANGE},
      {alarms::LIMIT_LOWER, 19.9f, 0.1f, 20.000002f, alarms::ALARM_OFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "mode " << int{row.mode} << " T " << row.limit << " v " << row.v);
    Point p(1.0, row.limit, row.h);
    EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), row.v, row.mode), row.result);
  }
}

TEST(AlarmValueRst, NotANumberIsInsideNoBand) {
  // Every comparison with a NaN is false: not above or below the limit, not
  // past the clearing threshold, and not within the limit either, so even a
  // first evaluation leaves the point as it was.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    std::uint8_t mode;
    float limit, h, v;
  } rows[] = {
      {"upper, v NaN", alarms::LIMIT_UPPER, 20.0f, -2.0f, nan},
      {"upper, T NaN", alarms::LIMIT_UPPER, nan, -2.0f, 19.0f},
      {"lower, v NaN", alarms::LIMIT_LOWER, 20.0f, 2.0f, nan},
      {"lower, T NaN", alarms::LIMIT_LOWER, nan, 2.0f, 21.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Point p(-1.0, row.limit, row.h);
    EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), row.v, row.mode), alarms::ALARM_NO_CHANGE);
    EXPECT_EQ(p.State(), -1.0);
    EXPECT_EQ(p.Event(), Point::kUntouched);
  }
}

TEST(AlarmValueRst, OtherModesAndDisabledPointsWriteNothing) {
  for (std::uint8_t mode : {std::uint8_t{alarms::LIMIT_EQUAL}, std::uint8_t{3}, std::uint8_t{255}}) {
    Point p(-1.0, 20.0f, 0.0f);
    EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), 20.0f, mode), alarms::ALARM_NO_CHANGE) << int{mode};
    EXPECT_EQ(p.State(), -1.0);
    EXPECT_EQ(p.Event(), Point::kUntouched);
  }
  for (float v : {0.0f, 20.0f, 100.0f}) {
    for (double s : {1.0, -1.0}) {  // states that neither "on" nor "off" would leave
      Point p(s, 20.0f, -2.0f, 1);
      EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), v, alarms::LIMIT_UPPER), alarms::ALARM_DISABLED);
      EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), v, alarms::LIMIT_LOWER), alarms::ALARM_DISABLED);
      EXPECT_EQ(alarms::Alarm_Value(p.Ref(), v, alarms::LIMIT_EQUAL, 1.0f), alarms::ALARM_DISABLED);
      EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 0, v), alarms::ALARM_DISABLED);
      EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 1, v), alarms::ALARM_DISABLED);
      EXPECT_EQ(p.State(), s);
      EXPECT_EQ(p.Event(), Point::kUntouched);
    }
  }
  // Only exactly 1 disables a point.
  for (std::int8_t d : {std::int8_t{0}, std::int8_t{2}, std::int8_t{-1}}) {
    Point p(0.0, 20.0f, -2.0f, d);
    EXPECT_EQ(alarms::Alarm_Value_RST(p.Ref(), 25.0f, alarms::LIMIT_UPPER), alarms::ALARM_ON) << int{d};
  }
}

TEST(AlarmValue, CallerHysteresisTable) {
  // T = 20, v = 17 to 23; the starting state never matters here. With h
  // negative the clearing point lies past the limit, so the point is off at
  // the limit itself.
  const struct {
    std::uint8_t mode;
    float h;
    const char* outcome;
  } rows[] = {
      {alarms::LIMIT_UPPER, 2.0f, "2===111"},  {alarms::LIMIT_LOWER, 2.0f, "111===2"},
      {alarms::LIMIT_EQUAL, 2.0f, "2221222"},  {alarms::LIMIT_UPPER, 0.0f, "222=111"},
      {alarms::LIMIT_UPPER, -1.0f, "2222111"}, {alarms::LIMIT_LOWER, -1.0f, "1112222"},
  };
  for (const auto& row : rows) {
    for (double s : {-1.0, 0.0, 1.0}) {
      for (int k = 0; k < 7; ++k) {
        const float v = 17.0f + static_cast<float>(k);
        SCOPED_TRACE(::testing::Message()
                     << "mode " << int{row.mode} << " h " << row.h << " S " << s << " v " << v);
        Point p(s, 20.0f, 99.0f);  // the configured hysteresis is not read
        const int result = alarms::Alarm_Value(p.Ref(), v, row.mode, row.h);
        const int expected = row.outcome[k] == kOn    ? alarms::ALARM_ON
                             : row.outcome[k] == kOff ? alarms::ALARM_OFF
                                                      : alarms::ALARM_NO_CHANGE;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(p.State(), expected == alarms::ALARM_ON ? 1.0 : expected == alarms::ALARM_OFF ? 0.0 : s);
        // E is written with S and only then: inside the band it keeps its value.
        EXPECT_EQ(p.Event(),
                  expected == alarms::ALARM_NO_CHANGE ? Point::kUntouched : static_cast<double>(v));
        EXPECT_TRUE(p.Surroundings()) << "a byte beside a field was written";
      }
    }
  }
}

TEST(AlarmValue, OtherModesAndDisabledPointsWriteNothing) {
  // Modes the function does not serve, from every kind of starting state.
  for (std::uint8_t mode : {std::uint8_t{3}, std::uint8_t{7}, std::uint8_t{255}}) {
    for (double s : {-1.0, 0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << int{mode} << " S " << s);
      Point p(s, 20.0f, 0.0f);
      EXPECT_EQ(alarms::Alarm_Value(p.Ref(), 20.0f, mode, 2.0f), alarms::ALARM_NO_CHANGE);
      EXPECT_EQ(p.State(), s);
      EXPECT_EQ(p.Event(), Point::kUntouched);
    }
  }
  // A disabled point in every mode, at values that would set it on or off.
  for (std::uint8_t mode : {std::uint8_t{alarms::LIMIT_UPPER}, std::uint8_t{alarms::LIMIT_EQUAL},
                            std::uint8_t{alarms::LIMIT_LOWER}}) {
    for (float v : {0.0f, 20.0f, 100.0f}) {
      SCOPED_TRACE(::testing::Message() << "mode " << int{mode} << " v " << v);
      Point p(-1.0, 20.0f, 0.0f, 1);
      EXPECT_EQ(alarms::Alarm_Value(p.Ref(), v, mode, 2.0f), alarms::ALARM_DISABLED);
      EXPECT_EQ(p.State(), -1.0);
      EXPECT_EQ(p.Event(), Point::kUntouched);
    }
  }
}

TEST(AlarmValue, NotANumberIsNeverEqual) {
  // A NaN value or limit equals nothing, so LIMIT_EQUAL sets the point off
  // with the NaN as event value; the upper and lower alarms, whose every
  // comparison is false, leave it as it was.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& c : {std::pair<float, float>{nan, 20.0f}, std::pair<float, float>{20.0f, nan}}) {
    SCOPED_TRACE(::testing::Message() << "v " << c.first << " T " << c.second);
    Point equal(1.0, c.second, 0.0f);
    EXPECT_EQ(alarms::Alarm_Value(equal.Ref(), c.first, alarms::LIMIT_EQUAL, 2.0f), alarms::ALARM_OFF);
    EXPECT_EQ(equal.State(), 0.0);
    if (std::isnan(c.first)) {
      EXPECT_TRUE(std::isnan(equal.Event())) << "E is the value, whatever it is";
    } else {
      EXPECT_EQ(equal.Event(), static_cast<double>(c.first));
    }
    for (std::uint8_t mode : {std::uint8_t{alarms::LIMIT_UPPER}, std::uint8_t{alarms::LIMIT_LOWER}}) {
      Point p(1.0, c.second, 0.0f);
      EXPECT_EQ(alarms::Alarm_Value(p.Ref(), c.first, mode, 2.0f), alarms::ALARM_NO_CHANGE) << int{mode};
      EXPECT_EQ(p.State(), 1.0);
      EXPECT_EQ(p.Event(), Point::kUntouched);
    }
  }
}

TEST(AlarmValue, DifferencesInSinglePrecision) {
  // 20.1f - 1.1f is 19.000000357627869 exactly and 19.0f in single
  // precision, so with h = 19 the point holds; a difference kept wider is
  // above h and sets it off.
  Point upper(1.0, 20.1f, 0.0f);
  EXPECT_EQ(alarms::Alarm_Value(upper.Ref(), 1.1f, alarms::LIMIT_UPPER, 19.0f), alarms::ALARM_NO_CHANGE);
  EXPECT_EQ(upper.State(), 1.0);
  Point lower(1.0, 1.1f, 0.0f);
  EXPECT_EQ(alarms::Alarm_Value(lower.Ref(), 20.1f, alarms::LIMIT_LOWER, 19.0f), alarms::ALARM_NO_CHANGE);
  EXPECT_EQ(lower.State(), 1.0);
  // One step of h lower, the difference is above it in any precision.
  Point off(1.0, 20.1f, 0.0f);
  EXPECT_EQ(alarms::Alarm_Value(off.Ref(), 1.1f, alarms::LIMIT_UPPER, 18.999998f), alarms::ALARM_OFF);
}

TEST(AlarmFlag, FollowsTheFlag) {
  // Event values a float cannot hold: E is stored in double precision.
  Point p(-1.0, 0.0f, 0.0f);
  EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 7, 3.1), alarms::ALARM_ON);
  EXPECT_EQ(p.State(), 1.0);
  EXPECT_EQ(p.Event(), 3.1);
  EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 1, 4.5), alarms::ALARM_ON);
  EXPECT_EQ(p.Event(), 4.5) << "E follows even when S stays";
  EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 0, -2.2), alarms::ALARM_OFF);
  EXPECT_EQ(p.State(), 0.0);
  EXPECT_EQ(p.Event(), -2.2);
  EXPECT_EQ(alarms::ALARM_flag(p.Ref(), 0x80, 1e300), alarms::ALARM_ON) << "any flag but 0 is on";
  EXPECT_EQ(p.Event(), 1e300);
  EXPECT_TRUE(p.Surroundings());
}

}  // namespace
