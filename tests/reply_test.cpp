// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "driver/temperature.h"
#include "host_fixture.h"

namespace {

using fixture::Rec;
using oracle::Frame;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The worked example: status 0, raw temperature 0x0992, from address 0x2001.
const std::string kExample = "~20010002600A0000000992FBB0\r";
static_assert(sizeof "~20010002600A0000000992FBB0\r" - 1 == 28, "28 characters");

// Status 0 and 25.75 C (0x0A0F) from address 0x2001.
const std::string kReading2575 = "~20010002600A0000000A0FFB9D\r";

// bytes with a NUL inserted after its first `after` characters.
std::string Break(std::string bytes, std::size_t after) { return bytes.insert(after, 1, '\0'); }

const std::string kRejectedLine = "\r\n TYPE:0x52  RCV Data:Useless_Data";

// The records of a device after its poll request, every host byte set to a
// pattern so that a stray write shows, and every field the reply path may
// write set to a value it will not write.
class ReplyPath : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.FillPattern(0xC0FFEE);
    r_.SetDev<std::int32_t>(fixture::kAddress, 0x2001);
    r_.SetDev<std::int32_t>(fixture::kDeviceNo, 17);
    ASSERT_EQ(CMDSend_0225(0, r_.dev(), r_.io()), 1);
    r_.SetDev<std::uint8_t>(fixture::kWaitCount, 3);
    r_.SetDev<std::uint8_t>(fixture::kLinkFlag, 1);
    r_.SetDev<std::int32_t>(fixture::kLinkCounter, 0x01020309);  // a byte in each place
    // Alarm points: not yet evaluated; upper limits 30 and 40, lower 10.
    const float limits[3] = {30.0f, 40.0f, 10.0f};
    for (int i = 0; i < 3; ++i) {
      r_.SetDev<double>(fixture::PointValue(i), -1.0);
      r_.SetDev<double>(fixture::PointEvent(i), -7.0);
      r_.SetDev<float>(fixture::PointLimit(i), limits[i]);
      r_.SetDev<float>(fixture::PointHysteresis(i), 0.0f);
      r_.SetDev<std::int8_t>(fixture::PointDisabled(i), 0);
    }
    r_.SetDev<double>(fixture::PointValue(fixture::kTemperaturePoint), 11.0);
    r_.SetDev<double>(fixture::PointValue(fixture::kStatusPoint), 7.0);
    for (std::size_t off = 0; off < 8; ++off) r_.Put<std::uint8_t>(Rec::kSettings, off, 0xEE);
  }

  // Runs the reply path on bytes received as they stand.
  int Analyse(const std::string& bytes, std::optional<std::uint32_t> recv_len = std::nullopt) {
    r_.Receive(bytes);
    if (recv_len) r_.Put<std::uint32_t>(Rec::kIo, fixture::kRecvLen, *recv_len);
    before_ = r_.Snapshot();
    CaptureStdout();
    const int result = DataAnalyse_0225(r_.dev(), r_.io(), r_.settings(), nullptr);
    output_ = GetCapturedStdout();
    return result;
  }
  std::set<std::string> Changed() const { return r_.ChangedFields(before_); }

  fixture::Records r_;
  std::vector<unsigned char> before_;
  std::string output_;
};

const std::set<std::string> kNothing = {};
const std::set<std::string> kLinkReset = {"wait_count", "link_counter", "link_flag"};
const std::set<std::string> kReading = {
    "wait_count",           "link_counter",         "link_flag",
    "point[0].value",       "point[0].event_value", "point[1].value",
    "point[1].event_value", "point[2].value",       "point[2].event_value",
    "point[3].value",       "point[4].value"};

std::set<std::string> Plus(std::set<std::string> a, const std::string& b) {
  a.insert(b);
  return a;
}
std::set<std::string> Minus(std::set<std::string> a, const std::string& b) {
  a.erase(b);
  return a;
}
// A reading whose INFO holds the status but not the temperature: the earlier
// temperature is kept and the alarms are evaluated at it.
const std::set<std::string> kStatusOnly = Minus(kReading, "point[3].value");

TEST_F(ReplyPath, DecisionTable) {
  const std::string ex = kExample;
  const struct Row {
    const char* name;
    std::string bytes;
    std::uint8_t wait_count;
    std::int32_t command_type;
    int result;
    std::string output;
    std::set<std::string> changed;
  } rows[] = {
      {"nothing yet", "", 3, 0x52, driver::REPLY_INCOMPLETE, "", kNothing},
      {"17 of 28 bytes", ex.substr(0, 17), 3, 0x52, driver::REPLY_INCOMPLETE, "", kNothing},
      {"no end character yet", ex.substr(0, 27), 3, 0x52, driver::REPLY_INCOMPLETE, "", kNothing},
      {"17 bytes, no start character", "X" + ex.substr(1, 16), 3, 0x52, driver::REPLY_INCOMPLETE, "",
       kNothing},
      {"no start character", "X" + ex.substr(1), 3, 0x52, driver::REPLY_BAD, "", kNothing},
      {"no start character, no end character", "X" + ex.substr(1, 26), 3, 0x52, driver::REPLY_BAD, "",
       kNothing},
      {"garbage before the start", "\xff" + ex, 3, 0x52, driver::REPLY_BAD, "", kNothing},
      // The poll carries "02" where a reply has its response code, so an echo
      // of it reads as a reply: its four INFO bytes hold a status, not a
      // temperature.
      {"an echoed poll", "~20010002800800000000FC2B\r", 3, 0x52, driver::REPLY_OK, "", kStatusOnly},
      // Fields are read only from characters inside INFO, never from the
      // CHKSUM, the end character or what lies in recv_buf past the frame.
      {"no INFO", Frame("200100020000"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"no INFO, CR LF", Frame("200100020000", "\r\n"), 3, 0x52, driver::REPLY_OK, "",
       Plus(kLinkReset, "recv_len")},
      {"half a status byte", Frame("2001000200010"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"one INFO byte", Frame("20010002E00200"), 3, 0x52, driver::REPLY_OK, "", kStatusOnly},
      {"four INFO bytes", Frame("20010002800800000009"), 3, 0x52, driver::REPLY_OK, "", kStatusOnly},
      {"four and a half INFO bytes", Frame("200100029009000000099"), 3, 0x52, driver::REPLY_OK, "",
       kStatusOnly},
      {"four and a half INFO bytes, CR LF", Frame("200100029009000000099", "\r\n"), 3, 0x52, driver::REPLY_OK,
       "", Plus(kStatusOnly, "recv_len")},
      {"no INFO, other address", Frame("200200020000"), 3, 0x52, driver::REPLY_BAD, "", kLinkReset},
      {"the example", ex, 3, 0x52, driver::REPLY_OK, "", kReading},
      {"CR LF", ex + "\n", 3, 0x52, driver::REPLY_OK, "", Plus(kReading, "recv_len")},
      {"lower-case checksum", "~20010002600A0000000992fbb0\r", 3, 0x52, driver::REPLY_OK, "", kReading},
      {"mixed-case checksum", "~20010002600A0000000992Fbb0\r", 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"wrong checksum", "~20010002600A0000000992FBB1\r", 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"wrong checksum, CR LF", "~20010002600A0000000992FBB1\r\n", 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"wrong checksum, other command", "~20010002600A0000000992FBB1\r", 3, 0x3C, driver::REPLY_BAD,
       "\r\n TYPE:0x3c  RCV Data:Useless_Data", kNothing},
      {"other address", Frame("20020002600A0000000992"), 3, 0x52, driver::REPLY_BAD, "", kLinkReset},
      {"other command type", ex, 3, 0x3C, driver::REPLY_BAD, "", kLinkReset},
      {"response code 00", Frame("20010000600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"response code 20", Frame("20010020600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"response code 12", Frame("20010012600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"response code 03", Frame("20010003600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      {"response code 00, other command type", Frame("20010000600A0000000992"), 3, 0x3C, driver::REPLY_BAD,
       "", kLinkReset},
      {"response code 04", Frame("20010004600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kLinkReset},
      // Another device's frame on a shared bus never closes this poll,
      // whatever its response code; the line has still been shown to work.
      {"response code 00, other address", Frame("20020000600A0000000992"), 3, 0x52, driver::REPLY_BAD, "",
       kLinkReset},
      {"response code 42, other address", "~2002004200000FD86\r", 3, 0x52, driver::REPLY_BAD, "", kLinkReset},
      {"response code 04, other address", Frame("20020004600A0000000992"), 3, 0x52, driver::REPLY_BAD, "",
       kLinkReset},
      {"a battery unit's frame, CID1 46 CID2 42", "~20024642E00202FD33\r", 3, 0x52, driver::REPLY_BAD, "",
       kLinkReset},
      {"LENGTH not compared", Frame("200100020000000000099200"), 3, 0x52, driver::REPLY_OK, "", kReading},
      // Fields the reply path does not examine may hold anything the
      // checksum covers: LENGTH, CID1 and the INFO bytes between status
      // and temperature.
      {"LENGTH with a wrong LCHKSUM", Frame("20010002000A0000000992"), 3, 0x52, driver::REPLY_OK, "",
       kReading},
      {"LENGTH for more INFO than the frame has", Frame("20010002200E0000000992"), 3, 0x52, driver::REPLY_OK,
       "", kReading},
      {"CID1 46", Frame("20014602600A0000000992"), 3, 0x52, driver::REPLY_OK, "", kReading},
      {"INFO bytes 15-18 not zero", Frame("20010002600A00ABCD0992"), 3, 0x52, driver::REPLY_OK, "", kReading},
      // Between SOI and EOI a frame carries hexadecimal digits only, in
      // either case; any other character, even one the checksum covers, is
      // not a frame of this framing.
      {"lower-case digits in the body", Frame("20010002600a00abcd0992"), 3, 0x52, driver::REPLY_OK, "",
       kReading},
      {"INFO bytes 15-18 not hexadecimal digits, a start character among them",
       Frame("20010002600A00x~ g0992"), 3, 0x52, driver::REPLY_BAD, kRejectedLine, kNothing},
      {"a start character in INFO", Frame("20010002600A0000~00992"), 3, 0x52, driver::REPLY_BAD,
       kRejectedLine, kNothing},
      // A break on the line, delivered by the tty as a NUL: the checksum adds
      // it as 0, and every field after it would shift by one character.
      {"a break after character 9 (status 160 if read)", Break(kReading2575, 9), 3, 0x52, driver::REPLY_BAD,
       kRejectedLine, kNothing},
      {"a break after character 12", Break(kReading2575, 12), 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"a break after character 13 (1.60 C if read)", Break(kReading2575, 13), 3, 0x52, driver::REPLY_BAD,
       kRejectedLine, kNothing},
      {"a break after character 15", Break(kReading2575, 15), 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"a break after character 19", Break(kReading2575, 19), 3, 0x52, driver::REPLY_BAD, kRejectedLine,
       kNothing},
      {"a break in the address word, another device's frame", Break(Frame("20020002600A0000000A0F"), 3), 3,
       0x52, driver::REPLY_BAD, kRejectedLine, kNothing},
      {"a break in the CHKSUM", Break(kReading2575, 24), 3, 0x52, driver::REPLY_BAD, kRejectedLine, kNothing},
      // CR and any one byte after it, not only LF.
      {"CR CR", ex + "\r", 3, 0x52, driver::REPLY_OK, "", Plus(kReading, "recv_len")},
      {"CR NUL", ex + std::string(1, '\0'), 3, 0x52, driver::REPLY_OK, "", Plus(kReading, "recv_len")},
      // Longer than any frame with 8-bit counts; its INFO end, 257, is past
      // 8 bits too. Read as any other.
      {"262 characters",
       Frame("20010002D0F4"
             "0000000992" +
             std::string(234, 'A')),
       3, 0x52, driver::REPLY_OK, "", kReading},
      {"wait_count 5", ex, 5, 0x52, driver::REPLY_OK, "", kReading},
      {"wait_count 6",
       ex,
       6,
       0x52,
       driver::REPLY_TIMEOUT,
       "\r\nTIME_OUT-_KP_T640_-17-6\r\n",
       {"baud", "data_bits", "stop_bits", "parity", "apply"}},
      {"wait_count 255, nothing received",
       "",
       255,
       0x52,
       driver::REPLY_TIMEOUT,
       "\r\nTIME_OUT-_KP_T640_-17-255\r\n",
       {"baud", "data_bits", "stop_bits", "parity", "apply"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    r_.SetDev<std::uint8_t>(fixture::kWaitCount, row.wait_count);
    r_.SetDev<std::int32_t>(fixture::kCommandType, row.command_type);
    EXPECT_EQ(Analyse(row.bytes), row.result);
    EXPECT_EQ(output_, row.output);
    EXPECT_EQ(Changed(), row.changed);
  }
}

// Every byte value in the address word, the response code, the status and
// the temperature, the checksum made to hold over it: only the hexadecimal
// digits of either case leave a frame the driver reads; every other byte
// refuses it before anything is written.
TEST_F(ReplyPath, OnlyHexadecimalDigitsStandBetweenStartAndEnd) {
  const std::string body = "20010002600A0000000A0F";
  const std::string digits = "0123456789ABCDEFabcdef";
  for (std::size_t pos : {0u, 6u, 12u, 21u}) {
    for (int c = 0; c < 256; ++c) {
      std::string damaged = body;
      damaged[pos] = static_cast<char>(c);
      if (digits.find(static_cast<char>(c)) != std::string::npos) continue;
      SCOPED_TRACE(::testing::Message() << "byte " << c << " at " << pos + 1);
      SetUp();
      EXPECT_EQ(Analyse(Frame(damaged)), driver::REPLY_BAD);
      EXPECT_EQ(output_, kRejectedLine);
      EXPECT_EQ(Changed(), kNothing);
    }
  }
  // The same digits in lower case read as in upper case.
  for (char c : digits) {
    SCOPED_TRACE(::testing::Message() << "digit " << c << " in the temperature");
    std::string body_c = body;
    body_c[body.size() - 1] = c;
    SetUp();
    ASSERT_EQ(Analyse(Frame(body_c)), driver::REPLY_OK);
    const unsigned nibble = static_cast<unsigned>(std::stoul(std::string(1, c), nullptr, 16));
    // Stored through a float, so that an x87 FPU rounds it as the driver does.
    const volatile float celsius = static_cast<float>(0x0A00 + nibble) / 100.0f;
    EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), static_cast<double>(celsius));
  }
  // A break (NUL) inserted after any character of the frame up to its EOI.
  for (std::size_t after = 1; after < kReading2575.size(); ++after) {
    SCOPED_TRACE(::testing::Message() << "a break after character " << after);
    SetUp();
    EXPECT_EQ(Analyse(Break(kReading2575, after)), driver::REPLY_BAD);
    EXPECT_EQ(output_, kRejectedLine);
    EXPECT_EQ(Changed(), kNothing);
  }
}

TEST_F(ReplyPath, WorkedExampleStoresTheReading) {
  ASSERT_EQ(Analyse(kExample), driver::REPLY_OK);
  EXPECT_EQ(r_.Point(fixture::kStatusPoint), 0.0);
  EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), 24.5);
  EXPECT_EQ(r_.Dev<std::uint8_t>(fixture::kWaitCount), 0);
  EXPECT_EQ(r_.Dev<std::int32_t>(fixture::kLinkCounter), 0);
  EXPECT_EQ(r_.Dev<std::uint8_t>(fixture::kLinkFlag), 0);
  // Evaluated at 24.5 for the first time: below both upper limits and above
  // the lower one, so all three go off with the temperature as event value.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r_.Point(i), 0.0) << i;
    EXPECT_EQ(r_.Event(i), 24.5) << i;
  }
}

TEST_F(ReplyPath, TrailingByteIsDroppedFromTheLength) {
  ASSERT_EQ(Analyse(kExample + "\n"), driver::REPLY_OK);
  EXPECT_EQ(r_.RecvLen(), 28u);
}

TEST_F(ReplyPath, TemperatureConversions) {
  const struct {
    const char* raw;
    double celsius;
  } cases[] = {
      {"0992", 24.5},
      {"FF38", 653.3599853515625},  // unsigned: no sign is applied
      {"0001", 0.009999999776482582},
      {"0993", 24.510000228881836},
      {"0000", 0.0},
      {"FFFF", 655.3499755859375},
      {"0a8c", 27.0},  // lower-case hex digits are accepted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    SetUp();
    ASSERT_EQ(Analyse(Frame(std::string("20010002600A000000") + c.raw)), driver::REPLY_OK);
    EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), c.celsius);
    EXPECT_EQ(r_.Event(0), c.celsius) << "the alarm pass saw the same value";
  }
}

TEST_F(ReplyPath, StatusOneKeepsTheTemperatureAndStillRunsTheAlarms) {
  ASSERT_EQ(Analyse(Frame("20010002600A0100000992")), driver::REPLY_OK);
  EXPECT_EQ(r_.Point(fixture::kStatusPoint), 1.0);
  EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), 11.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r_.Event(i), 11.0) << i;

  SetUp();
  ASSERT_EQ(Analyse(Frame("20010002600AFF00000992")), driver::REPLY_OK);
  EXPECT_EQ(r_.Point(fixture::kStatusPoint), 255.0);
  EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), 24.5);
}

TEST_F(ReplyPath, AlarmPassUsesTwoUpperLimitsAndOneLower) {
  // Upper A at 30 and B at 40, lower at 10: 35 sets A only, 5 the lower.
  ASSERT_EQ(Analyse(Frame("20010002600A0000000DAC")), driver::REPLY_OK);  // 35.00
  EXPECT_EQ(r_.Point(0), 1.0);
  EXPECT_EQ(r_.Point(1), 0.0);
  EXPECT_EQ(r_.Point(2), 0.0);
  ASSERT_EQ(CMDSend_0225(0, r_.dev(), r_.io()), 1);
  ASSERT_EQ(Analyse(Frame("20010002600A00000001F4")), driver::REPLY_OK);  // 5.00
  EXPECT_EQ(r_.Point(0), 0.0);
  EXPECT_EQ(r_.Point(1), 0.0);
  EXPECT_EQ(r_.Point(2), 1.0);
  EXPECT_EQ(r_.Event(2), 5.0);
}

TEST_F(ReplyPath, AlarmsAt2949DecideInSinglePrecision) {
  // Raw 2949 is 29.489999771118164 as a float, below the exact 29.49. Each
  // point's limit and hysteresis make a wider quotient or a wider T + H
  // (an x87 FPU keeps 64 mantissa bits) decide otherwise. All three points
  // start in alarm.
  //   A, upper, T 29.49f, H 0.5: v equals T, not above it, and T + H > v:
  //     off. Compared as the quotient 29.49, v is above T: stays on.
  //   B, upper, T 30, H -0.51f: T + H is 29.490000009536743, which rounds
  //     to v itself: inside the band, holds. Kept wider it is above v: off.
  //   C, lower, T 29, H 0.4899995f: T + H is 29.489999502897263, which
  //     rounds to v: inside the band, holds. Kept wider it is below v: off.
  const struct {
    float limit, hysteresis;
    double state;
  } points[3] = {{29.49f, 0.5f, 0.0}, {30.0f, -0.51f, 1.0}, {29.0f, 0.4899995f, 1.0}};
  for (int i = 0; i < 3; ++i) {
    r_.SetDev<double>(fixture::PointValue(i), 1.0);
    r_.SetDev<float>(fixture::PointLimit(i), points[i].limit);
    r_.SetDev<float>(fixture::PointHysteresis(i), points[i].hysteresis);
  }
  ASSERT_EQ(Analyse(Frame("20010002600A0000000B85")), driver::REPLY_OK);  // raw 0x0B85 = 2949
  const double v = 29.489999771118164;
  EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), v);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r_.Point(i), points[i].state);
    EXPECT_EQ(r_.Event(i), points[i].state == 0.0 ? v : -7.0) << "event value written only when S is";
  }
}

TEST_F(ReplyPath, ShortInfoReadsOnlyTheFieldsItCarries) {
  // recv_buf past recv_len holds what a full reading would have there; a
  // frame that ends before its fields must not be read from it.
  const struct {
    const char* name;
    std::string frame;
    double status;  // -1: point 4 keeps its earlier value, 7.0
  } rows[] = {
      {"no INFO", Frame("200100020000"), -1},
      {"one byte, status 0x3C", Frame("20010002E0023C"), 60.0},
      {"four bytes, status 0x00", Frame("20010002800800000009"), 0.0},
      {"five bytes", Frame("20010002600A0000000992"), 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    std::string bytes = row.frame + std::string("~20010002600A0000000992FBB0\r").substr(row.frame.size());
    ASSERT_EQ(Analyse(bytes, static_cast<std::uint32_t>(row.frame.size())), driver::REPLY_OK);
    EXPECT_EQ(r_.Point(fixture::kStatusPoint), row.status < 0 ? 7.0 : row.status);
    const bool full = row.frame.size() >= 28;
    EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), full ? 24.5 : 11.0);
    if (row.status >= 0) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r_.Event(i), full ? 24.5 : 11.0) << "alarm pass at point 3 " << i;
    } else {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r_.Event(i), -7.0) << "no alarm pass " << i;
    }
  }
}

TEST_F(ReplyPath, AddressWordAgainstTheWholeAddress) {
  // The unsigned 16-bit word against the signed 32-bit address: no sign is
  // carried over, and an address above 0xFFFF never matches.
  const struct {
    std::int32_t address;
    std::uint16_t word;
    int result;
  } rows[] = {
      {0x2001, 0x2001, driver::REPLY_OK},   {0x12001, 0x2001, driver::REPLY_BAD},
      {-1, 0x2001, driver::REPLY_BAD},      {0x2002, 0x2001, driver::REPLY_BAD},
      {0x0120, 0x2001, driver::REPLY_BAD},  {0xFFFF, 0xFFFF, driver::REPLY_OK},
      {-1, 0xFFFF, driver::REPLY_BAD},      {0x8001, 0x8001, driver::REPLY_OK},
      {-0x7FFF, 0x8001, driver::REPLY_BAD},  // 0xFFFF8001
      {0, 0x0000, driver::REPLY_OK},        {0x10000, 0x0000, driver::REPLY_BAD},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "address " << row.address << ", word " << row.word);
    SetUp();
    r_.SetDev<std::int32_t>(fixture::kAddress, row.address);
    EXPECT_EQ(Analyse(oracle::Reading(row.word, 0, 2450)), row.result);
    EXPECT_EQ(Changed(), row.result == driver::REPLY_OK ? kReading : kLinkReset);
  }
}

TEST_F(ReplyPath, RecvLenBeyondTheBufferIsRefusedBeforeAnyRead) {
  for (std::uint32_t len : {4097u, 9999u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    SetUp();
    r_.SetDev<std::uint8_t>(fixture::kWaitCount, 6);  // not even the timeout is acted on
    EXPECT_EQ(Analyse(kExample, len), driver::REPLY_BAD);
    EXPECT_EQ(output_, "");
    EXPECT_EQ(Changed(), kNothing);
  }
  SetUp();
  std::string full(4096, 'x');
  full.replace(0, kExample.size() - 1, kExample.substr(0, kExample.size() - 1));
  full[4095] = '\r';
  EXPECT_EQ(Analyse(full), driver::REPLY_BAD) << "4096 is read to its last byte";
  EXPECT_EQ(output_, kRejectedLine);

  // A sound frame that fills recv_buf: 4078 INFO characters, the reading in
  // the first ten.
  SetUp();
  const std::string longest = Frame("200100020000" + std::string("0000000992") + std::string(4068, '5'));
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(Analyse(longest), driver::REPLY_OK);
  EXPECT_EQ(Changed(), kReading);
  EXPECT_EQ(r_.Point(fixture::kTemperaturePoint), 24.5);
}

TEST_F(ReplyPath, ConsoleLinesCarryTheWholeNumbers) {
  // device_no and command_type are 32-bit: printed whole, past 16 and 8 bits.
  r_.SetDev<std::int32_t>(fixture::kDeviceNo, 70000);
  r_.SetDev<std::uint8_t>(fixture::kWaitCount, 6);
  EXPECT_EQ(Analyse(""), driver::REPLY_TIMEOUT);
  EXPECT_EQ(output_, "\r\nTIME_OUT-_KP_T640_-70000-6\r\n");

  SetUp();
  r_.SetDev<std::int32_t>(fixture::kCommandType, 0x152);
  EXPECT_EQ(Analyse("~20010002600A0000000992FBB1\r"), driver::REPLY_BAD);
  EXPECT_EQ(output_, "\r\n TYPE:0x152  RCV Data:Useless_Data");
}

TEST_F(ReplyPath, TimeoutRepeatsUntilTheNextRequest) {
  r_.SetDev<std::uint8_t>(fixture::kWaitCount, 6);
  for (int call = 0; call < 3; ++call) {
    r_.Put<std::uint8_t>(Rec::kSettings, fixture::kApply, 0);
    EXPECT_EQ(Analyse(""), driver::REPLY_TIMEOUT);
    EXPECT_EQ(r_.Dev<std::uint8_t>(fixture::kWaitCount), 6) << "the driver never lowers it on a timeout";
    EXPECT_EQ(r_.Get<std::uint8_t>(Rec::kSettings, fixture::kApply), 1);
    EXPECT_EQ(r_.Get<std::uint32_t>(Rec::kSettings, fixture::kBaud), 9600u);
    EXPECT_EQ(r_.Get<std::uint8_t>(Rec::kSettings, fixture::kDataBits), 8);
    EXPECT_EQ(r_.Get<std::uint8_t>(Rec::kSettings, fixture::kStopBits), 1);
    EXPECT_EQ(r_.Get<std::uint8_t>(Rec::kSettings, fixture::kParity), 0);
  }
  ASSERT_EQ(CMDSend_0225(0, r_.dev(), r_.io()), 1);
  EXPECT_EQ(Analyse(kExample), driver::REPLY_OK);
}

// What the reply path must answer for input it rejects or cannot judge yet,
// worked out from the framing alone, apart from the driver's own code and
// result: 3 for fewer than 18 bytes, 2 without the start character, 3
// without CR at the end or one byte before it, 2 when the characters between
// SOI and that CR do not end in their checksum (frame_oracle.h writes the
// checksum rule out on its own). Nothing for a frame whose checksum holds.
std::optional<int> Rejection(const std::string& in) {
  const std::size_t n = in.size();
  if (n < 18) return driver::REPLY_INCOMPLETE;
  if (in[0] != '~') return driver::REPLY_BAD;
  std::size_t eoi = n - 1;
  if (in[n - 2] == '\r') {
    eoi = n - 2;  // CR and one more byte
  } else if (in[n - 1] != '\r') {
    return driver::REPLY_INCOMPLETE;
  }
  const auto* chars = reinterpret_cast<const unsigned char*>(in.data()) + 1;
  if (!oracle::ChecksumHolds(chars, eoi - 1)) return driver::REPLY_BAD;
  return std::nullopt;
}

// Input that is rejected before its checksum passes, or not yet complete,
// leaves every byte of every record as it was, whatever the records hold;
// which input that is, the oracle above decides.
TEST(ReplyPathProperty, RejectedOrIncompleteInputChangesNothing) {
  std::vector<std::string> inputs = {
      "",
      "~",
      "~20010002600A0000000992FBB",
      kExample.substr(1),
      "\r\n" + kExample,
      "~20010002600A0000000992FBB0",
      "~20010002600A0000000992Fbb0\r",
      "~20010002600A0000000992FBB0\r\r\r",
      std::string(4096, '\r'),
      std::string(4096, '~'),
      "~" + std::string(4094, '0') + "\r",
  };
  std::mt19937 rng(2026);
  const char alphabet[] = "~0123456789ABCDEFabcdef\r\n\x00\xff";
  for (int k = 0; k < 300; ++k) {
    std::string s(rng() % 80, '\0');
    for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    inputs.push_back(s);
    // Framed: start character and CR (or CR LF) in place, so that the
    // checksum decides.
    if (s.size() >= 18) {
      s[0] = '~';
      s.back() = '\r';
      inputs.push_back(s);
      inputs.push_back(s + "\n");
    }
  }
  // Sound frames, and each with one character changed: mostly a wrong
  // checksum, now and then an end character lost or gained.
  for (unsigned k = 0; k < 100; ++k) {
    const std::string frame = oracle::Reading(static_cast<std::uint16_t>(0x2001 + k % 3), k % 4, 97 * k);
    inputs.push_back(frame);
    std::string damaged = frame;
    damaged[1 + rng() % (damaged.size() - 1)] = alphabet[rng() % (sizeof alphabet - 1)];
    inputs.push_back(damaged);
    inputs.push_back(damaged + "\n");
  }
  int rejected = 0;
  int sound = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(::testing::Message() << '"' << in.substr(0, 80) << '"');
      fixture::Records r(seed % 3);
      r.FillPattern(seed * 7919u + static_cast<std::uint32_t>(in.size()));
      r.SetDev<std::uint8_t>(fixture::kWaitCount, static_cast<std::uint8_t>(seed));  // below the timeout
      r.Receive(in);
      const auto before = r.Snapshot();
      CaptureStdout();
      const int result = DataAnalyse_0225(r.dev(), r.io(), r.settings(), nullptr);
      GetCapturedStdout();
      const std::optional<int> expected = Rejection(in);
      if (!expected) {
        // A sound frame: accepted or refused for its address or command,
        // and the line shown to work either way.
        ++sound;
        ASSERT_TRUE(result == driver::REPLY_OK || result == driver::REPLY_BAD) << result;
        ASSERT_EQ(r.Dev<std::uint8_t>(fixture::kWaitCount), 0);
        continue;
      }
      ++rejected;
      ASSERT_EQ(result, *expected);
      ASSERT_EQ(r.ChangedFields(before), std::set<std::string>{});
    }
  }
  // Both kinds came up, so neither branch is left unexercised.
  EXPECT_GT(rejected, 1000);
  EXPECT_GT(sound, 100);
}

}  // namespace
