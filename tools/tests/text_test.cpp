// SPDX-License-Identifier: MIT
// The tools' own pieces: text of frames and numbers, and the emulated
// device's replies under each fault.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "tools/common/fields.h"
#include "tools/common/frame_view.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/sensor.h"

namespace {

// Tables of inputs and expected results drive the text, number, time and frame helpers in this
// process, with no child program or terminal. The tests share no state: each builds its own rows
// and loops over them, and SCOPED_TRACE names the row, so a failure tells which one broke. The
// reply tests set up a sensor::Sensor, call Answer on it directly, and compare the chunks it
// returns or read them back through ViewFrame.
TEST(Text, EscapeAndUnescapeRoundTrip) {
  // The second row passes its length, 8, because it holds a NUL: built from the bare literal, the
  // string would end there and lose the NUL and the ~ after it.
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
  // A lone backslash, an unknown letter, one hex digit where two are needed, and a digit that is
  // not hex: each must fail and leave a reason in err.
  for (const char* bad : {"\\", "\\q", "\\x4", "\\xG0"}) {
    SCOPED_TRACE(bad);
    std::string out, err;
    EXPECT_FALSE(tools::Unescape(bad, &out, &err));
    EXPECT_FALSE(err.empty());
  }
}

// One reading of numbers in every tool: addresses in hex with or without
// 0x, everything else decimal.
TEST(Numbers, AddressesHexEverythingElseDecimal) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t value;
  };
  // 10000 is refused because it is read as hex: 0x10000 is one past the 16 bits of an address.
  const Case addresses[] = {
      {"2001", true, 0x2001}, {"0x2001", true, 0x2001}, {"0XfFfF", true, 0xFFFF}, {"1", true, 0x0001},
      {"0x10000", false, 0},  {"10000", false, 0},      {"1FFFFF", false, 0},     {"-5", false, 0},
      {"0x", false, 0},       {"", false, 0},           {" 2001", false, 0},      {"2001 ", false, 0},
      {"+1", false, 0},       {"20g1", false, 0},
  };
  for (const Case& c : addresses) {
    SCOPED_TRACE(c.text);
    // No accepted row yields 0x5A5A, so a refused text that still wrote to v would show.
    std::uint16_t v = 0x5A5A;
    EXPECT_EQ(tools::ParseAddress(c.text, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 0x5A5A);
  }
  struct Dec {
    const char* text;
    long long min, max;
    bool ok;
    long long value;
  };
  // 007 is 7 with no octal reading, -1 passes or fails by the row's own min, and the twenty nines
  // are more than a long long holds.
  const Dec decimals[] = {
      {"2001", 0, 65535, true, 2001}, {"0x10", 0, 100, false, 0},
      {"-1", 0, 10, false, 0},        {"-1", -5, 10, true, -1},
      {"007", 0, 10, true, 7},        {"1e3", 0, 10000, false, 0},
      {"", 0, 10, false, 0},          {"-", -5, 10, false, 0},
      {" 5", 0, 10, false, 0},        {"99999999999999999999", 0, 1LL << 62, false, 0},
  };
  for (const Dec& c : decimals) {
    SCOPED_TRACE(c.text);
    long long v = -12345;
    EXPECT_EQ(tools::ParseDecimal(c.text, c.min, c.max, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -12345);
  }
  double d = 0;
  EXPECT_TRUE(tools::ParseNumber("-2.5e1", &d));
  EXPECT_EQ(d, -25.0);
  // strtod alone would take the hex, inf, nan and leading-space texts, and would stop early at the
  // trailing space and the comma; ParseNumber must refuse them all.
  for (const char* bad : {"0x10", "inf", "nan", " 1", "1 ", "", "1,5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tools::ParseNumber(bad, &d));
  }
  EXPECT_EQ(tools::AddressText(0x2001), "0x2001");
  EXPECT_EQ(tools::AddressText(0x00AB), "0x00AB");
}

// A temperature is a float widened: its shortest float text, never the
// double's 17 digits.
TEST(Numbers, ShortestFloatText) {
  // A third needs eight digits to read back. The sign of -0 is checked by the text alone, since
  // -0.0f == 0.0f holds in the comparison of values.
  const std::pair<float, const char*> cases[] = {
      {18.74f, "18.74"}, {24.51f, "24.51"},   {653.36f, "653.36"},
      {2.52f, "2.52"},   {0.01f, "0.01"},     {24.5f, "24.5"},
      {-0.0f, "-0"},     {655.35f, "655.35"}, {1.0f / 3.0f, "0.33333334"},
      {20.0f, "20"},     {100.0f, "100"},     {0.0f, "0"},
      {1e-7f, "1e-07"},  {3e10f, "3e+10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string s = tools::ShortestFloat(c.first);
    EXPECT_EQ(s, c.second);
    EXPECT_EQ(std::strtof(s.c_str(), nullptr), c.first);
  }
  // Every hundredth the sensor can send reads back to the same float.
  for (int raw = 0; raw <= 0xFFFF; ++raw) {
    const float t = static_cast<float>(raw) / 100.0f;
    const std::string s = tools::ShortestFloat(t);
    // ASSERT ends the test at the first bad value instead of reporting up to 65536 of them.
    ASSERT_EQ(std::strtof(s.c_str(), nullptr), t) << raw;
    ASSERT_LE(s.size(), 7u) << raw << " " << s;
  }
}

TEST(Fields, IsoTimeWithMilliseconds) {
  using std::chrono::milliseconds;
  // The row at -1 checks rounding before 1970: the time is second -1 plus 999 ms, not second 0
  // less something. The 2000 row is the last millisecond before a leap day.
  const std::pair<long long, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1772366400250LL, "2026-03-01T12:00:00.250Z"},
      {951782399999LL, "2000-02-28T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(tools::IsoTime(tools::WallClock::time_point(milliseconds(c.first))), c.second);
  }
  EXPECT_EQ(tools::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

TEST(Text, ShortenKeepsHeadAndTail) {
  const std::string s = std::string(100, 'a') + std::string(100, 'b');
  EXPECT_EQ(tools::Shorten(s, 500), s);
  // The limit of 80 covers the marker as well as the text kept from both ends.
  const std::string cut = tools::Shorten(s, 80);
  EXPECT_LE(cut.size(), 80u);
  EXPECT_EQ(cut.substr(0, 10), "aaaaaaaaaa");
  EXPECT_EQ(cut.substr(cut.size() - 16), std::string(16, 'b'));
  // The position of the first dots is the length of the head, and 16 is the tail. With a head of
  // 44 the marker must say 200 - 44 - 16 = 140 left out.
  EXPECT_NE(cut.find("a...(" + std::to_string(200 - cut.find("...") - 16) + " left out)...b"),
            std::string::npos)
      << cut;
}

TEST(Text, ShortestNumberReadsBackExactly) {
  for (double v :
       {24.5, static_cast<double>(24.51f), static_cast<double>(2.52f), -1.0, 0.0, 653.36, 1e-300}) {
    const std::string s = tools::ShortestNumber(v);
    SCOPED_TRACE(s);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
  }
  EXPECT_EQ(tools::ShortestNumber(24.5), "24.5");
  // Widening 24.51f to double keeps the float's rounding error, so the shortest exact text of the
  // double has 17 digits.
  EXPECT_EQ(tools::ShortestNumber(static_cast<double>(24.51f)), "24.510000228881836");
  EXPECT_EQ(tools::ShortestNumber(-1.0), "-1");
  EXPECT_EQ(tools::ShortestNumber(20.0), "20");
  EXPECT_EQ(tools::ShortestNumber(255.0), "255");
  EXPECT_EQ(tools::ShortestNumber(NAN), "null");
}

// Every class of byte at its edges, as Escape writes it and Unescape reads
// it back: printable ASCII 0x20 to 0x7E as it stands, the backslash and
// CR, LF, TAB by name, every other byte as \xNN in upper case.
TEST(Text, EscapeAtTheEdgesOfPrintable) {
  const std::pair<int, const char*> cases[] = {
      {0x00, "\\x00"}, {0x08, "\\x08"}, {0x09, "\\t"},   {0x0A, "\\n"},   {0x0B, "\\x0B"},
      {0x0C, "\\x0C"}, {0x0D, "\\r"},   {0x0E, "\\x0E"}, {0x1F, "\\x1F"}, {0x20, " "},
      {0x21, "!"},     {0x5B, "["},     {0x5C, "\\\\"},  {0x5D, "]"},     {0x7E, "~"},
      {0x7F, "\\x7F"}, {0x80, "\\x80"}, {0xAB, "\\xAB"}, {0xFF, "\\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string byte(1, static_cast<char>(c.first));
    EXPECT_EQ(tools::Escape(byte), c.second);
    std::string back, err;
    ASSERT_TRUE(tools::Unescape(c.second, &back, &err)) << err;
    EXPECT_EQ(back, byte);
  }
  // Lower-case digits read too; a backslash escaped is no escape's start.
  const std::pair<const char*, std::string> read[] = {
      {"\\xab\\xAb", "\xAB\xAB"},
      {"\\\\x41", "\\x41"},
      {"\\x410", "A0"},
      {"a\\r\\nb", "a\r\nb"},
  };
  for (const auto& r : read) {
    SCOPED_TRACE(r.first);
    std::string back, err;
    ASSERT_TRUE(tools::Unescape(r.first, &back, &err)) << err;
    EXPECT_EQ(back, r.second);
  }
  const std::pair<const char*, const char*> bad[] = {
      {"ab\\", "a backslash at the end"},
      {"\\x", "\\x: \\x takes two hexadecimal digits, as \\x07"},
      {"\\x7", "\\x7: \\x takes two hexadecimal digits, as \\x07"},
      {"\\x4\\r", "\\x4\\\\: \\x takes two hexadecimal digits, as \\x07"},
      {"\\xg0", "\\xg0: \\x takes two hexadecimal digits, as \\x07"},
      {"\\X41", "unknown escape \\X; the escapes are \\r, \\n, \\t, \\\\ and \\xNN"},
      {"\\\x01", "unknown escape \\\\x01; the escapes are \\r, \\n, \\t, \\\\ and \\xNN"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.first);
    std::string out, err;
    EXPECT_FALSE(tools::Unescape(b.first, &out, &err));
    EXPECT_EQ(err, b.second);
  }
}

// The tools shorten what they echo to 120 characters.
TEST(Text, ShortenAtItsLimit) {
  std::string s;
  for (int i = 0; i < 121; ++i) s += static_cast<char>('a' + i % 26);
  EXPECT_EQ(tools::Shorten(s.substr(0, 120), 120), s.substr(0, 120));
  EXPECT_EQ(tools::Shorten(s, 120), s.substr(0, 80) + "...(25 left out)..." + s.substr(105));
  EXPECT_EQ(tools::Shorten(std::string(1000, 'x'), 120),
            std::string(80, 'x') + "...(904 left out)..." + std::string(16, 'x'));
  // Too small a limit for head, middle and tail: the text as it is.
  EXPECT_EQ(tools::Shorten(s, 31), s);
}

TEST(Text, NumbersAtTheEdgesOfTheirForms) {
  double d = 0;
  const std::pair<const char*, double> good[] = {{"+1", 1.0},    {".5", 0.5},  {"5.", 5.0},
                                                 {"1E2", 100.0}, {"-0", -0.0}, {"655.35", 655.35}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.first);
    ASSERT_TRUE(tools::ParseNumber(g.first, &d));
    EXPECT_EQ(d, g.second);
  }
  for (const char* bad : {"1e400", "-1e400", "1e-400", "1e", ".", "1.2.3", "0x1p3", "1_0"}) {
    SCOPED_TRACE(bad);
    d = 7;
    EXPECT_FALSE(tools::ParseNumber(bad, &d));
    EXPECT_EQ(d, 7);
  }
  // Plain decimals from 1e-4 to below 1e15; exponents outside.
  const std::pair<double, const char*> shortest[] = {
      {1e-4, "0.0001"},   {9.9e-5, "9.9e-05"}, {1e15, "1e+15"}, {999999999999999.0, "999999999999999"},
      {-24.5, "-24.5"},   {0.1, "0.1"},        {-0.0, "-0"},    {1.0 / 3.0, "0.3333333333333333"},
      {INFINITY, "null"}, {-INFINITY, "null"},
  };
  for (const auto& c : shortest) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(tools::ShortestNumber(c.first), c.second);
  }
  EXPECT_EQ(tools::MillisText(0), "0");
  EXPECT_EQ(tools::MillisText(999), "0.999");
  EXPECT_EQ(tools::MillisText(1000), "1");
  EXPECT_EQ(tools::MillisText(60000000), "60000");
  EXPECT_EQ(tools::ShortestFloat(1e-4f), "0.0001");
  EXPECT_EQ(tools::ShortestFloat(1e9f), "1e+09");
  EXPECT_EQ(tools::ShortestFloat(999999936.0f), "999999936");
  EXPECT_EQ(tools::ShortestFloat(NAN), "nan");
  EXPECT_EQ(tools::ShortestFloat(-INFINITY), "-inf");
}

TEST(Numbers, HexAndDecimalAtTheirLimits) {
  struct Hex {
    const char* text;
    unsigned digits;
    std::uint32_t max;
    bool ok;
    std::uint32_t value;
  };
  const Hex hex[] = {
      {"FF", 2, 0xFF, true, 0xFF},
      {"0xff", 2, 0xFF, true, 0xFF},
      {"0FF", 2, 0xFF, false, 0},
      {"0x0FF", 2, 0xFF, false, 0},
      {"100", 3, 0xFF, false, 0},
      {"ab", 2, 0xFF, true, 0xAB},
      {"aB", 2, 0xFF, true, 0xAB},
      {"09", 2, 0xFF, true, 0x09},
      {"FFFFFFFF", 8, 0xFFFFFFFFu, true, 0xFFFFFFFFu},
      {"100000000", 9, 0xFFFFFFFFu, false, 0},
      {"0x", 2, 0xFF, false, 0},
      {"x1", 2, 0xFF, false, 0},
      {"0", 2, 0xFF, true, 0},
      {"0X1", 2, 0xFF, true, 1},
  };
  for (const Hex& c : hex) {
    SCOPED_TRACE(c.text);
    std::uint32_t v = 0xDEAD;
    EXPECT_EQ(tools::ParseHex(c.text, c.digits, c.max, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 0xDEADu);
  }
  struct Dec {
    const char* text;
    long long min, max;
    bool ok;
  };
  const Dec dec[] = {
      {"5", 5, 10, true},
      {"4", 5, 10, false},
      {"10", 5, 10, true},
      {"11", 5, 10, false},
      {"-5", -5, 0, true},
      {"-6", -5, 0, false},
      {"999999999999999999", 0, 1LL << 62, true},
      {"1000000000000000000", 0, 1LL << 62, false},
      {"-999999999999999999", -(1LL << 62), 0, true},
  };
  for (const Dec& c : dec) {
    SCOPED_TRACE(c.text);
    long long v = 0;
    EXPECT_EQ(tools::ParseDecimal(c.text, c.min, c.max, &v), c.ok);
  }
}

// The jsonl and csv fields: a JSON string escapes what JSON asks and no
// more; times in UTC to the millisecond or the microsecond, floored.
TEST(Fields, JsonStringAndTimesAtTheirEdges) {
  EXPECT_EQ(tools::JsonString(std::string("\x1F \x7F~\"", 5)), "\"\\u001f \x7F~\\\"\"");
  EXPECT_EQ(tools::JsonString(std::string("\0\t\r", 3)), "\"\\u0000\\u0009\\u000d\"");
  EXPECT_EQ(tools::JsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  using std::chrono::microseconds;
  const std::pair<long long, const char*> micros[] = {
      {-1, "1969-12-31T23:59:59.999999Z"},
      {1772366400250001LL, "2026-03-01T12:00:00.250001Z"},
      {0, "1970-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : micros) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(tools::IsoTime(tools::WallClock::time_point(microseconds(c.first)), 6), c.second);
  }
  EXPECT_EQ(tools::IsoTime(tools::WallClock::time_point(microseconds(1772366400250999LL))),
            "2026-03-01T12:00:00.250Z");
  EXPECT_EQ(tools::IsoTime(tools::WallClock::time_point(microseconds(-1))), "1969-12-31T23:59:59.999Z");
  tools::OutputFormat f = tools::OutputFormat::kCsv;
  EXPECT_TRUE(tools::ParseOutputFormat("", true, &f));
  EXPECT_EQ(f, tools::OutputFormat::kTable);
  EXPECT_TRUE(tools::ParseOutputFormat("", false, &f));
  EXPECT_EQ(f, tools::OutputFormat::kJsonl);
  EXPECT_TRUE(tools::ParseOutputFormat("csv", true, &f));
  EXPECT_EQ(f, tools::OutputFormat::kCsv);
  EXPECT_TRUE(tools::ParseOutputFormat("table", false, &f));
  EXPECT_EQ(f, tools::OutputFormat::kTable);
  EXPECT_FALSE(tools::ParseOutputFormat("Table", false, &f));
  EXPECT_EQ(f, tools::OutputFormat::kTable);
}

// Each fault changes the reply in its own way and no other.
TEST(SensorReplies, EachFaultAsDescribed) {
  const std::string poll = "~20010002800800000000FC2B\r";
  // INFO is 0000000992; its last two bytes, 0x0992, are 2450 hundredths of a degree.
  const std::string reply = "~20010002600A0000000992FBB0\r";
  struct Case {
    sensor::Fault fault;
    std::string expected;  // the bytes on the line, chunks joined
    std::size_t chunks;
  };
  // A fault that alters the text before CHKSUM carries a matching new one: the single A in lower
  // case adds 0x20 to the sum, so FBB0 becomes fb90, and address 2002 adds 1, giving FBAF. The
  // corrupt row changes the checksum alone.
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
    SCOPED_TRACE(sensor::kFaultNames[static_cast<std::size_t>(c.fault)]);
    sensor::Options o;
    // The other entries keep their defaults; the check that r.faults has one name shows that none
    // of them struck too.
    o.fault[static_cast<std::size_t>(c.fault)] = 1.0;
    sensor::Sensor s(o);
    const sensor::Reply r = s.Answer(poll, 0x2001);
    std::string joined;
    for (const sensor::Chunk& ch : r.chunks) joined += ch.bytes;
    EXPECT_EQ(joined, c.expected);
    // A split reply joins to the same bytes as a plain one, so only the number of chunks tells
    // them apart.
    EXPECT_EQ(r.chunks.size(), c.chunks);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0], sensor::kFaultNames[static_cast<std::size_t>(c.fault)]);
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
  // From 20.00 to 23.00 degrees in steps of 1.00, in hundredths.
  o.profile = {2000, 2300, 100};
  sensor::Sensor s(o);
  std::string temps;
  // Eight answers cover the climb, the way back and the first step up again, so both turns are
  // seen and neither end value is sent twice in a row.
  for (int i = 0; i < 8; ++i) {
    const tools::FrameView v = tools::ViewFrame(s.Answer("", 0x2001).chunks.at(0).bytes, true);
    ASSERT_EQ(v.info.size(), 5u);
    // The high byte comes first: 0x08 and 0xFC make 2300, which prints as 23.
    temps += std::to_string((v.info[3] << 8 | v.info[4]) / 100) + " ";
  }
  EXPECT_EQ(temps, "20 21 22 23 22 21 20 21 ");
}

// What every tool takes for a poll (FrameView::poll): the frame
// CMDSend_0225 lays out for its address word, byte for byte. A frame of
// the poll's shape that differs in one field, its case, its CHKSUM or a
// byte around it is another frame.
TEST(Frames, PollAddressOnlyForTheExactPoll) {
  const std::string poll = tools::PollFrame(0x2001);
  std::string damaged = poll;
  damaged[damaged.size() - 2] = 'C';  // CHKSUM FC2C
  // The characters given, then the CHKSUM that is right for them.
  const auto summed = [](const std::string& head) {
    return head + tools::ViewFrame(head + "0000\r", false).expected_checksum + "\r";
  };
  // The poll of 0xABCD in lower case, its CHKSUM over those characters.
  std::string lower = summed("~abcd0002800800000000");
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string folded = tools::PollFrame(0xABCD);  // lower case, the upper-case frame's CHKSUM
  for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::vector<std::uint8_t> zeros(4, 0);
  struct Case {
    std::string frame;
    long address;
  };
  const std::vector<Case> cases = {
      {poll, 0x2001},
      {tools::PollFrame(0xABCD), 0xABCD},
      {tools::PollFrame(0x0000), 0x0000},
      {poll + "\n", -1},                      // as a bus carries it with a LF: not the bytes sent
      {poll.substr(0, poll.size() - 1), -1},  // no CR
      {poll.substr(1), -1},                   // no SOI, its fields read all the same
      {lower, -1},                            // sound for the driver, not what it sends
      {folded, -1},
      {damaged, -1},
      {tools::EncodeFrame(0x2001, 0x00, 0x42, zeros), -1},  // CID2 of another command
      {tools::EncodeFrame(0x2001, 0x46, 0x02, zeros), -1},  // CID1 of another device kind
      {tools::EncodeFrame(0x2001, 0x00, 0x02, {0, 0, 0, 1}), -1},
      {summed("~200100020008" + std::string(8, '0')), -1},  // LCHKSUM 0, the poll's INFO and a right CHKSUM
      {summed("~200100028008" + std::string(9, '0')), -1},  // LENGTH 8008 over 9 INFO characters
      {tools::ReadingFrame(0x2001, 0, 2374), -1},
      {"~2001", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tools::Escape(c.frame));
    EXPECT_EQ(tools::PollAddress(c.frame), c.address);
  }
}

// A count and its noun, singular for exactly one.
TEST(Text, CountedInTheSingularForOne) {
  // An empty plural means the noun with an s; reply needs its own. Only exactly 1 is singular, so
  // -1 takes the plural.
  struct Case {
    long long n;
    const char* noun;
    const char* plural;
    const char* text;
  } cases[] = {{0, "byte", "", "0 bytes"},           {1, "byte", "", "1 byte"},
               {2, "cycle", "", "2 cycles"},         {1, "reply", "replies", "1 reply"},
               {3, "reply", "replies", "3 replies"}, {-1, "poll", "", "-1 polls"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tools::Counted(c.n, c.noun, c.plural), c.text);
  }
}

// Milliseconds with the decimals a wait tick needs: a sixth of 1000 ms is
// 166.667, not 166.666.
TEST(Text, MillisTextToTheMicrosecond) {
  // The argument is in microseconds. Whole milliseconds print no decimals; anything else prints
  // three, zeros kept, as in 50.500.
  EXPECT_EQ(tools::MillisText(200000), "200");
  EXPECT_EQ(tools::MillisText(166667), "166.667");
  EXPECT_EQ(tools::MillisText(1), "0.001");
  EXPECT_EQ(tools::MillisText(50500), "50.500");
}

}  // namespace
