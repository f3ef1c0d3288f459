// SPDX-License-Identifier: MIT
#include "tools/common/frame_view.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec/checksum.h"
#include "codec/frame.h"
#include "codec/hex.h"
#include "codec/single.h"
#include "driver/host_interface.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace tools {
namespace {

// Between SOI and EOI: VER ADR CID1 CID2 LENGTH, INFO, CHKSUM.
using codec::kChecksumChars;
using codec::kHeaderChars;
using codec::kMinFrameChars;

// Takes frames apart, judges them as replies and builds new ones. ViewFrame gathers the problems
// of a frame for display, while JudgeReply stops at the first rule that settles the driver's
// answer and asks ViewFrame only to word a checksum failure. DriverVerdict then sets that
// judgement against what a loaded driver did, and VerdictText puts the outcome in one line. On the
// building side, ReadingFrame and PollFrame both go through EncodeFrame, and ViewFrame builds a
// poll itself to recognise one. No state is kept between calls.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The width is fixed at four digits, which callers rely on when they take substr(3) to show a
// single 4-bit group: 6 gives "0006", then "6".
std::string Hex16(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
  return b;
}

}  // namespace

// LENID has 12 bits, so a count above 4095 loses its upper bits: 4096 gives the word for 0.
std::uint16_t LengthWord(std::size_t info_chars) {
  return codec::LengthWord(static_cast<unsigned>(info_chars) & 0xFFFu);
}

// Problems are added as they are found, so one frame can have several. The early returns leave
// fields false, and then the decoded members keep their defaults and must not be read.
FrameView ViewFrame(const std::string& text, bool requires_eoi) {
  FrameView v;
  v.text = text;
  const std::size_t n = text.size();
  v.has_soi = n > 0 && static_cast<unsigned char>(text[0]) == codec::kSoi;
  const bool cr_last = n > 0 && static_cast<unsigned char>(text[n - 1]) == codec::kEoi;
  // As the driver: a CR before the last byte ends the frame, whatever that
  // byte is (LF, or a second CR).
  v.trailing_byte = n > 1 && static_cast<unsigned char>(text[n - 2]) == codec::kEoi;
  v.has_eoi = cr_last || v.trailing_byte;
  if (n > kMaxReceivedChars) {
    v.problems.push_back(std::to_string(n) + " characters, longer than the " +
                         std::to_string(kMaxReceivedChars) + " of the driver's recv_buf");
    return v;
  }
  // The driver's order: too short, then the start character, then the end.
  if (n < kMinFrameChars) {
    // No return here: a short frame still gets its start, end and digit checks, so the caller sees
    // all that is wrong with it.
    v.incomplete = true;
    v.problems.push_back("incomplete: " + std::to_string(n) + " characters, the driver waits for at least " +
                         std::to_string(kMinFrameChars));
  }
  if (!v.has_soi) v.problems.push_back("no start character ~ in front");
  if (!v.has_eoi) {
    v.incomplete = true;
    v.problems.push_back("incomplete: no end character CR, the driver waits for more");
  } else if (v.trailing_byte && requires_eoi) {
    v.problems.push_back("a byte after the end character CR");
  }
  const std::size_t from = v.has_soi ? 1 : 0;
  // The trailing byte is tested first because with CR CR both flags are set and two characters
  // must go, not one.
  const std::size_t to = n - (v.trailing_byte ? 2 : cr_last ? 1 : 0);
  const std::string body = to > from ? text.substr(from, to - from) : std::string();

  bool hex = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(body[i]))) {
      hex = false;
      // The position counts from the start of the whole text, so the first character after SOI is
      // character 1. Only the first bad character is reported.
      v.problems.push_back("character " + std::to_string(from + i) + " is not a hexadecimal digit: '" +
                           Escape(body.substr(i, 1)) + "'");
      break;
    }
  }
  if (body.size() < kHeaderChars + kChecksumChars) {
    v.problems.push_back(std::to_string(body.size()) + " characters between SOI and EOI, at least " +
                         std::to_string(kHeaderChars + kChecksumChars) + " needed");
    return v;
  }
  // The decoding below needs hexadecimal digits throughout. The length check comes before this
  // return, so a body both short and not hexadecimal has both problems listed.
  if (!hex) return v;

  const unsigned char* p = Bytes(body);
  v.fields = true;
  v.address_word = codec::Asc4ToHex(p);
  v.cid1 = codec::AscToHex(p + 4);
  v.cid2 = codec::AscToHex(p + 6);
  v.length = codec::Asc4ToHex(p + 8);
  const std::size_t info_chars = body.size() - kHeaderChars - kChecksumChars;
  // Two characters make a byte. With an odd count the last character is left out: 5 characters
  // give the pairs at 0 and 2, and the problem below tells of the fifth.
  for (std::size_t i = 0; i + 1 < info_chars; i += 2) v.info.push_back(codec::AscToHex(p + kHeaderChars + i));
  if (info_chars % 2 != 0)
    v.problems.push_back("an odd number of INFO characters: " + std::to_string(info_chars));
  v.expected_length = LengthWord(info_chars);
  const unsigned lenid = v.length & 0xFFFu;
  const unsigned lchksum = v.length >> 12;
  // LCHKSUM is judged only when LENID matches the INFO characters; otherwise expected_length
  // belongs to another count and its check digit would say nothing about this one.
  if (lenid != info_chars) {
    v.problems.push_back("LENGTH " + Hex16(v.length) + ": LENID " + std::to_string(lenid) +
                         ", but INFO has " + std::to_string(info_chars) + " characters");
  } else if (v.length != v.expected_length) {
    v.problems.push_back("LENGTH " + Hex16(v.length) + ": LCHKSUM " + Hex16(lchksum).substr(3) +
                         ", expected " + Hex16(v.expected_length >> 12).substr(3) + " for LENID " +
                         std::to_string(lenid));
  }

  // The expected CHKSUM over the characters as received, whatever their
  // case, in upper case.
  const std::size_t summed = body.size() - kChecksumChars;
  v.expected_checksum = Hex16(codec::FrameChecksum(p, summed));
  v.checksum = body.substr(summed);
  bool upper = false, lower = false;
  for (char ch : v.checksum) {
    upper = upper || std::isupper(static_cast<unsigned char>(ch));
    lower = lower || std::islower(static_cast<unsigned char>(ch));
  }
  v.mixed_case = upper && lower;
  // Summed over the body with its CHKSUM included, where zero means a match. This result decides;
  // expected_checksum serves the message and the test for mixed case.
  v.checksum_ok = codec::CheckSum(p, static_cast<int>(body.size())) == 0;
  if (!v.checksum_ok) {
    std::string folded = v.checksum;
    for (char& ch : folded) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string why = "CHKSUM " + v.checksum + ", expected " + v.expected_checksum;
    // Mixed case is named as the cause only when the digits are otherwise right: FbB0 against FBB0
    // gets the longer text, FbB1 does not.
    if (v.mixed_case && folded == v.expected_checksum) {
      why +=
          ": the right digits, but upper and lower case mixed; the driver accepts a checksum in upper or in "
          "lower case, not in both";
    }
    v.problems.push_back(why);
  }
  // The frame is compared with a poll built for its own address word. The length test comes first,
  // so a poll is built only for a frame of the right size.
  v.poll = n == driver::kPollChars && text == PollFrame(v.address_word);
  return v;
}

// The order of the checks is part of the result, since a frame that breaks several rules gets the
// answer of the first. The two lambdas set kind and result together so that they cannot disagree.
ReplyVerdict JudgeReply(const std::string& bytes, const std::optional<std::uint16_t>& polled) {
  ReplyVerdict v;
  auto rejected = [&v](const std::string& why) {
    v.kind = ReplyVerdict::kRejected;
    v.result = driver::REPLY_BAD;
    v.why = why;
    return v;
  };
  auto incomplete = [&v](const std::string& why) {
    v.kind = ReplyVerdict::kIncomplete;
    v.result = driver::REPLY_INCOMPLETE;
    v.why = why;
    return v;
  };
  std::size_t n = bytes.size();
  if (n > kMaxReceivedChars) {
    return rejected(std::to_string(n) + " characters, longer than the " + std::to_string(kMaxReceivedChars) +
                    " of the driver's recv_buf");
  }
  if (n < kMinFrameChars) {
    return incomplete(std::to_string(n) + " characters, the driver waits for at least " +
                      std::to_string(kMinFrameChars));
  }
  const unsigned char* p = Bytes(bytes);
  if (p[0] != codec::kSoi) return rejected("no start character ~ in front");
  // CR last, or CR and one more byte (CR LF, CR CR): that byte is dropped.
  const bool trailing_byte = p[n - 2] == codec::kEoi;
  if (p[n - 1] != codec::kEoi && !trailing_byte) {
    return incomplete("no end character CR, the driver waits for more");
  }
  // From here n counts up to and including the CR, as if the extra byte had never come; the body
  // length and the end of INFO below depend on it.
  if (trailing_byte) --n;
  const std::size_t body = n - 2;
  for (std::size_t i = 0; i < body; ++i) {
    if (!codec::IsHexDigit(p[1 + i])) {
      return rejected("character " + std::to_string(1 + i) + " is not a hexadecimal digit: '" +
                      Escape(bytes.substr(1 + i, 1)) + "'");
    }
  }
  if (codec::CheckSum(p + 1, static_cast<int>(body)) != 0) {
    // The verdict is already settled; this second pass only finds the wording. The search relies
    // on ViewFrame's checksum problem beginning with CHKSUM, and a plain text stands in if there
    // is none.
    const FrameView f = ViewFrame(bytes.substr(0, n), false);
    for (const std::string& problem : f.problems) {
      if (problem.rfind("CHKSUM", 0) == 0) return rejected(problem);
    }
    return rejected("CHKSUM mismatch");
  }
  const std::uint16_t address_word = codec::Asc4ToHex(p + driver::kAddressPos);
  // Checked after the checksum, so a damaged address word is told as a checksum failure and not as
  // another device's frame.
  if (polled && address_word != *polled) {
    char b[160];
    std::snprintf(
        b, sizeof b,
        "another device's frame: address word 0x%04X, the poll is for 0x%04X; the driver rejects it "
        "(2), whatever its response code, and the host waits on",
        static_cast<unsigned>(address_word), static_cast<unsigned>(*polled));
    return rejected(b);
  }
  v.kind = ReplyVerdict::kAccepted;
  v.result = driver::REPLY_OK;
  const unsigned char r0 = p[driver::kResponsePos], r1 = p[driver::kResponsePos + 1];
  // A frame with another response code is still accepted, with REPLY_OK, but nothing is stored
  // from it.
  if (r0 != '0' || r1 != '2') {
    v.why = std::string("response code ") + static_cast<char>(r0) + static_cast<char>(r1);
    return v;
  }
  // INFO runs from its fixed start to the CHKSUM; a field is read only
  // from characters inside it.
  const std::size_t info_end = n - 1 - driver::kChecksumChars;
  // info_end is the index of the first CHKSUM character. A 28-character frame with 10 INFO
  // characters gives 28 - 1 - 4 = 23, just past INFO at 13 to 22.
  if (info_end < driver::kStatusPos + 2) {
    v.why = "no status byte in INFO";
    return v;
  }
  v.kind = ReplyVerdict::kReading;
  v.has_status = true;
  v.status = codec::AscToHex(p + driver::kStatusPos);
  if (v.status == driver::kStatusNoReading) {
    v.why = "status 1 stored (no reading), the temperature keeps its value";
  } else if (info_end < driver::kTemperaturePos + 4) {
    v.why = "status " + std::to_string(v.status) +
            " stored, no temperature in INFO: the temperature keeps its value";
  } else {
    v.has_temperature = true;
    v.raw = codec::Asc4ToHex(p + driver::kTemperaturePos);
    // Divided as float, since Agrees compares the result exactly with the driver's value: raw
    // 0x0992 is 2450 and gives 24.5.
    v.celsius = codec::Single(static_cast<float>(v.raw) / 100.0f);
  }
  return v;
}

bool Agrees(const ReplyVerdict& rules, const DriverAnswer& d) {
  if (d.result != rules.result) return false;
  // NaN marks a value not stored, so the two sides differ when isnan and has_status are equal. The
  // exact comparisons that follow work because the rules' values are widened to double without
  // loss.
  if (std::isnan(d.status) == rules.has_status) return false;
  if (rules.has_status && d.status != static_cast<double>(rules.status)) return false;
  if (std::isnan(d.temperature) == rules.has_temperature) return false;
  return !rules.has_temperature || d.temperature == static_cast<double>(rules.celsius);
}

ReplyVerdict DriverVerdict(const ReplyVerdict& rules, const DriverAnswer& d) {
  if (Agrees(rules, d)) return rules;
  ReplyVerdict v;
  v.explained = false;
  v.result = d.result;
  v.has_status = !std::isnan(d.status);
  v.has_temperature = !std::isnan(d.temperature);
  v.celsius = static_cast<float>(d.temperature);
  switch (d.result) {
    // An accepted frame counts as a reading only if a status was stored. A timeout or an unknown
    // result number falls to the default and is shown as rejected.
    case driver::REPLY_OK: v.kind = v.has_status ? ReplyVerdict::kReading : ReplyVerdict::kAccepted; break;
    case driver::REPLY_INCOMPLETE: v.kind = ReplyVerdict::kIncomplete; break;
    default: v.kind = ReplyVerdict::kRejected; break;
  }
  const char* name = driver::ReplyResultName(d.result);
  v.why =
      "the driver answers " + std::to_string(d.result) + " (" + (name != nullptr ? name : "unknown") + ")";
  if (v.has_status) v.why += ", stores status " + ShortestNumber(d.status);
  if (v.has_temperature) v.why += ", temperature " + ShortestNumber(d.temperature);
  // The rules' own verdict is quoted in full, so the reader sees both sides of the disagreement in
  // one line.
  v.why += "; the reply path's rules give " + std::to_string(rules.result) + ": " + VerdictText(rules);
  return v;
}

std::string VerdictText(const ReplyVerdict& v) {
  if (!v.explained) {
    switch (v.kind) {
      case ReplyVerdict::kReading:
      case ReplyVerdict::kAccepted: return "accepted, unexplained: " + v.why;
      case ReplyVerdict::kRejected: return "rejected, unexplained: " + v.why;
      case ReplyVerdict::kIncomplete: return "incomplete, unexplained: " + v.why;
    }
  }
  switch (v.kind) {
    case ReplyVerdict::kReading:
      // A status can be stored without a temperature; such a reading is worded as accepted without
      // one, and why gives the reason.
      if (v.has_temperature) {
        return "accepted with a reading: status " + std::to_string(v.status) + ", temperature " +
               ShortestFloat(v.celsius);
      }
      return "accepted without a reading: " + v.why;
    case ReplyVerdict::kAccepted: return "accepted without a reading: " + v.why;
    case ReplyVerdict::kRejected: return "rejected: " + v.why;
    case ReplyVerdict::kIncomplete: return "incomplete: " + v.why;
  }
  return {};
}

std::vector<std::string> FramingRemarks(const FrameView& v) {
  std::vector<std::string> remarks;
  if (!v.fields) return remarks;
  for (const std::string& problem : v.problems) {
    // Remarks are picked by how ViewFrame's messages begin. Rewording those messages without
    // changing these prefixes would drop the remarks silently.
    if (problem.rfind("LENGTH", 0) == 0 || problem.rfind("an odd number of INFO", 0) == 0) {
      remarks.push_back(problem);
    }
  }
  return remarks;
}

std::string EncodeFrame(std::uint16_t address_word, std::uint8_t cid1, std::uint8_t cid2,
                        const std::vector<std::uint8_t>& info) {
  // Checked before the copy, because cmd.info and the output buffer have fixed sizes. Callers must
  // take an empty string as failure.
  if (info.size() > codec::kMaxInfoBytes) return {};
  codec::CommandRecord cmd{};
  cmd.address_word = address_word;
  cmd.cid1 = cid1;
  cmd.cid2 = cid2;
  cmd.info_len = static_cast<std::uint32_t>(info.size());
  for (std::size_t i = 0; i < info.size(); ++i) cmd.info[i] = info[i];
  unsigned char out[codec::kMaxFrameChars];
  const std::size_t n = codec::BuildFrame(&cmd, out);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string ReadingFrame(std::uint16_t address_word, std::uint8_t status, std::uint16_t centi) {
  std::vector<std::uint8_t> info(driver::kReadingInfoLen, 0);
  info[driver::kStatusInfoByte] = status;
  // High byte first: 18.74 degrees is centi 1874, 0x0752, sent as 0x07 and then 0x52.
  info[driver::kTemperatureInfoByte] = static_cast<std::uint8_t>(centi >> 8);
  info[driver::kTemperatureInfoByte + 1] = static_cast<std::uint8_t>(centi & 0xFF);
  return EncodeFrame(address_word, driver::kReadingCid1, driver::kReadingCode, info);
}

std::string PollFrame(std::uint16_t address_word) {
  return EncodeFrame(address_word, driver::kPollCid1, driver::kPollCid2,
                     std::vector<std::uint8_t>(driver::kPollInfoLen, 0));
}

long PollAddress(const std::string& frame) {
  const FrameView v = ViewFrame(frame, false);
  // The result is long so that -1 stays apart from every 16-bit address word, 0xFFFF included.
  return v.poll ? static_cast<long>(v.address_word) : -1;
}

}  // namespace tools
