// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "driver/host_records.h"
#include "host_fixture.h"

namespace {

using fixture::Rec;

// Checks the driver's record operations against the fixture's own raw offsets, once for each
// misalignment. The clearing and settings tests fill the records with a pattern, take a snapshot,
// call the driver and compare the names of the changed fields, so a write outside the expected
// fields shows as an extra name. The layout test instead passes values between the driver's
// accessors and the fixture's, in both directions.
class RecordOps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecordOps, ClearRecvBufZeroesOnlyTheReceiveSide) {
  fixture::Records r(GetParam());
  r.FillPattern(7);
  const auto before = r.Snapshot();
  driver::ClearRecvBuf(r.io());
  EXPECT_EQ(r.ChangedFields(before), (std::set<std::string>{"recv_buf", "recv_len"}));
  // A field is named as soon as one of its bytes differs, so the set above does not prove that the
  // whole buffer was cleared; this loop does.
  for (std::size_t i = 0; i < fixture::kRecvBufSize; ++i)
    ASSERT_EQ(r.Bytes(Rec::kIo)[fixture::kRecvBuf + i], 0);
  EXPECT_EQ(r.RecvLen(), 0u);
}

TEST_P(RecordOps, ClearSendBufZeroesOnlyTheSendSide) {
  fixture::Records r(GetParam());
  r.FillPattern(8);
  const auto before = r.Snapshot();
  driver::ClearSendBuf(r.io());
  EXPECT_EQ(r.ChangedFields(before), (std::set<std::string>{"send_buf", "send_len"}));
  for (std::size_t i = 0; i < fixture::kSendBufSize; ++i)
    ASSERT_EQ(r.Bytes(Rec::kIo)[fixture::kSendBuf + i], 0);
  EXPECT_EQ(r.SendLen(), 0u);
}

TEST_P(RecordOps, BausetStoresTheSettingsAndAsksForThem) {
  fixture::Records r(GetParam());
  r.FillPattern(9);
  // A pattern byte could happen to equal the value Bauset stores, and that field would then be
  // missing from the changed set. 0xEE differs from every byte expected below.
  for (std::size_t off = 0; off < 8; ++off) r.Put<std::uint8_t>(Rec::kSettings, off, 0xEE);
  const auto before = r.Snapshot();
  EXPECT_EQ(driver::Bauset(r.settings(), 9600, 8, 1, 0), 1);
  EXPECT_EQ(r.ChangedFields(before),
            (std::set<std::string>{"baud", "data_bits", "stop_bits", "parity", "apply"}));
  EXPECT_EQ(r.Get<std::uint32_t>(Rec::kSettings, fixture::kBaud), 9600u);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kDataBits), 8);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kStopBits), 1);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kParity), 0);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kApply), 1);

  // Other values in all four arguments show that they are stored as given, not fixed at 9600
  // 8-1-0.
  EXPECT_EQ(driver::Bauset(r.settings(), 115200, 7, 2, 3), 1);
  EXPECT_EQ(r.Get<std::uint32_t>(Rec::kSettings, fixture::kBaud), 115200u);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kDataBits), 7);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kStopBits), 2);
  EXPECT_EQ(r.Get<std::uint8_t>(Rec::kSettings, fixture::kParity), 3);
}

TEST_P(RecordOps, FieldsLandAtTheHostOffsets) {
  fixture::Records r(GetParam());
  DeviceRecord* dev = r.dev();
  driver::Set(dev, driver::device::link_flag, std::uint8_t{0xA1});
  driver::Set(dev, driver::device::wait_count, std::uint8_t{0xA2});
  driver::Set(dev, driver::device::link_counter, std::int32_t{-3});
  driver::Set(dev, driver::device::device_no, std::int32_t{16});
  // Needs more than 16 bits, so an address field narrowed to a 16-bit word would fail here.
  driver::Set(dev, driver::device::address, std::int32_t{0x12001});
  driver::Set(dev, driver::device::command_type, std::int32_t{0x52});
  driver::Set(dev, driver::device::command_step, std::int32_t{32});
  EXPECT_EQ(r.Dev<std::uint8_t>(fixture::kLinkFlag), 0xA1);
  EXPECT_EQ(r.Dev<std::uint8_t>(fixture::kWaitCount), 0xA2);
  EXPECT_EQ(r.Dev<std::int32_t>(fixture::kLinkCounter), -3);
  EXPECT_EQ(r.Dev<std::int32_t>(fixture::kDeviceNo), 16);
  EXPECT_EQ(r.Dev<std::int32_t>(fixture::kAddress), 0x12001);
  EXPECT_EQ(r.Dev<std::int32_t>(fixture::kCommandType), 0x52);
  EXPECT_EQ(r.Dev<std::int32_t>(fixture::kCommandStep), 32);

  // A stride error grows with the index: 8 bytes too many per point would put point 149 off by
  // 1192 bytes. The bases 100 and 200 keep the two fields apart, as 103 and 203 at point 3.
  for (int i : {0, 1, 2, 3, 4, 149}) {
    const auto p = static_cast<driver::Point>(i);
    driver::Set(dev, driver::device::value, p, 100.0 + i);
    driver::Set(dev, driver::device::event_value, p, 200.0 + i);
    EXPECT_EQ(r.Point(i), 100.0 + i) << i;
    EXPECT_EQ(r.Event(i), 200.0 + i) << i;
  }
  // The other direction: the fixture writes at raw offsets and the driver reads. The floats are
  // small whole numbers, held exactly, so equality is a fair comparison.
  for (int i : {0, 1, 2, 3, 4}) {
    const auto p = static_cast<driver::Point>(i);
    r.SetDev<float>(fixture::PointLimit(i), 10.0f + static_cast<float>(i));
    r.SetDev<std::int8_t>(fixture::PointDisabled(i), static_cast<std::int8_t>(i));
    r.SetDev<float>(fixture::PointHysteresis(i), -1.0f - static_cast<float>(i));
    EXPECT_EQ(driver::Get(dev, driver::device::limit, p), 10.0f + static_cast<float>(i));
    EXPECT_EQ(driver::Get(dev, driver::device::disabled, p), i);
    EXPECT_EQ(driver::Get(dev, driver::device::hysteresis, p), -1.0f - static_cast<float>(i));
  }
  // Literal offsets, so that a slip shared by PointValue and the driver still shows; the first
  // loop left 103 and 104 in these two points.
  EXPECT_EQ(r.Dev<double>(2216), r.Point(3)) << "the temperature stands at 2216";
  EXPECT_EQ(r.Dev<double>(2304), r.Point(4)) << "the status stands at 2304";

  IoRecord* io = r.io();
  driver::Set(io, driver::port::send_len, std::uint32_t{26});
  driver::Set(io, driver::port::recv_len, std::uint32_t{28});
  driver::At(io, driver::port::send_buf)[0] = '~';
  // The last byte of the 4096-byte buffer.
  driver::At(io, driver::port::recv_buf)[4095] = 'Z';
  EXPECT_EQ(r.SendLen(), 26u);
  EXPECT_EQ(r.RecvLen(), 28u);
  EXPECT_EQ(r.Bytes(Rec::kIo)[fixture::kSendBuf], '~');
  EXPECT_EQ(r.Bytes(Rec::kIo)[fixture::kRecvBuf + 4095], 'Z');
}

// Records at an 8-byte boundary, as a host allocator gives them, and at odd
// addresses, which a strict-alignment core must survive too.
INSTANTIATE_TEST_SUITE_P(Alignments, RecordOps, ::testing::Values(0, 1, 2, 4));

}  // namespace
