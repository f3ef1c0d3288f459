// SPDX-License-Identifier: MIT
// A received or hand-written frame taken apart field by field, with every
// check of the frame format: start and end characters, hexadecimal digits,
// LENGTH with its 4-bit check against the INFO characters, CHKSUM.
//
//   ~20010002600A0000000992FBB0\r
//    VER 20, ADR 01, CID1 00, CID2/RTN 02, LENGTH 600A (LCHKSUM 6, LENID 10),
//    INFO 00 00 00 09 92, CHKSUM FBB0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/host_interface.h"

namespace tools {

// The longest input a reply can be: the driver's recv_buf. Frames the
// driver sends are at most 255 characters; frames received on the same
// framing, from other devices on the bus too, may be as long as this.
inline constexpr std::size_t kMaxReceivedChars = driver::kRecvCapacity;

struct FrameView {
  std::string text;  // the frame as given
  bool has_soi = false;
  bool has_eoi = false;        // ends in CR, or in CR and one more byte
  bool trailing_byte = false;  // CR and one more byte (CR LF): the driver accepts it and drops the byte
  // The driver would wait for more: fewer than 18 characters, or no CR at
  // the end nor before a last byte. The problems say why.
  bool incomplete = false;
  bool mixed_case = false;  // CHKSUM has upper- and lower-case letters
  bool fields = false;      // long enough and hexadecimal: the fields below are set
  std::uint16_t address_word = 0;
  std::uint8_t cid1 = 0;
  std::uint8_t cid2 = 0;              // CID2 in a request, RTN in a reply
  std::uint16_t length = 0;           // LENGTH as received
  std::uint16_t expected_length = 0;  // LENGTH for the INFO characters present
  std::vector<std::uint8_t> info;
  std::string checksum;               // the four received CHKSUM characters
  std::string expected_checksum;      // over the received characters, upper case
  bool checksum_ok = false;           // as the driver judges: upper or lower case, not mixed
  std::vector<std::string> problems;  // one line for each failed check
  // The poll CMDSend_0225 sends for address_word, byte for byte: the codec's
  // frame of CID1 kPollCid1, CID2 kPollCid2 and kPollInfoLen zero INFO bytes,
  // in upper case, CR last and nothing after it. Every tool that asks
  // whether a frame is the poll asks this.
  bool poll = false;

  bool sound() const { return problems.empty(); }
};

// Takes text apart and judges it as the driver's reply path does: a missing
// end character makes it incomplete, CR and one more byte is accepted.
// requires_eoi: only a frame ending in CR itself is sound (a request, as
// a device reads it up to its CR).
FrameView ViewFrame(const std::string& text, bool requires_eoi);

// What DataAnalyse_0225 answers to a frame as the whole of recv_buf, and
// what it stores, worked out here from the reply path's rules in their
// order: more than recv_buf holds (2), fewer than 18 characters (3), no SOI
// first (2), no CR last nor before a last byte (3), a character between SOI
// and EOI that is not a hexadecimal digit or a wrong CHKSUM (2), another
// address than the poll's (2), then accepted (1): response code 02 with a
// status in INFO stores the status, and the temperature too when INFO holds
// it and the status is not 1. LENGTH, LCHKSUM and CID1 are not looked at.
// Without polled the frame is judged as the answer to a poll of its own
// address word.
struct ReplyVerdict {
  enum Kind { kReading, kAccepted, kRejected, kIncomplete };
  Kind kind = kIncomplete;
  int result = 3;           // the driver's answer: 1, 2 or 3
  bool has_status = false;  // a status stored (kReading)
  std::uint8_t status = 0;
  bool has_temperature = false;  // a temperature stored too
  float celsius = 0.0f;          // as the driver stores it, before widening
  unsigned raw = 0;              // the temperature in hundredths as received
  std::string why;               // which check, or why no reading; empty for a reading
  // The rules above give the driver's answer, status and temperature
  // (DriverVerdict); false: the fields are the driver's and why says what
  // the rules give instead.
  bool explained = true;
};
ReplyVerdict JudgeReply(const std::string& bytes, const std::optional<std::uint16_t>& polled);

// What a loaded driver answered to a frame as the whole of recv_buf, right
// after its poll, and what it stored: NaN where it stored nothing.
struct DriverAnswer {
  int result = 3;
  double status = 0;
  double temperature = 0;
};

// The rules' verdict gives the driver's answer: the same result, a status
// stored exactly when the rules store one and equal to it, a temperature
// likewise.
bool Agrees(const ReplyVerdict& rules, const DriverAnswer& d);

// The verdict is the driver's: the rules' explanation (which check, which
// field) where they agree with its answer; otherwise the driver's answer
// and what it stored, not explained, with what the rules give in why.
ReplyVerdict DriverVerdict(const ReplyVerdict& rules, const DriverAnswer& d);

// The verdict in words, one line: "accepted with a reading: status 0,
// temperature 24.5", "accepted without a reading: response code 42",
// "rejected: CHKSUM FBB1, expected FBB0", "incomplete: ...".
std::string VerdictText(const ReplyVerdict& v);

// What the framing asks of a received frame and the driver does not check:
// LENGTH against the INFO characters, its LCHKSUM, an even count of INFO
// characters. One line each; none for a frame without its fields.
std::vector<std::string> FramingRemarks(const FrameView& v);

// LENGTH for a number of INFO characters, up to 4095 (codec::LengthWord):
// LENID, and LCHKSUM over its three 4-bit groups. Any frame received, where
// the codec's builder covers the frames the driver sends.
std::uint16_t LengthWord(std::size_t info_chars);

// The reading frame of a device: CID1 0x00, response code 0x02, INFO status,
// 0x00, 0x00, temperature in hundredths of a degree, high byte first.
std::string ReadingFrame(std::uint16_t address_word, std::uint8_t status, std::uint16_t centi);

// Any frame, as the codec assembles it; empty when INFO is too long.
std::string EncodeFrame(std::uint16_t address_word, std::uint8_t cid1, std::uint8_t cid2,
                        const std::vector<std::uint8_t>& info);

// The poll request: CID1 0x00, CID2 0x02, four zero INFO bytes.
std::string PollFrame(std::uint16_t address_word);

// The address word of a frame that is the poll (FrameView::poll); -1 for
// any other frame.
long PollAddress(const std::string& frame);

}  // namespace tools
