// SPDX-License-Identifier: MIT
// The driver as the acquisition host sees it: the names and types of the
// two entry points, the request kinds and results they take and return, the
// wait count at which the driver declares the timeout, how much of each
// record a host allocates, and the shapes of the poll and of the reading
// reply. The driver takes its constants from here and so do the desk tools,
// which reach the entry points only through dlopen, as the unit does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/frame.h"
#include "driver/host_records.h"

namespace driver {

// ------------------------------------------------------------ entry points

// The names the host resolves after dlopen, and their types.
inline constexpr char kCmdSendSymbol[] = "CMDSend_0225";
inline constexpr char kDataAnalyseSymbol[] = "DataAnalyse_0225";
using CmdSendFn = int (*)(int request_kind, DeviceRecord* dev, IoRecord* io);
using DataAnalyseFn = int (*)(DeviceRecord* dev, IoRecord* io, SerialSettings* settings, void* extra);

// CMDSend_0225's request kinds: 0 the ordinary poll, as a host sends it
// cycle after cycle; 3 asks for nothing to be sent.
inline constexpr int kRequestPoll = 0;
inline constexpr int kRequestNone = 3;

// CMDSend_0225 results.
enum RequestResult : int {
  REQUEST_NONE = 0,  // request kind 3: nothing done, nothing to send
  REQUEST_SENT = 1,  // send_buf holds the frame, send_len its length
};

// DataAnalyse_0225 results.
enum ReplyResult : int {
  REPLY_OK = 1,          // a frame with a correct checksum was accepted
  REPLY_BAD = 2,         // the received bytes were rejected
  REPLY_INCOMPLETE = 3,  // no whole frame yet; call again when more bytes arrive
  REPLY_TIMEOUT = 4,     // the device did not answer in time; settings rewritten
};

// The results by the names a host prints them with; nullptr for any other
// code.
constexpr const char* ReplyResultName(int code) {
  switch (code) {
    case REPLY_OK: return "ok";
    case REPLY_BAD: return "bad";
    case REPLY_INCOMPLETE: return "incomplete";
    case REPLY_TIMEOUT: return "timeout";
    default: return nullptr;
  }
}

// ------------------------------------------------------------ the wait

// The driver's timeout rule, the one every tool follows (in the docs:
// docs/host-contract.md, "The wait"):
//   - CMDSend_0225 sets wait_count to 0: the wait starts with the poll.
//   - The host raises wait_count by one every wait tick that passes without
//     a complete reply, and calls DataAnalyse_0225 again. wait_count is one
//     byte: a host stops raising it at 0xFF.
//   - DataAnalyse_0225 declares the timeout once wait_count has reached
//     kTimeoutWaits: at the kTimeoutWaits-th tick after the poll.
//   - Every frame with a correct checksum sets wait_count back to 0, another
//     device's too (the link reset: the line works), so the timeout comes
//     at the kTimeoutWaits-th tick after that frame.
// How long a tick lasts is the host's choice (the unit's, as the tools take
// it: tools/common/wait.h).
inline constexpr std::uint8_t kTimeoutWaits = 6;
inline constexpr std::uint8_t kMaxWaitCount = 0xFF;

// recv_buf holds at most this many bytes (the host's promise).
inline constexpr std::uint32_t kRecvCapacity = port::recv_buf.size;

// ------------------------------------------------------------ the records

// How much of each record a host allocates: the driver's fields end there.
inline constexpr std::size_t kDeviceRecordBytes =
    device::PointConfigTable::base + device::PointConfigTable::stride * (SENSOR_STATUS + 1);
inline constexpr std::size_t kIoRecordBytes = port::recv_len.offset + sizeof(std::uint32_t);
inline constexpr std::size_t kSerialSettingsBytes = serial::apply.offset + sizeof(std::uint8_t);
static_assert(kIoRecordBytes == 9232 && kSerialSettingsBytes == 8, "the host's record sizes");

// The host's parity codes in SerialSettings.
inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint8_t kParityOdd = 1;
inline constexpr std::uint8_t kParityEven = 2;

// ------------------------------------------------------------ the poll

// CID1 0x00, CID2 0x02, four zero INFO bytes: 26 characters,
// ~20010002800800000000FC2B\r for the address word 0x2001.
inline constexpr std::uint8_t kPollCid1 = 0x00;
inline constexpr std::uint8_t kPollCid2 = 0x02;
// command_type while the poll is open: DataAnalyse_0225 judges a reply only
// then.
inline constexpr std::int32_t POLL_TYPE = 0x52;
inline constexpr std::uint32_t kPollInfoLen = 4;
inline constexpr std::size_t kPollChars = 26;
static_assert(codec::FrameChars(kPollInfoLen) == kPollChars, "the poll is 26 characters");

// ------------------------------------------------------------ the reading

// The reading reply, by character position:
//
//   ~20010002600A0000000992FBB0\r
//    0   4 6 8   12  16  20  24
//
//   1-4   address word, must equal address
//   5-6   CID1, not examined
//   7-8   response code: "02" marks a reading
//   9-12  LENGTH, not examined (nor compared with the INFO length)
//   13-14 status byte
//   15-18 two bytes not examined
//   19-22 temperature, unsigned, hundredths of a degree Celsius
//   then CHKSUM (4) and EOI
//
// INFO runs from position 13 up to the CHKSUM: status is INFO byte 0, the
// temperature INFO bytes 3 and 4, high byte first.
inline constexpr std::size_t kAddressPos = 1;
inline constexpr std::size_t kResponsePos = 7;
inline constexpr std::size_t kStatusPos = 13;
inline constexpr std::size_t kTemperaturePos = 19;
inline constexpr std::size_t kInfoPos = 13;
using codec::kChecksumChars;
inline constexpr std::uint8_t kReadingCid1 = 0x00;
inline constexpr std::uint8_t kReadingCode = 0x02;  // the response code, as the characters "02"
inline constexpr std::uint32_t kReadingInfoLen = 5;
inline constexpr std::size_t kReadingChars = 28;
inline constexpr std::size_t kStatusInfoByte = 0;
inline constexpr std::size_t kTemperatureInfoByte = 3;
static_assert(codec::FrameChars(kReadingInfoLen) == kReadingChars, "the reading is 28 characters");
static_assert(kStatusPos == kInfoPos + 2 * kStatusInfoByte &&
                  kTemperaturePos == kInfoPos + 2 * kTemperatureInfoByte,
              "the status and the temperature by their INFO bytes");
static_assert(kTemperaturePos + 4 + kChecksumChars + 1 == kReadingChars,
              "the temperature ends the reading's INFO");

// A status of 1 carries no valid temperature.
inline constexpr std::uint8_t kStatusNoReading = 1;

}  // namespace driver
