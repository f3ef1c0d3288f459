// SPDX-License-Identifier: MIT
#include "driver/temperature.h"

#include <cstdio>
#include <type_traits>

#include "alarm/alarm.h"
#include "codec/encoder.h"
#include "codec/hex.h"
#include "codec/single.h"

namespace driver {
namespace {

// The entry points as the host calls them.
static_assert(std::is_same<decltype(&CMDSend_0225), CmdSendFn>::value, "CMDSend_0225's type");
static_assert(std::is_same<decltype(&DataAnalyse_0225), DataAnalyseFn>::value, "DataAnalyse_0225's type");

// A field of the reading (driver/host_interface.h) is read only when its
// characters lie inside this frame's INFO: a shorter frame with "02" (in the
// framing's own response codes, a device's answer to a garbled poll carries
// 02 and no INFO) must not be read from its checksum, its end character or
// what the last request left in recv_buf.

// The shortest input that can hold a frame: SOI, VER ADR CID1 RTN LENGTH
// (12 characters), CHKSUM (4) and EOI.
constexpr std::uint32_t kMinReplyChars = codec::kMinFrameChars;

// The line settings a silent device is retried with: 9600 baud, 8 data
// bits, 1 stop bit, parity code 0.
constexpr std::uint32_t kRecoveryBaud = 9600;
constexpr std::uint8_t kRecoveryDataBits = 8;
constexpr std::uint8_t kRecoveryStopBits = 1;
constexpr std::uint8_t kRecoveryParity = kParityNone;

// The poll for an address word: CID1 kPollCid1, CID2 kPollCid2 and
// kPollInfoLen INFO bytes 0x00. Only the INFO bytes the poll carries are
// set: zeroing all 118 would cost more than the rest of the record.
constexpr void DescribePoll(std::uint16_t address_word, codec::CommandRecord* cmd) {
  cmd->address_word = address_word;
  cmd->cid1 = kPollCid1;
  cmd->cid2 = kPollCid2;
  cmd->info_len = kPollInfoLen;
  for (std::uint32_t i = 0; i < kPollInfoLen; ++i) cmd->info[i] = 0x00;
}

// A frame's characters, as codec::BuildFrame writes them.
struct FrameText {
  unsigned char chars[codec::kMaxFrameChars];
  std::size_t n;
};

// The poll CMDSend_0225 sends, laid out at compile time by the encoder
// CMDSend uses.
constexpr FrameText PollFrame(std::uint16_t address_word) {
  codec::CommandRecord cmd{};
  DescribePoll(address_word, &cmd);
  FrameText f{};
  f.n = codec::encode::BuildFrame(&cmd, f.chars);
  return f;
}

// Whether f is exactly the characters of text.
constexpr bool Spells(const FrameText& f, const char* text) {
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if (i == f.n || f.chars[i] != static_cast<unsigned char>(text[i])) return false;
  }
  return i == f.n;
}

// The poll for the address word 0x2001: SOI, VER 0x20, ADR 0x01, CID1 0x00,
// CID2 0x02, LENGTH 0x8008 (LCHKSUM 8, LENID 8), INFO 00000000, CHKSUM 0xFC2B
// over the 20 characters from VER to INFO, EOI.
constexpr FrameText kPoll2001 = PollFrame(0x2001);
static_assert(Spells(kPoll2001, "~20010002800800000000FC2B\r"), "the poll for the address word 0x2001");

}  // namespace

int CMDSend(const codec::CommandRecord* cmd, int /*device_no*/, IoRecord* io) {
  // Refused before anything is written; then the frame is laid out in
  // send_buf itself, which holds the longest frame four times over.
  static_assert(port::send_buf.size >= codec::kMaxFrameChars, "send_buf holds any frame");
  if (cmd->info_len > codec::kMaxInfoBytes) return 0;
  ClearSendBuf(io);
  const std::size_t chars = codec::BuildFrame(cmd, At(io, port::send_buf));
  Set(io, port::send_len, static_cast<std::uint32_t>(chars));
  return 1;
}

}  // namespace driver

extern "C" int CMDSend_0225(int request_kind, DeviceRecord* dev, IoRecord* io) {
  using namespace driver;
  if (request_kind == kRequestNone) return REQUEST_NONE;

  // The command rotation has a single entry: the counter alternates 1, 0.
  // Unsigned arithmetic, so a host value of INT32_MAX wraps instead of
  // overflowing.
  auto step = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(dev, device::command_step)) + 1u);
  Set(dev, device::wait_count, std::uint8_t{0});
  const auto address_word = static_cast<std::uint16_t>(Get(dev, device::address) & 0xFFFF);
  ClearRecvBuf(io);
  if (step != 1) step = 0;
  Set(dev, device::command_step, step);
  Set(dev, device::command_type, POLL_TYPE);

  codec::CommandRecord cmd;
  DescribePoll(address_word, &cmd);
  CMDSend(&cmd, Get(dev, device::device_no), io);
  return REQUEST_SENT;
}

extern "C" int DataAnalyse_0225(DeviceRecord* dev, IoRecord* io, SerialSettings* settings, void* /*extra*/) {
  using namespace driver;

  // The host promises recv_len <= 4096; a larger value would point the
  // checks below outside recv_buf, so it is refused before the buffer is read.
  std::uint32_t n = Get(io, port::recv_len);
  if (n > kRecvCapacity) return REPLY_BAD;

  const std::uint8_t waits = Get(dev, device::wait_count);
  if (waits >= kTimeoutWaits) {
    std::printf("\r\nTIME_OUT-_KP_T640_-%d-%d\r\n", Get(dev, device::device_no), waits);
    Bauset(settings, kRecoveryBaud, kRecoveryDataBits, kRecoveryStopBits, kRecoveryParity);
    return REPLY_TIMEOUT;
  }

  const unsigned char* buf = At(io, port::recv_buf);
  if (n < kMinReplyChars) return REPLY_INCOMPLETE;
  if (buf[0] != codec::kSoi) return REPLY_BAD;
  const bool trailing_byte = buf[n - 2] == codec::kEoi;  // CR and one more byte, such as LF
  if (buf[n - 1] != codec::kEoi && !trailing_byte) return REPLY_INCOMPLETE;
  if (trailing_byte) --n;  // the frame ends at buf[n - 1]

  // Everything between SOI and EOI, the received CHKSUM last, and nothing
  // there but hexadecimal digits. The character checksum adds a NUL as 0 and
  // the fields are read at fixed positions: a break on the line, which a tty
  // delivers as a NUL, would shift every field after it unseen. Both in one
  // pass over the characters (codec::CheckFrameText).
  if (codec::CheckFrameText(buf + 1, static_cast<int>(n - 2)) != 0) {
    std::printf("\r\n TYPE:0x%02x  RCV Data:Useless_Data",
                static_cast<unsigned>(Get(dev, device::command_type)));
    return REPLY_BAD;
  }

  // A frame with a correct checksum shows the line works, whichever poll it
  // answers. The trailing byte is dropped from recv_len only now, so that
  // rejected input leaves every record as it was.
  if (trailing_byte) Set(io, port::recv_len, n);
  Set(dev, device::wait_count, std::uint8_t{0});
  Set(dev, device::link_counter, std::int32_t{0});
  Set(dev, device::link_flag, std::uint8_t{0});

  if (Get(dev, device::command_type) != POLL_TYPE) return REPLY_BAD;
  // A frame belongs to the poll in flight only when it carries the device's
  // own address, whatever its response code: on a bus shared with battery
  // units and rectifiers of the same framing, another device's late answer
  // lands in this device's wait and must not close it. The 16-bit address
  // word against the whole 32-bit address: an address above 0xFFFF never
  // matches.
  if (static_cast<std::int32_t>(codec::Asc4ToHex(buf + kAddressPos)) != Get(dev, device::address)) {
    return REPLY_BAD;
  }
  if (buf[kResponsePos] != '0' || buf[kResponsePos + 1] != '2') return REPLY_OK;  // ours, no reading in it

  // n >= 18 here, so the INFO end (where CHKSUM starts) is at least 13.
  const std::size_t info_end = n - 1 - kChecksumChars;
  static_assert(kMinReplyChars - 1 - kChecksumChars == kInfoPos, "the shortest frame has an empty INFO");
  if (info_end < kStatusPos + 2) return REPLY_OK;  // no status in it: no reading

  const std::uint8_t status = codec::AscToHex(buf + kStatusPos);
  Set(dev, device::value, SENSOR_STATUS, static_cast<double>(status));
  // Without its temperature characters the frame keeps the earlier
  // temperature, as a status of 1 does, and the alarms see that one.
  if (status != kStatusNoReading && info_end >= kTemperaturePos + 4) {
    const auto raw = static_cast<float>(codec::HexToInt(buf + kTemperaturePos));
    // Single precision, then widened: the stored double is exactly the float,
    // also where the FPU divides wider (codec/single.h).
    const float celsius = codec::Single(raw / 100.0f);
    Set(dev, device::value, TEMPERATURE, static_cast<double>(celsius));
  }

  const float t = codec::Single(static_cast<float>(Get(dev, device::value, TEMPERATURE)));
  alarms::Alarm_Value_RST(AlarmFields(dev, UPPER_ALARM_A), t, alarms::LIMIT_UPPER);
  alarms::Alarm_Value_RST(AlarmFields(dev, UPPER_ALARM_B), t, alarms::LIMIT_UPPER);
  alarms::Alarm_Value_RST(AlarmFields(dev, LOWER_ALARM), t, alarms::LIMIT_LOWER);
  return REPLY_OK;
}
