#include "driver/temperature.h"

#include <cstring>

namespace driver {
namespace {

// The poll: CID1 0x00, CID2 0x02, four zero INFO bytes. Its frame is 26
// characters long, ~20010002800800000000FC2B\r for the address word 0x2001.
constexpr std::uint8_t kPollCid1 = 0x00;
constexpr std::uint8_t kPollCid2 = 0x02;
constexpr std::uint32_t kPollInfoLen = 4;
static_assert(codec::FrameChars(kPollInfoLen) == 26, "the poll is 26 characters");

}  // namespace

int CMDSend(const codec::CommandRecord* cmd, int /*device_no*/, IoRecord* io) {
  unsigned char frame[codec::kMaxFrameChars];
  const std::size_t chars = codec::BuildFrame(cmd, frame);
  if (chars == 0) return 0;
  ClearSendBuf(io);
  Set(io, port::send_len, static_cast<std::uint32_t>(chars));
  std::memcpy(At(io, port::send_buf), frame, chars);
  return 1;
}

}  // namespace driver

extern "C" int CMDSend_0225(int request_kind, DeviceRecord* dev, IoRecord* io) {
  if (request_kind == driver::kRequestNone) return driver::REQUEST_NONE;

  // The command rotation has a single entry: the counter alternates 1, 0.
  // Unsigned arithmetic, so a host value of INT32_MAX wraps instead of
  // overflowing.
  auto step = static_cast<std::int32_t>(static_cast<std::uint32_t>(driver::Get(dev, driver::device::command_step)) + 1u);
  driver::Set(dev, driver::device::wait_count, std::uint8_t{0});
  const auto address_word = static_cast<std::uint16_t>(driver::Get(dev, driver::device::address) & 0xFFFF);
  driver::ClearRecvBuf(io);
  if (step != 1) step = 0;
  driver::Set(dev, driver::device::command_step, step);
  driver::Set(dev, driver::device::command_type, driver::POLL_TYPE);

  codec::CommandRecord cmd{};
  cmd.address_word = address_word;
  cmd.cid1 = driver::kPollCid1;
  cmd.cid2 = driver::kPollCid2;
  cmd.info_len = driver::kPollInfoLen;  // INFO bytes stay 0x00
  driver::CMDSend(&cmd, driver::Get(dev, driver::device::device_no), io);
  return driver::REQUEST_SENT;
}
