// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "codec/hex.h"
#include "host_fixture.h"

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Frames of this character framing, each with correct LENGTH and CHKSUM
// fields, followed by the end character. The first five were captured from
// independent devices; then our poll for three addresses and a reading reply.
struct FrameVector {
  const char* frame;
  std::uint16_t address_word;
  std::uint8_t cid1;
  std::uint8_t cid2;  // RTN in a reply
  std::vector<std::uint8_t> info;
};

const FrameVector kFrames[] = {
    {"~20014642E00201FD35\r", 0x2001, 0x46, 0x42, {0x01}},
    {"~200146900000FDAA\r", 0x2001, 0x46, 0x90, {}},
    {"~21012A500000FDA4\r", 0x2101, 0x2A, 0x50, {}},
    {"~25004600C0040064FCCE\r", 0x2500, 0x46, 0x00, {0x00, 0x64}},
    {"~2002464FC0048520FCB2\r", 0x2002, 0x46, 0x4F, {0x85, 0x20}},
    {"~20010002800800000000FC2B\r", 0x2001, 0x00, 0x02, {0, 0, 0, 0}},
    {"~00010002800800000000FC2D\r", 0x0001, 0x00, 0x02, {0, 0, 0, 0}},
    {"~21010002800800000000FC2A\r", 0x2101, 0x00, 0x02, {0, 0, 0, 0}},
    {"~20010002600A0000000992FBB0\r", 0x2001, 0x00, 0x02, {0, 0, 0, 0x09, 0x92}},
};

codec::CommandRecord Command(const FrameVector& v) {
  codec::CommandRecord cmd{};
  cmd.address_word = v.address_word;
  cmd.cid1 = v.cid1;
  cmd.cid2 = v.cid2;
  cmd.info_len = static_cast<std::uint32_t>(v.info.size());
  for (std::size_t i = 0; i < v.info.size(); ++i) cmd.info[i] = v.info[i];
  return cmd;
}

TEST(FrameCodec, BuildsEveryKnownFrame) {
  for (const auto& v : kFrames) {
    SCOPED_TRACE(v.frame);
    const codec::CommandRecord cmd = Command(v);
    unsigned char out[codec::kMaxFrameChars] = {};
    const std::size_t n = codec::BuildFrame(&cmd, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), v.frame);
    EXPECT_EQ(n, codec::FrameChars(v.info.size()));
  }
}

// The frame laid out step by step with the field functions: the raw bytes
// expanded by Data_Open, turned into characters by HexToAsc, CHKSUM
// appended by EnCheckSum, then SOI in front and EOI behind.
std::string StepByStep(const codec::CommandRecord& cmd) {
  unsigned char raw[2 * (6 + codec::kMaxInfoBytes) + 4] = {};
  const std::uint16_t length = codec::EnCheckLTH(cmd.info_len);
  const unsigned char header[6] = {static_cast<unsigned char>(cmd.address_word >> 8),
                                   static_cast<unsigned char>(cmd.address_word & 0xFF),
                                   cmd.cid1,
                                   cmd.cid2,
                                   static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length & 0xFF)};
  std::memcpy(raw, header, sizeof header);
  std::memcpy(raw + 6, cmd.info, cmd.info_len);
  const std::uint8_t chars = codec::Data_Open(raw, static_cast<std::uint8_t>(cmd.info_len + 6));
  codec::HexToAsc(raw, chars);
  const std::uint16_t n = codec::EnCheckSum(raw, chars);
  return "~" + std::string(reinterpret_cast<char*>(raw), n) + "\r";
}

TEST(FrameCodec, BuildsWhatTheFieldFunctionsLayOut) {
  // Every INFO length, with bytes that reach every nibble value, and headers
  // with every nibble in each position.
  for (std::uint32_t l = 0; l <= codec::kMaxInfoBytes; ++l) {
    SCOPED_TRACE(::testing::Message() << "L " << l);
    codec::CommandRecord cmd{};
    cmd.address_word = static_cast<std::uint16_t>(0x1234u * (l + 1));
    cmd.cid1 = static_cast<std::uint8_t>(0x9Fu + 7 * l);
    cmd.cid2 = static_cast<std::uint8_t>(0xF0u - 3 * l);
    cmd.info_len = l;
    for (std::uint32_t i = 0; i < l; ++i) cmd.info[i] = static_cast<std::uint8_t>(37u * i + l);
    unsigned char out[codec::kMaxFrameChars + 1];
    std::fill(std::begin(out), std::end(out), 0xEE);
    const std::size_t n = codec::BuildFrame(&cmd, out);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out), n), StepByStep(cmd));
    ASSERT_EQ(out[n], 0xEE) << "nothing past the frame";
  }
}

TEST(FrameCodec, DecodesAndVerifiesEveryKnownFrame) {
  for (const auto& v : kFrames) {
    SCOPED_TRACE(v.frame);
    const std::string f = v.frame;
    const auto inner = static_cast<int>(f.size() - 2);  // between SOI and EOI
    EXPECT_EQ(codec::CheckSum(U(f) + 1, inner), 0);
    EXPECT_EQ(codec::Asc4ToHex(U(f) + 1), v.address_word);
    EXPECT_EQ(codec::AscToHex(U(f) + 5), v.cid1);
    EXPECT_EQ(codec::AscToHex(U(f) + 7), v.cid2);
    EXPECT_EQ(codec::Asc4ToHex(U(f) + 9), codec::EnCheckLTH(static_cast<unsigned>(v.info.size())));
    for (std::size_t i = 0; i < v.info.size(); ++i) {
      EXPECT_EQ(codec::AscToHex(U(f) + 13 + 2 * i), v.info[i]) << "INFO byte " << i;
    }
  }
}

TEST(FrameCodec, LengthWord) {
  const struct {
    unsigned l;
    std::uint16_t length;
  } cases[] = {
      {0, 0x0000},   {1, 0xE002},   {2, 0xC004},   {4, 0x8008},
      {5, 0x600A},   {118, 0x60EC}, {128, 0xF100},  // LENID 256: beyond the frame limit, still encoded
      {255, 0x21FE},                                // LENID 510: all three groups of its 12 bits count
      {256, 0x0000},                                // the count is 8-bit
      {257, 0xE002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::EnCheckLTH(c.l), c.length) << "L = " << c.l;
  }
}

TEST(FrameCodec, ChecksumVerdicts) {
  const std::string body = "20010002600A0000000992";
  const struct {
    std::string data;
    int verdict;
  } cases[] = {
      {body + "FBB0", 0},
      {body + "fbb0", 0},  // all lower case
      {body + "Fbb0", 1},  // mixed case
      {body + "FbB0", 1},
      {body + "FBB1", 1},  // one digit off
      {body + "0FBB", 1},
      {body + "fbb1", 1},  // all lower case, one digit off
      {"20010002600A0000000999FBA9", 0},
      {"20010002600A0000000999fba9", 0},  // a 9 stays a 9 in the lower-case form
      {"20010002800800000001FC2B", 1},    // a body character changed
      // Line noise: character codes of 0x80 and above count as unsigned;
      // summed as signed characters these four would give 00DE.
      {std::string("\x80\xA5\xFE\xFF") + "FCDE", 0},
      {std::string("\x80\xA5\xFE\xFF") + "fcde", 0},
      {std::string("\x80\xA5\xFE\xFF") + "00DE", 1},
      // An odd number of characters: each one counts, the last too.
      {"2001000200010FD8A", 0},
      {"2001000200010FDBA", 1},  // the checksum of the first twelve
      {"0FFD0", 0},
      {"0000", 0},  // an empty body: its checksum is 0000
      {"FBB", 1},   // shorter than a checksum
      {"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::CheckSum(U(c.data), static_cast<int>(c.data.size())), c.verdict) << c.data;
  }
}

// What the driver asks of the characters between SOI and EOI: each byte
// value in the first, a middle and the last place of a reading reply's body,
// under the checksum made over it (so that CheckSum alone accepts every
// one), refused unless it is a hexadecimal digit; the CHKSUM judged as
// CheckSum judges it; bodies longer than the 8-bit counts checked whole.
TEST(FrameCodec, FrameTextIsHexadecimalDigitsUnderTheirChecksum) {
  const std::string body = "20010002600A0000000992";
  for (std::size_t at : {std::size_t{0}, std::size_t{11}, body.size() - 1}) {
    for (unsigned b = 0; b < 256; ++b) {
      std::string changed = body;
      changed[at] = static_cast<char>(b);
      const std::string frame = oracle::Frame(changed);
      const std::string inner = frame.substr(1, frame.size() - 2);
      const int n = static_cast<int>(inner.size());
      SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b << " at " << std::dec << at);
      ASSERT_EQ(codec::CheckSum(U(inner), n), 0);
      EXPECT_EQ(codec::CheckFrameText(U(inner), n),
                oracle::IsHexDigit(static_cast<unsigned char>(b)) ? 0 : 1);
    }
  }
  for (const std::string& chksum :
       {std::string("FBB0"), std::string("fbb0"), std::string("Fbb0"), std::string("FBB1"),
        std::string("FB\0"
                    "0",
                    4),
        std::string("FBB\xB0")}) {
    const std::string data = body + chksum;
    SCOPED_TRACE(data);
    EXPECT_EQ(codec::CheckFrameText(U(data), static_cast<int>(data.size())),
              codec::CheckSum(U(data), static_cast<int>(data.size())));
  }
  EXPECT_EQ(codec::CheckFrameText(U("0000"), 4), 0);  // an empty body: its checksum is 0000
  EXPECT_EQ(codec::CheckFrameText(U("FBB"), 3), 1);
  EXPECT_EQ(codec::CheckFrameText(U(""), 0), 1);

  std::string digits(4090, '0');
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = "0123456789ABCDEFabcdef"[i % 22];
  for (std::size_t at : {std::size_t{255}, std::size_t{256}, std::size_t{4089}}) {
    SCOPED_TRACE(at);
    std::string changed = digits;
    changed[at] = 'G';
    const std::string frame = oracle::Frame(changed);
    const std::string inner = frame.substr(1, frame.size() - 2);
    EXPECT_EQ(codec::CheckFrameText(U(inner), static_cast<int>(inner.size())), 1);
  }
  const std::string frame = oracle::Frame(digits);
  const std::string inner = frame.substr(1, frame.size() - 2);
  EXPECT_EQ(codec::CheckFrameText(U(inner), static_cast<int>(inner.size())), 0);
}

TEST(FrameCodec, ChecksumOfATotalThatWrapsToZero) {
  // 512 characters of 0x80 add up to 65536, which is 0 in 16 bits.
  std::string data(512, '\x80');
  EXPECT_EQ(codec::CheckSum(U(data + "0000"), 516), 0);
  EXPECT_EQ(codec::CheckSum(U(data + "FFFF"), 516), 1);

  unsigned char buf[8] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(codec::EnCheckSum(buf, 0), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "0000");
}

TEST(FrameCodec, ChecksumOverLongInput) {
  // The received characters are summed however many there are: a frame in
  // a full recv_buf has 4094 between its SOI and EOI, and the function takes
  // any int. Bodies whose length is past 8 and 16 bits, the frame's own
  // counts and the checksum's width; each with its correct checksum (from
  // the test's own framing), that checksum one off, and one character of
  // the body changed past the first 65536.
  for (std::size_t length : {std::size_t{256}, std::size_t{300}, std::size_t{4090}, std::size_t{70001}}) {
    SCOPED_TRACE(length);
    std::string body(length, '0');
    for (std::size_t i = 0; i < length; ++i) body[i] = "0123456789ABCDEF~x"[(i * 7 + i / 300) % 18];
    const std::string frame = oracle::Frame(body);
    const std::string inner = frame.substr(1, frame.size() - 2);
    EXPECT_EQ(codec::CheckSum(U(inner), static_cast<int>(inner.size())), 0);
    std::string off = inner;
    off.back() = off.back() == '0' ? '1' : '0';
    EXPECT_EQ(codec::CheckSum(U(off), static_cast<int>(off.size())), 1);
    if (length > 65536) {
      std::string changed = inner;
      changed[65600] = changed[65600] == 'A' ? 'B' : 'A';
      EXPECT_EQ(codec::CheckSum(U(changed), static_cast<int>(changed.size())), 1);
    }
  }
}

TEST(FrameCodec, EnCheckSumAtEveryCountUpTo255) {
  // n is 8-bit: at 252 and above, n + 4 no longer fits in 8 bits, and the
  // result, a 16-bit count, still says where the checksum ends. Nothing is
  // written past it.
  for (unsigned n : {0u, 1u, 22u, 251u, 252u, 255u}) {
    SCOPED_TRACE(n);
    std::string body(n, '0');
    for (unsigned i = 0; i < n; ++i) body[i] = "0123456789ABCDEF"[(i * 5 + 3) % 16];
    const std::string frame = oracle::Frame(body);
    unsigned char buf[264];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    std::copy(body.begin(), body.end(), buf);
    EXPECT_EQ(codec::EnCheckSum(buf, static_cast<std::uint8_t>(n)), n + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n + 4), frame.substr(1, n + 4));
    EXPECT_EQ(buf[n + 4], 0xEE) << "nothing past the checksum";
  }
}

TEST(FrameCodec, EnCheckSumAppendsUpperCaseChecksum) {
  std::string s = "20010002600A0000000992";
  unsigned char buf[64] = {};
  std::copy(s.begin(), s.end(), buf);
  EXPECT_EQ(codec::EnCheckSum(buf, static_cast<std::uint8_t>(s.size())), s.size() + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), s + "FBB0");
}

TEST(FrameCodec, LargestFrameAndBeyond) {
  codec::CommandRecord cmd{};
  cmd.address_word = 0x2001;
  cmd.info_len = codec::kMaxInfoBytes;
  for (std::size_t i = 0; i < codec::kMaxInfoBytes; ++i) cmd.info[i] = static_cast<std::uint8_t>(0xA0 + i);
  unsigned char out[codec::kMaxFrameChars + 1];
  std::fill(std::begin(out), std::end(out), 0xEE);
  ASSERT_EQ(codec::BuildFrame(&cmd, out), 254u);
  EXPECT_EQ(out[0], codec::kSoi);
  EXPECT_EQ(out[253], codec::kEoi);
  EXPECT_EQ(out[254], 0xEE) << "nothing past the frame";
  EXPECT_EQ(codec::Asc4ToHex(out + 9), 0x60EC);
  EXPECT_EQ(codec::CheckSum(out + 1, 252), 0);

  // Refused on the whole 32-bit length, also where its low 8 bits would
  // make a frame (256 as 0, 374 as 118).
  std::fill(std::begin(out), std::end(out), 0xEE);
  for (std::uint32_t len : {std::uint32_t{codec::kMaxInfoBytes + 1}, 256u, 374u, 0xFFFFFFFFu}) {
    cmd.info_len = len;
    EXPECT_EQ(codec::BuildFrame(&cmd, out), 0u) << len;
  }
  for (unsigned char c : out) ASSERT_EQ(c, 0xEE) << "a refused frame writes nothing";
}

TEST(HexCodec, CharacterConversions) {
  EXPECT_EQ(codec::AscToHex(U("7e")), 0x7E);
  EXPECT_EQ(codec::AscToHex(U("7E")), 0x7E);
  EXPECT_EQ(codec::AscToHex(U("00")), 0x00);
  EXPECT_EQ(codec::AscToHex(U("fF")), 0xFF);
  EXPECT_EQ(codec::Asc4ToHex(U("2001")), 0x2001);
  EXPECT_EQ(codec::Asc4ToHex(U("abCD")), 0xABCD);
  EXPECT_EQ(codec::HexToInt(U("FF38")), 65336);
  EXPECT_EQ(codec::HexToInt(U("0992")), 2450);
  EXPECT_EQ(codec::HexToInt(U("ffff")), 65535);
  // A character that is not a hexadecimal digit counts as 0.
  EXPECT_EQ(codec::AscToHex(U("G1")), 0x01);
  EXPECT_EQ(codec::AscToHex(U("1\r")), 0x10);
  EXPECT_EQ(codec::AscToHex(U("~~")), 0x00);
  EXPECT_EQ(codec::Asc4ToHex(U("2x0:")), 0x2000);
}

TEST(HexCodec, OnlyHexadecimalDigitsHaveAValue) {
  // Every character in either place of a pair beside the digit 2: '0'-'9',
  // 'A'-'F' and 'a'-'f' give their value, every other character 0.
  const std::string upper = "0123456789ABCDEF";
  const std::string lower = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    std::size_t value = upper.find(ch);
    if (value == std::string::npos) value = lower.find(ch);
    if (value == std::string::npos) value = 0;
    const unsigned char low_place[2] = {'2', static_cast<unsigned char>(c)};
    const unsigned char high_place[2] = {static_cast<unsigned char>(c), '2'};
    ASSERT_EQ(codec::AscToHex(low_place), 0x20 + value) << "character " << c;
    ASSERT_EQ(codec::AscToHex(high_place), value * 16 + 2) << "character " << c;
  }
}

TEST(HexCodec, HexToAscWorksInPairs) {
  unsigned char buf[] = {0, 9, 10, 15, 3, 0x55};
  codec::HexToAsc(buf, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "09AF");
  EXPECT_EQ(buf[4], 3) << "the odd fifth value stays unconverted";
  EXPECT_EQ(buf[5], 0x55);
}

TEST(HexCodec, HexToAscOverMoreThan255Values) {
  // n is 16-bit: 300 values are 150 pairs, 301 the same 150 pairs and an
  // unconverted last value.
  for (std::uint16_t n : {std::uint16_t{300}, std::uint16_t{301}}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> buf(n + 1u, 0x55);
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>((i * 7) % 16);
    codec::HexToAsc(buf.data(), n);
    for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(buf[i], "0123456789ABCDEF"[(i * 7) % 16]) << i;
    if (n == 301) {
      EXPECT_EQ(buf[300], (300 * 7) % 16) << "the odd last value stays unconverted";
    }
    EXPECT_EQ(buf[n], 0x55) << "nothing past the count";
  }
}

TEST(HexCodec, HexToAscAddsToValuesAboveFifteenToo) {
  // Below 10 a value gets 0x30, every other 0x37, a nibble or not.
  unsigned char buf[] = {16, 42, 200, 9, 10, 15};
  codec::HexToAsc(buf, 6);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 6),
            (std::vector<unsigned char>{'G', 'a', 0xFF, '9', 'A', 'F'}));
}

TEST(HexCodec, OpenAndClose) {
  unsigned char buf[8] = {0x20, 0x01};
  EXPECT_EQ(codec::Data_Open(buf, 2), 4);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{2, 0, 0, 1}));
  EXPECT_EQ(codec::Data_Close(buf, 4), 2);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{0x20, 0x01, 0, 0}));

  // Every byte value survives the round trip; the count returned wraps at 256.
  std::vector<unsigned char> all(512);
  for (int i = 0; i < 128; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 2 + 1);
  EXPECT_EQ(codec::Data_Open(all.data(), 128), 0);
  EXPECT_EQ(all[0], 0x0);
  EXPECT_EQ(all[1], 0x1);
  EXPECT_EQ(all[254], 0xF);
  EXPECT_EQ(all[255], 0xF);
  EXPECT_EQ(codec::Data_Close(all.data(), 254), 127);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i * 2 + 1);
  for (int i = 127; i < 254; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], 0);
  EXPECT_EQ(all[254], 0xF) << "nothing past the count is cleared";
  EXPECT_EQ(all[255], 0xF);
}

TEST(HexCodec, OpenTheLargestCount) {
  // 255 bytes open into 510 nibbles, past what an 8-bit position reaches;
  // the count returned wraps to 254, and nothing is written past the nibbles.
  std::vector<unsigned char> buf(512, 0xEE);
  for (std::size_t i = 0; i < 255; ++i) buf[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(codec::Data_Open(buf.data(), 255), 254);
  for (std::size_t i = 0; i < 255; ++i) {
    const auto b = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(buf[2 * i], b >> 4) << "byte " << i;
    ASSERT_EQ(buf[2 * i + 1], b & 0x0F) << "byte " << i;
  }
  EXPECT_EQ(buf[510], 0xEE) << "nothing past the nibbles";
  EXPECT_EQ(buf[511], 0xEE);

  unsigned char two[6] = {0x20, 0x01, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(codec::Data_Open(two, 2), 4);
  EXPECT_EQ(two[4], 0xEE) << "nothing past the nibbles";
}

TEST(HexCodec, CloseAnOddCount) {
  // count / 2 pairs packed, rounded down; the odd last nibble is in the
  // zeroed range buf[count / 2] to buf[count - 1], and nothing past it is
  // touched.
  const struct {
    std::vector<unsigned char> nibbles;
    std::vector<unsigned char> packed;  // buf[0] to buf[count - 1] afterwards
  } cases[] = {
      {{2, 0, 0, 1, 7}, {0x20, 0x01, 0, 0, 0}},
      {{0xA}, {0}},
      {{3, 0xC, 0xF}, {0x3C, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto count = static_cast<std::uint8_t>(c.nibbles.size());
    SCOPED_TRACE(int{count});
    std::vector<unsigned char> buf(c.nibbles);
    buf.push_back(0xEE);
    EXPECT_EQ(codec::Data_Close(buf.data(), count), count / 2);
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + count), c.packed);
    EXPECT_EQ(buf[count], 0xEE) << "nothing past the count";
  }

  // The largest count, odd: 127 bytes back from 255 nibbles.
  std::vector<unsigned char> buf(256, 0xEE);
  for (std::size_t i = 0; i < 255; ++i) buf[i] = static_cast<unsigned char>((i * 5 + 1) % 16);
  EXPECT_EQ(codec::Data_Close(buf.data(), 255), 127);
  for (std::size_t i = 0; i < 127; ++i) {
    ASSERT_EQ(buf[i], ((i * 10 + 1) % 16) * 16 + (i * 10 + 6) % 16) << i;
  }
  for (std::size_t i = 127; i < 255; ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[255], 0xEE);
}

}  // namespace
