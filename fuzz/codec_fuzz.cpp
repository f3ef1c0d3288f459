// SPDX-License-Identifier: MIT
// Fuzz target: round trips through the frame codec and the value text
// conversions.
//
// Input: any bytes; the seed corpus holds frames as they travel on the line,
// "~20010002800800000000FC2B\r" and the like. The input is read as:
//
// - a frame description for BuildFrame: when it starts with '~', the fields
//   of the frame text (address word at 1-4, CID1 at 5-6, CID2 at 7-8,
//   LENGTH at 9-12, INFO from 13 on, pairs of characters, a character that
//   is no hexadecimal digit counting as 0); otherwise raw bytes (address
//   word high byte first, CID1, CID2, the INFO length, which may exceed what
//   a frame holds, then INFO);
// - the characters CheckSum judges, as they stand;
// - bytes for Data_Open and Data_Close, nibbles for HexToAsc, characters
//   for AscToHex and Asc4ToHex, and float bit patterns (four bytes, little
//   endian, NaNs included) for D754_IEEE and IEEE_754.
//
// Properties checked on every input (a failure aborts with a message):
// - BuildFrame refuses an INFO length above 118 and writes nothing; any
//   other gives 18 + 2 L characters: SOI, upper-case hexadecimal digits,
//   CR; a checksum that CheckSum accepts over the characters between SOI
//   and EOI and rejects once one of them changes; a LENGTH whose LENID is
//   2 L and whose LCHKSUM balances it; fields that decode back to the
//   command. A frame the codec itself would send comes out unchanged.
//   driver::CMDSend leaves the same frame in send_buf, the rest zero.
// - CheckSum agrees with the checksum rule for any characters and length.
// - Data_Close undoes Data_Open; HexToAsc gives the character of each
//   nibble, and AscToHex, Asc4ToHex and NibbleOf read it back in either
//   case; AscToHex takes a character that is no hexadecimal digit as 0.
// - IEEE_754 of the text of D754_IEEE's bytes gives back every bit of the
//   float; IEEE_INT_COMPAGE agrees, and gives 0 for text with a blank.
#include <cstdint>
#include <cstring>

#include "codec/frame.h"
#include "codec/hex.h"
#include "codec/value_text.h"
#include "driver/temperature.h"
#include "frame_oracle.h"
#include "host_fixture.h"
#include "property.h"

namespace {

using fuzz::Check;

constexpr std::size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

// Whether all n bytes are b. memcmp of the area against itself one byte on:
// a byte loop here would cost more, in traced comparisons, than the codec.
bool AllAre(const unsigned char* p, std::size_t n, unsigned char b) {
  return n == 0 || (p[0] == b && std::memcmp(p, p + 1, n - 1) == 0);
}

unsigned LenientNibble(unsigned char c) { return oracle::IsHexDigit(c) ? oracle::HexValue(c) : 0; }

// The byte written by two characters, a non-digit counting as 0.
std::uint8_t LenientByte(const std::uint8_t* data, std::size_t size, std::size_t at) {
  const unsigned hi = at < size ? LenientNibble(data[at]) : 0;
  const unsigned lo = at + 1 < size ? LenientNibble(data[at + 1]) : 0;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

codec::CommandRecord Describe(const std::uint8_t* data, std::size_t size, bool* as_text) {
  codec::CommandRecord cmd{};
  *as_text = size > 0 && data[0] == oracle::kSoi;
  if (*as_text) {
    cmd.address_word =
        static_cast<std::uint16_t>(LenientByte(data, size, 1) << 8 | LenientByte(data, size, 3));
    cmd.cid1 = LenientByte(data, size, 5);
    cmd.cid2 = LenientByte(data, size, 7);
    const unsigned lenid = (unsigned{LenientByte(data, size, 9)} << 8 | LenientByte(data, size, 11)) & 0xFFFu;
    // INFO as far as the text holds pairs of characters before the last five
    // (CHKSUM and EOI), at most what LENID announces.
    const std::size_t pairs = size > 13 + 5 ? (size - 13 - 5) / 2 : 0;
    std::size_t l = lenid / 2;
    if (l > pairs) l = pairs;
    if (l > codec::kMaxInfoBytes) l = codec::kMaxInfoBytes;
    cmd.info_len = static_cast<std::uint32_t>(l);
    for (std::size_t i = 0; i < l; ++i) cmd.info[i] = LenientByte(data, size, 13 + 2 * i);
  } else {
    auto at = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
    cmd.address_word = static_cast<std::uint16_t>(at(0) << 8 | at(1));
    cmd.cid1 = at(2);
    cmd.cid2 = at(3);
    cmd.info_len = at(4);
    for (std::size_t i = 0; i < codec::kMaxInfoBytes; ++i) cmd.info[i] = at(5 + i);
  }
  return cmd;
}

unsigned DecodeWord(const unsigned char* p) {
  unsigned w = 0;
  for (int j = 0; j < 4; ++j) w = w * 16 + oracle::HexValue(p[j]);
  return w;
}

// LENGTH for L INFO bytes: LENID = 2 L in the low 12 bits, and LCHKSUM in
// the high 4 such that all four nibbles sum to 0 modulo 16.
bool LengthHolds(unsigned length, std::size_t l) {
  return (length & 0xFFFu) == 2 * l &&
         ((length >> 12) + ((length >> 8) & 0xFu) + ((length >> 4) & 0xFu) + (length & 0xFu)) % 16 == 0;
}

void CheckBuildFrame(const std::uint8_t* data, std::size_t size) {
  bool as_text = false;
  const codec::CommandRecord cmd = Describe(data, size, &as_text);

  unsigned char out[kGuard + codec::kMaxFrameChars + kGuard];
  std::memset(out, kGuardByte, sizeof out);
  unsigned char* frame = out + kGuard;
  const std::size_t n = codec::BuildFrame(&cmd, frame);
  if (cmd.info_len > codec::kMaxInfoBytes) {
    Check(n == 0, "an INFO longer than 118 bytes is refused", static_cast<long long>(cmd.info_len));
    Check(AllAre(out, sizeof out, kGuardByte), "a refused frame writes nothing");
    return;
  }
  const std::size_t l = cmd.info_len;
  Check(n == 18 + 2 * l, "a frame has 18 + 2 L characters", static_cast<long long>(n));
  Check(AllAre(out, kGuard, kGuardByte) && AllAre(frame + n, codec::kMaxFrameChars - n + kGuard, kGuardByte),
        "the frame stays inside its characters");
  Check(frame[0] == oracle::kSoi && frame[n - 1] == oracle::kEoi, "SOI first, EOI last");
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const unsigned char c = frame[i];
    Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "upper-case hexadecimal digits between",
          static_cast<long long>(i));
  }

  // The checksum holds over the inner characters, by the codec's check and
  // by the rule, and stops holding when any one character changes.
  unsigned char* inner = frame + 1;
  const int inner_n = static_cast<int>(n - 2);
  Check(codec::CheckSum(inner, inner_n) == 0, "CheckSum accepts a built frame");
  Check(oracle::ChecksumHolds(inner, n - 2), "a built frame's CHKSUM follows the rule");
  const std::size_t victim = size > 0 ? data[size - 1] % (n - 2) : 0;
  const unsigned char saved = inner[victim];
  inner[victim] = saved == '0' ? '1' : '0';
  Check(codec::CheckSum(inner, inner_n) == 1, "one changed character breaks the checksum",
        static_cast<long long>(victim));
  inner[victim] = saved;

  // The fields decode back to the command.
  Check(DecodeWord(frame + 1) == cmd.address_word, "the address word decodes back");
  Check(oracle::HexValue(frame[5]) * 16 + oracle::HexValue(frame[6]) == cmd.cid1, "CID1 decodes back");
  Check(oracle::HexValue(frame[7]) * 16 + oracle::HexValue(frame[8]) == cmd.cid2, "CID2 decodes back");
  const unsigned length = DecodeWord(frame + 9);
  Check(LengthHolds(length, l), "LENID is 2 L and LCHKSUM balances it", static_cast<long long>(length));
  for (std::size_t i = 0; i < l; ++i) {
    Check(oracle::HexValue(frame[13 + 2 * i]) * 16 + oracle::HexValue(frame[14 + 2 * i]) == cmd.info[i],
          "INFO decodes back", static_cast<long long>(i));
  }
  // A frame as the codec sends it (upper-case digits, the LENGTH of its
  // INFO, a correct CHKSUM) is rebuilt character for character.
  if (as_text && size == n && data[n - 1] == oracle::kEoi && oracle::ChecksumHolds(data + 1, n - 2)) {
    bool sendable = true;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      sendable = sendable && ((data[i] >= '0' && data[i] <= '9') || (data[i] >= 'A' && data[i] <= 'F'));
    }
    if (sendable && LengthHolds(DecodeWord(data + 9), l)) {
      Check(std::memcmp(frame, data, n) == 0, "a sendable frame is rebuilt unchanged");
    }
  }

  // CMDSend leaves the frame in send_buf and zeros the rest of it.
  static unsigned char io[fixture::kIoRecordSize];
  std::memset(io, kGuardByte, sizeof io);
  Check(driver::CMDSend(&cmd, 0, reinterpret_cast<IoRecord*>(io)) == 1, "CMDSend takes the command");
  std::uint32_t send_len;
  std::memcpy(&send_len, io + fixture::kSendLen, sizeof send_len);
  Check(send_len == n, "send_len is the frame's length", send_len);
  Check(std::memcmp(io + fixture::kSendBuf, frame, n) == 0, "send_buf holds the frame");
  Check(AllAre(io + fixture::kSendBuf + n, fixture::kSendBufSize - n, 0), "the rest of send_buf is 0");
  Check(AllAre(io, fixture::kSendLen, kGuardByte) &&
            AllAre(io + fixture::kSendBuf + fixture::kSendBufSize,
                   sizeof io - fixture::kSendBuf - fixture::kSendBufSize, kGuardByte),
        "CMDSend writes only the send side");
}

void CheckChecksumRule(const std::uint8_t* data, std::size_t size) {
  // As received: everything between SOI and EOI, or the input as it is.
  const std::size_t n = size < 4096 ? size : 4096;
  const int verdict = codec::CheckSum(data, static_cast<int>(n));
  Check(verdict == (oracle::ChecksumHolds(data, n) ? 0 : 1), "CheckSum follows the rule",
        static_cast<long long>(n));
  if (n >= 2 && data[0] == oracle::kSoi) {
    const std::size_t inner = data[n - 1] == oracle::kEoi ? n - 2 : n - 1;
    Check(codec::CheckSum(data + 1, static_cast<int>(inner)) ==
              (oracle::ChecksumHolds(data + 1, inner) ? 0 : 1),
          "CheckSum follows the rule between SOI and EOI");
  }
}

void CheckOpenClose(const std::uint8_t* data, std::size_t size) {
  // Frame counts are 8-bit: up to 127 bytes open into nibbles and close back.
  const std::size_t count = size < 127 ? size : 127;
  unsigned char buf[2 * 255 + kGuard];
  std::memset(buf, kGuardByte, sizeof buf);
  std::memcpy(buf, data, count);
  const std::uint8_t chars = codec::Data_Open(buf, static_cast<std::uint8_t>(count));
  Check(chars == 2 * count, "Data_Open gives 2 * count nibbles", chars);
  for (std::size_t i = 0; i < count; ++i) {
    Check(buf[2 * i] == data[i] >> 4 && buf[2 * i + 1] == (data[i] & 0xFu), "high nibble first",
          static_cast<long long>(i));
  }
  Check(AllAre(buf + 2 * count, sizeof buf - 2 * count, kGuardByte), "Data_Open stays inside 2 * count");

  // The nibbles as characters and back, in pairs.
  unsigned char text[2 * 127 + 1];
  std::memcpy(text, buf, 2 * count);
  text[2 * count] = kGuardByte;
  const auto odd = static_cast<std::uint16_t>(2 * count > 0 ? 2 * count - 1 : 0);
  codec::HexToAsc(text, odd);  // an odd count leaves the last nibble as it is
  for (std::size_t i = 0; i < odd / 2u * 2u; ++i) {
    Check(text[i] == oracle::UpperDigit(buf[i]) && codec::CharOf(buf[i]) == text[i],
          "HexToAsc gives the digit");
    Check(codec::NibbleOf(text[i]) == buf[i] && codec::NibbleOf(oracle::LowerDigit(buf[i])) == buf[i],
          "NibbleOf reads it back in either case");
  }
  if (count > 0) {
    Check(text[odd - 1] == buf[odd - 1], "HexToAsc works in pairs: an odd count leaves the last");
    text[odd - 1] = codec::CharOf(buf[odd - 1]);
    text[odd] = codec::CharOf(buf[odd]);
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char lower[2] = {oracle::LowerDigit(buf[2 * i]), oracle::LowerDigit(buf[2 * i + 1])};
      Check(codec::AscToHex(text + 2 * i) == data[i] && codec::AscToHex(lower) == data[i],
            "AscToHex reads the byte back");
    }
    for (std::size_t i = 0; i + 1 < count; i += 2) {
      const unsigned word = static_cast<unsigned>(data[i]) << 8 | data[i + 1];
      Check(codec::Asc4ToHex(text + 2 * i) == word && codec::HexToInt(text + 2 * i) == static_cast<int>(word),
            "Asc4ToHex reads the word back");
    }
  }
  Check(text[2 * count] == kGuardByte, "HexToAsc stays inside its count");

  const std::uint8_t bytes = codec::Data_Close(buf, chars);
  Check(bytes == count, "Data_Close gives count / 2 bytes", bytes);
  Check(std::memcmp(buf, data, count) == 0, "Data_Close undoes Data_Open");
  Check(AllAre(buf + count, count, 0), "Data_Close zeroes the freed nibbles");
  Check(AllAre(buf + 2 * count, sizeof buf - 2 * count, kGuardByte), "Data_Close stays inside its count");

  // Longer inputs: the count of nibbles is 8-bit and wraps.
  const std::size_t wide = size < 255 ? size : 255;
  std::memset(buf, kGuardByte, sizeof buf);
  std::memcpy(buf, data, wide);
  Check(codec::Data_Open(buf, static_cast<std::uint8_t>(wide)) == ((2 * wide) & 0xFFu),
        "2 * count modulo 256");
  for (std::size_t i = 0; i < wide; ++i) {
    Check(buf[2 * i] == data[i] >> 4 && buf[2 * i + 1] == (data[i] & 0xFu), "every byte opens",
          static_cast<long long>(i));
  }

  // Received characters as they stand: a non-digit counts as 0.
  for (std::size_t i = 0; i + 1 < size && i < 64; ++i) {
    Check(codec::AscToHex(data + i) == LenientByte(data, size, i), "AscToHex of any two characters",
          static_cast<long long>(i));
  }
}

void CheckFloatText(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 4 <= size && at < 64; at += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, data + at, sizeof bits);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    unsigned char out[4 + kGuard];
    std::memset(out, kGuardByte, sizeof out);
    codec::D754_IEEE(f, out);
    for (unsigned k = 0; k < 4; ++k) {
      Check(out[k] == ((bits >> (8 * k)) & 0xFFu), "D754_IEEE gives the bytes least significant first", bits);
    }
    Check(AllAre(out + 4, sizeof out - 4, kGuardByte), "D754_IEEE writes four bytes");
    char text[9];
    for (unsigned k = 0; k < 4; ++k) {
      text[2 * k] = static_cast<char>(oracle::UpperDigit(out[k] >> 4));
      text[2 * k + 1] = static_cast<char>(oracle::UpperDigit(out[k]));
    }
    text[8] = '\0';
    Check(codec::IEEE_754(text) == bits, "IEEE_754 gives back every bit", bits);
    Check(codec::IEEE_INT_COMPAGE(text) == bits, "IEEE_INT_COMPAGE agrees without blanks", bits);
    text[bits % 8] = ' ';
    Check(codec::IEEE_INT_COMPAGE(text) == 0, "a blank reads as 0.0", bits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckBuildFrame(data, size);
  CheckChecksumRule(data, size);
  CheckOpenClose(data, size);
  CheckFloatText(data, size);
  return 0;
}
