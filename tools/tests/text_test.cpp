// The tools' own pieces: text of frames and numbers, and the emulated
// device's replies under each fault.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/common/frame_view.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/sensor.h"

namespace {

TEST(Text, EscapeAndUnescapeRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~20010002800800000000FC2B\r", "~20010002800800000000FC2B\\r"},
      {std::string("\r\n\t\\\x7F\xFF\x00~", 8), "\\r\\n\\t\\\\\\x7F\\xFF\\x00~"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(tools::Escape(c.first), c.second);
    std::string back, err;
    EXPECT_TRUE(tools::Unescape(c.second, &back, &err)) << err;
    EXPECT_EQ(back, c.first);
  }
  for (const char* bad : {"\\", "\\q", "\\x4", "\\xG0"}) {
    SCOPED_TRACE(bad);
    std::string out, err;
    EXPECT_FALSE(tools::Unescape(bad, &out, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(Text, IntegersInDecimalOrHex) {
  struct Case {
    const char* text;
    long long min, max;
    bool ok;
    long long value;
  };
  const Case cases[] = {
      {"8193", 0, 0xFFFF, true, 8193},   {"0x2001", 0, 0xFFFF, true, 0x2001}, {"0XfFfF", 0, 0xFFFF, true, 0xFFFF},
      {"0x10000", 0, 0xFFFF, false, 0},  {"65536", 0, 0xFFFF, false, 0},      {"-1", 0, 10, false, 0},
      {"-1", -5, 10, true, -1},          {"0x", 0, 10, false, 0},             {"", 0, 10, false, 0},
      {"12a", 0, 1000, false, 0},        {" 5", 0, 10, false, 0},             {"5 ", 0, 10, false, 0},
      {"1e3", 0, 10000, false, 0},       {"99999999999999999999", 0, 1LL << 62, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long long v = -12345;
    EXPECT_EQ(tools::ParseInteger(c.text, c.min, c.max, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Text, ShortestNumberReadsBackExactly) {
  for (double v : {24.5, static_cast<double>(24.51f), static_cast<double>(2.52f), -1.0, 0.0, 653.36, 1e-300}) {
    const std::string s = tools::ShortestNumber(v);
    SCOPED_TRACE(s);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
  }
  EXPECT_EQ(tools::ShortestNumber(24.5), "24.5");
  EXPECT_EQ(tools::ShortestNumber(static_cast<double>(24.51f)), "24.510000228881836");
  EXPECT_EQ(tools::ShortestNumber(-1.0), "-1");
  EXPECT_EQ(tools::ShortestNumber(NAN), "null");
}

// Each fault changes the reply in its own way and no other.
TEST(SensorReplies, EachFaultAsDescribed) {
  const std::string poll = "~20010002800800000000FC2B\r";
  const std::string reply = "~20010002600A0000000992FBB0\r";
  struct Case {
    sensor::Fault fault;
    std::string expected;  // the bytes on the line, chunks joined
    std::size_t chunks;
  };
  const Case cases[] = {
      {sensor::kDrop, "", 0},
      {sensor::kCorrupt, "~20010002600A0000000992FBB1\r", 1},
      {sensor::kLowercase, "~20010002600a0000000992fb90\r", 1},
      {sensor::kCrlf, reply + "\n", 1},
      {sensor::kSplit, reply, 2},
      {sensor::kWrongAddress, "~20020002600A0000000992FBAF\r", 1},
      {sensor::kGarbage, std::string("\xFF\x00\x55", 3) + reply, 1},
      {sensor::kEcho, poll + reply, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sensor::kFaultNames[c.fault]);
    sensor::Options o;
    o.fault[static_cast<std::size_t>(c.fault)] = 1.0;
    sensor::Sensor s(o);
    const sensor::Reply r = s.Answer(poll, 0x2001);
    std::string joined;
    for (const sensor::Chunk& ch : r.chunks) joined += ch.bytes;
    EXPECT_EQ(joined, c.expected);
    EXPECT_EQ(r.chunks.size(), c.chunks);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0], sensor::kFaultNames[c.fault]);
  }
}

TEST(SensorReplies, LowercaseReplyIsSoundForTheDriversCheck) {
  sensor::Options o;
  o.fault[sensor::kLowercase] = 1.0;
  sensor::Sensor s(o);
  const std::string frame = s.Answer("~20010002800800000000FC2B\r", 0x2001).chunks.at(0).bytes;
  const tools::FrameView v = tools::ViewFrame(frame, true);
  EXPECT_TRUE(v.sound()) << (v.problems.empty() ? "" : v.problems[0]);
  EXPECT_TRUE(v.checksum_ok);
}

TEST(SensorReplies, ProfileTurnsAtBothEnds) {
  sensor::Options o;
  o.profile = {2000, 2300, 100};
  sensor::Sensor s(o);
  std::string temps;
  for (int i = 0; i < 8; ++i) {
    const tools::FrameView v = tools::ViewFrame(s.Answer("", 0x2001).chunks.at(0).bytes, true);
    ASSERT_EQ(v.info.size(), 5u);
    temps += std::to_string((v.info[3] << 8 | v.info[4]) / 100) + " ";
  }
  EXPECT_EQ(temps, "20 21 22 23 22 21 20 21 ");
}

}  // namespace
