// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>

#include "driver/temperature.h"
#include "host_fixture.h"

namespace {

using fixture::Rec;

// The poll frame a device at this address receives.
const struct {
  std::int32_t address;
  // After '~' come four address digits, 00, 02, the LENGTH word 8008, eight info digits and a
  // four-digit checksum, closed by '\r'. The checksum is the two's complement of the ASCII sum
  // between '~' and itself: for 0x2001 the twenty characters add up to 981, 0x3D5, and 0x10000 -
  // 0x3D5 is 0xFC2B.
  const char* frame;
} kPolls[] = {
    {0x2001, "~20010002800800000000FC2B\r"},
    {0x0001, "~00010002800800000000FC2D\r"},
    {0x2101, "~21010002800800000000FC2A\r"},
    {0x12001, "~20010002800800000000FC2B\r"},  // only the low 16 bits are sent
    {-1, "~FFFF0002800800000000FBD6\r"},
};

TEST(RequestPath, PollFrameForEachAddress) {
  for (const auto& p : kPolls) {
    SCOPED_TRACE(p.frame);
    fixture::Records r;
    r.SetDev<std::int32_t>(fixture::kAddress, p.address);
    ASSERT_EQ(CMDSend_0225(0, r.dev(), r.io()), driver::REQUEST_SENT);
    EXPECT_EQ(r.SendLen(), 26u);
    EXPECT_EQ(r.SendBuf(), p.frame);
  }
}

TEST(RequestPath, OpensTheExchangeAndTouchesNothingElse) {
  for (std::size_t misalign : {0u, 1u, 4u}) {
    SCOPED_TRACE(misalign);
    fixture::Records r(misalign);
    // The pattern makes clearing visible: in records that were already zero, a buffer left
    // untouched would look the same as one that was wiped.
    r.FillPattern(static_cast<std::uint32_t>(11 + misalign));
    r.SetDev<std::int32_t>(fixture::kAddress, 0x2001);
    r.SetDev<std::int32_t>(fixture::kCommandStep, 0);
    r.SetDev<std::uint8_t>(fixture::kWaitCount, 9);
    r.SetDev<std::int32_t>(fixture::kCommandType, 0x11);
    // Taken after the presets, since an address set later would itself be reported as a changed
    // field.
    const auto before = r.Snapshot();

    ASSERT_EQ(CMDSend_0225(0, r.dev(), r.io()), 1);
    EXPECT_EQ(r.ChangedFields(before),
              (std::set<std::string>{"wait_count", "command_step", "command_type", "send_buf", "send_len",
                                     "recv_buf", "recv_len"}));
    EXPECT_EQ(r.Dev<std::uint8_t>(fixture::kWaitCount), 0);
    EXPECT_EQ(r.Dev<std::int32_t>(fixture::kCommandStep), 1);
    EXPECT_EQ(r.Dev<std::int32_t>(fixture::kCommandType), 0x52);
    EXPECT_EQ(r.SendBuf(), "~20010002800800000000FC2B\r");
    const unsigned char* io = r.Bytes(Rec::kIo);
    // Starts at 26, the length of the poll frame, so leftovers of a longer earlier frame would be
    // caught.
    for (std::size_t i = 26; i < fixture::kSendBufSize; ++i) ASSERT_EQ(io[fixture::kSendBuf + i], 0) << i;
    for (std::size_t i = 0; i < fixture::kRecvBufSize; ++i) ASSERT_EQ(io[fixture::kRecvBuf + i], 0) << i;
    EXPECT_EQ(r.RecvLen(), 0u);
  }
}

// The request kind has to be tested before the wait count, the step or either buffer is written;
// an exchange already under way keeps its state.
TEST(RequestPath, RequestKindThreeTouchesNothing) {
  fixture::Records r;
  r.FillPattern(5);
  const auto before = r.Snapshot();
  EXPECT_EQ(CMDSend_0225(driver::kRequestNone, r.dev(), r.io()), driver::REQUEST_NONE);
  EXPECT_EQ(r.ChangedFields(before), std::set<std::string>{});
}

TEST(RequestPath, EveryOtherRequestKindSendsThePoll) {
  // The negative and extreme kinds show that just the value 3 is singled out, with no range check
  // around it.
  for (int kind : {0, 1, 2, 4, 5, -1, INT_MAX, INT_MIN}) {
    fixture::Records r;
    r.SetDev<std::int32_t>(fixture::kAddress, 0x2001);
    EXPECT_EQ(CMDSend_0225(kind, r.dev(), r.io()), 1) << kind;
    EXPECT_EQ(r.SendBuf(), "~20010002800800000000FC2B\r") << kind;
  }
}

TEST(RequestPath, CommandStepRotation) {
  const struct {
    std::int32_t start;
    // The step expected after each successive call. Only 0 leads to 1; any other start, negative
    // or large, falls back to 0 and alternates from there, as in 5, 0, 1, 0.
    std::vector<std::int32_t> after;
  } cases[] = {
      {0, {1, 0, 1, 0}}, {5, {0, 1, 0}}, {-1, {0, 1}}, {1, {0, 1}}, {INT_MAX, {0, 1}},  // wraps, no overflow
      {INT_MIN, {0, 1}},
  };
  for (const auto& c : cases) {
    fixture::Records r;
    r.SetDev<std::int32_t>(fixture::kCommandStep, c.start);
    for (std::size_t k = 0; k < c.after.size(); ++k) {
      ASSERT_EQ(CMDSend_0225(0, r.dev(), r.io()), 1);
      EXPECT_EQ(r.Dev<std::int32_t>(fixture::kCommandStep), c.after[k])
          << "from " << c.start << ", call " << k + 1;
    }
  }
}

TEST(FrameAssembly, WritesTheFrameAndClearsTheRestOfTheSendSide) {
  fixture::Records r;
  r.FillPattern(3);
  const auto before = r.Snapshot();
  codec::CommandRecord cmd{};
  cmd.address_word = 0x2001;
  cmd.cid1 = 0x46;
  cmd.cid2 = 0x42;
  // Counts bytes, while LENGTH counts the hex characters: one byte gives 002, and the leading
  // digit makes the four digits sum to a multiple of 16, 16 - 2 = 14, hence E002.
  cmd.info_len = 1;
  cmd.info[0] = 0x01;
  EXPECT_EQ(driver::CMDSend(&cmd, 7, r.io()), 1);
  // The receive side keeps its pattern here, so clearing it for a new exchange is the work of
  // CMDSend_0225, not of the frame assembly.
  EXPECT_EQ(r.ChangedFields(before), (std::set<std::string>{"send_buf", "send_len"}));
  EXPECT_EQ(r.SendBuf(), "~20014642E00201FD35\r");
  for (std::size_t i = 20; i < fixture::kSendBufSize; ++i)
    ASSERT_EQ(r.Bytes(Rec::kIo)[fixture::kSendBuf + i], 0);
}

TEST(FrameAssembly, FramesWithoutInfo) {
  // L = 0 is a frame of 18 characters, LENGTH 0000.
  const struct {
    std::uint16_t address_word;
    std::uint8_t cid1, cid2;
    const char* frame;
  } cases[] = {
      {0x2001, 0x46, 0x90, "~200146900000FDAA\r"},
      {0x2101, 0x2A, 0x50, "~21012A500000FDA4\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    fixture::Records r;
    r.FillPattern(c.address_word);
    const auto before = r.Snapshot();
    codec::CommandRecord cmd{};
    cmd.address_word = c.address_word;
    cmd.cid1 = c.cid1;
    cmd.cid2 = c.cid2;
    cmd.info_len = 0;
    EXPECT_EQ(driver::CMDSend(&cmd, 0, r.io()), 1);
    EXPECT_EQ(r.SendLen(), 18u);
    EXPECT_EQ(r.SendBuf(), c.frame);
    EXPECT_EQ(r.ChangedFields(before), (std::set<std::string>{"send_buf", "send_len"}));
  }
}

TEST(FrameAssembly, RefusesAnInfoLongerThanAFrameHolds) {
  // 119 is the first length past the limit. The largest value guards the order of the check:
  // doubled and increased by 18 in 32 bits it wraps to 16, which would pass a test made on the
  // frame length.
  for (std::uint32_t len : {119u, 127u, 128u, 255u, 256u, 0xFFFFFFFFu}) {
    fixture::Records r;
    r.FillPattern(len);
    const auto before = r.Snapshot();
    codec::CommandRecord cmd{};
    cmd.address_word = 0x2001;
    cmd.info_len = len;
    EXPECT_EQ(driver::CMDSend(&cmd, 0, r.io()), 0) << len;
    // A refusal must come before the first write, so the previous frame and its length survive.
    EXPECT_EQ(r.ChangedFields(before), std::set<std::string>{}) << len;
  }
  fixture::Records r;
  codec::CommandRecord cmd{};
  cmd.info_len = codec::kMaxInfoBytes;
  EXPECT_EQ(driver::CMDSend(&cmd, 0, r.io()), 1);
  // The longest frame: 18 fixed characters plus two for each of 118 info bytes, 18 + 236 = 254.
  EXPECT_EQ(r.SendLen(), 254u);
}

}  // namespace
