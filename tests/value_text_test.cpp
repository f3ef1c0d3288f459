// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "codec/value_text.h"

namespace {

float FromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(ValueText, Ieee754FromText) {
  const struct {
    const char* text;
    std::uint32_t bits;
  } cases[] = {
      {"0000C842", 0x42C80000},  // 100.0
      {"0000803F", 0x3F800000},  // 1.0
      {"00000000", 0x00000000},
      {"000080BF", 0xBF800000},  // -1.0
      {"0000c842", 0x42C80000},  // lower case in a high-nibble place still reads right
      {"00008c42", 0x42AC0000},  // but not in a low-nibble place: 86.0, not 70.0
      {"c8000000", 0x000000C8},  // 44 * 16 + 8 is 712: only 0xC8 stays, nothing carries into byte 1
      // A character is read as signed: 0xB4 is -76, below 'A', and counts as
      // -76 - 48 = -124; (-124 * 16 + 15) modulo 256 is 0x4F.
      {"000080\xB4"
       "F",
       0x4F800000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::IEEE_754(c.text), c.bits) << c.text;
  }
  EXPECT_EQ(FromBits(codec::IEEE_754("00008c42")), 86.0f);
}

// Where the digits end and the letters begin: 9 and A, with the characters
// between them (':' to '@') and on either side, in both places of a byte.
// The values are worked out by hand from the rule: a character at or above
// 'A' counts c - 55, any other c - 48, each byte modulo 256.
TEST(ValueText, Ieee754AtTheBoundaryOfDigitsAndLetters) {
  const struct {
    const char* text;
    std::uint32_t bits;
  } cases[] = {
      {"0000A040", 0x40A00000},  // 5.0: A is 10 in the high place
      {"00001041", 0x41100000},  // 9.0
      {"9A9A9A9A", 0x9A9A9A9A},
      {"A9A9A9A9", 0xA9A9A9A9},
      {"09090909", 0x09090909},
      {"0A0A0A0A", 0x0A0A0A0A},
      {"F9F9F9F9", 0xF9F9F9F9},
      {":0:0:0:0", 0xA0A0A0A0},  // ':' is 58 - 48 = 10, as A is
      {"0:0:0:0:", 0x0A0A0A0A},
      {"@1@1@1@1", 0x01010101},  // '@' is 64 - 48 = 16: 16 * 16 + 1 is 0x101, 0x01
                                 // stays
      {"0@0@0@0@", 0x10101010},
      {"/0/0/0/0", 0xF0F0F0F0},  // '/' is -1: -16 modulo 256
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::IEEE_754(c.text), c.bits) << c.text;
  }
  EXPECT_EQ(FromBits(codec::IEEE_754("0000A040")), 5.0f);
}

TEST(ValueText, Ieee754ReadsEveryCharacterByItsRule) {
  // Every character but NUL in either place of the first byte, beside '1'.
  for (int c = 1; c < 256; ++c) {
    const auto s = static_cast<signed char>(c);
    const int value = s >= 'A' ? s - 55 : s - 48;
    const char low[9] = {'1', static_cast<char>(c), '0', '0', '0', '0', '0', '0', '\0'};
    const char high[9] = {static_cast<char>(c), '1', '0', '0', '0', '0', '0', '0', '\0'};
    ASSERT_EQ(codec::IEEE_754(low), static_cast<std::uint32_t>((16 + value) & 0xFF)) << "character " << c;
    ASSERT_EQ(codec::IEEE_754(high), static_cast<std::uint32_t>((value * 16 + 1) & 0xFF))
        << "character " << c;
  }
}

TEST(ValueText, Ieee754ToBytesAndBack) {
  for (float f : {100.0f, 1.0f, -0.5f, 24.5f, 3.4028235e38f, 1.0e-45f}) {
    unsigned char out[4];
    codec::D754_IEEE(f, out);
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", out[0], out[1], out[2], out[3]);
    EXPECT_EQ(FromBits(codec::IEEE_754(text)), f) << text;
  }
  // Into bytes that hold a pattern: all four written, nothing past them.
  unsigned char out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  codec::D754_IEEE(100.0f, out);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xC8);
  EXPECT_EQ(out[3], 0x42);
  EXPECT_EQ(out[4], 0xEE);
}

TEST(ValueText, BlankMeansZero) {
  EXPECT_EQ(codec::IEEE_INT_COMPAGE("0000 842"), 0u);
  EXPECT_EQ(codec::IEEE_INT_COMPAGE(" 000C842"), 0u);
  EXPECT_EQ(codec::IEEE_INT_COMPAGE("0000C84 "), 0u);
  EXPECT_EQ(codec::IEEE_INT_COMPAGE("0000C842"), 0x42C80000u);
  EXPECT_EQ(codec::IEEE_INT_COMPAGE("0000C842 trailing"), 0x42C80000u) << "only eight characters count";
}

TEST(ValueText, OnlyTheBlankMeansZero) {
  // Other white space and a NUL among the eight characters are read as
  // IEEE_754 reads any character: '\t' is 9 - 48 = -39, so "4\t" is
  // 4 * 16 - 39 = 0x19; NUL is -48, so "4" NUL is 0x10 and NUL "2" is
  // (-48 * 16 + 2) modulo 256 = 0x02.
  const struct {
    std::string text;
    std::uint32_t bits;
  } cases[] = {
      {std::string("0000C84\t", 8), 0x19C80000},
      {std::string("0000C84\r", 8), 0x1DC80000},
      {std::string("0000C84\0", 8), 0x10C80000},
      {std::string("0000C8\0"
                   "2",
                   8),
       0x02C80000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "last characters " << int{c.text[6]} << " " << int{c.text[7]});
    EXPECT_EQ(codec::IEEE_INT_COMPAGE(c.text.c_str()), c.bits);
    EXPECT_EQ(codec::IEEE_754(c.text.c_str()), c.bits);
  }
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(LocalTime, ParsesLocalTimeStamps) {
  Zone("UTC0");
  EXPECT_EQ(codec::strtotime("1970-01-01 00:00:00"), 0);
  EXPECT_EQ(codec::strtotime("2024-03-01 12:34:56"), 1709296496);
  EXPECT_EQ(codec::strtotime("1969-12-31 23:59:58"), -2) << "before the epoch, negative seconds";
  // A rule-based zone needs no zone files: the C library picks daylight
  // saving by the date.
  Zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(codec::strtotime("2024-01-15 12:00:00"), 1705316400);  // CET, 11:00 UTC
  EXPECT_EQ(codec::strtotime("2024-07-15 12:00:00"), 1721037600);  // CEST, 10:00 UTC
}

TEST_F(LocalTime, TextThatDoesNotMatchGivesMinusOne) {
  Zone("UTC0");
  for (const char* text : {"", "2024-03-01", "2024-03-01 12:34", "12:34:56 2024-03-01", "garbage",
                           "2024-03-01 12:34:56 extra", "2024/03/01 12:34:56"}) {
    EXPECT_EQ(codec::strtotime(text), -1) << '"' << text << '"';
  }
}

}  // namespace
