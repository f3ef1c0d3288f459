// SPDX-License-Identifier: MIT
#include "codec/frame.h"

#include <cstring>

#include "codec/hex.h"

namespace codec {
namespace {

// Nonzero for each character a frame may not carry between SOI and EOI:
// every one but the hexadecimal digits of IsHexDigit, looked up in one load.
struct NotDigitTable {
  unsigned char of[256];
};
constexpr NotDigitTable MakeNotDigitTable() {
  NotDigitTable t{};
  for (unsigned c = 0; c < 256; ++c) t.of[c] = IsHexDigit(static_cast<unsigned char>(c)) ? 0 : 1;
  return t;
}
constexpr NotDigitTable kNotDigit = MakeNotDigitTable();

// The sum of the character codes and, from the same pass, whether any of
// them is not a hexadecimal digit (nonzero not_digit). A caller that never
// reads not_digit pays nothing for it once this is inlined.
struct TextSum {
  unsigned sum;
  unsigned not_digit;
};
inline TextSum SumText(const unsigned char* data, std::size_t n) {
  TextSum t{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    t.sum += data[i];
    t.not_digit |= kNotDigit.of[data[i]];
  }
  return t;
}

// 16-bit two's complement of the sum of the character codes.
// Unsigned addition wraps modulo 2^32, so cutting the total to 16 bits at
// the end keeps the same low 16 bits as cutting it at every step.
constexpr std::uint16_t Complement(unsigned sum) { return static_cast<std::uint16_t>((0u - sum) & 0xFFFFu); }

std::uint16_t CharacterChecksum(const unsigned char* data, std::size_t n) {
  return Complement(SumText(data, n).sum);
}

void RenderWord(unsigned w, unsigned char* out) {
  out[0] = CharOf(w >> 12);
  out[1] = CharOf(w >> 8);
  out[2] = CharOf(w >> 4);
  out[3] = CharOf(w);
}

// CheckSum's verdict; with digits_only, also 1 when a character before the
// CHKSUM is not a hexadecimal digit, seen in the pass that sums them. The
// CHKSUM characters need no look: equal to a rendered checksum, they are
// digits.
inline int VerifyText(const unsigned char* data, int n, bool digits_only) {
  if (n < 4) return 1;
  const std::size_t body = static_cast<std::size_t>(n) - 4;
  const TextSum text = SumText(data, body);
  if (digits_only && text.not_digit != 0) return 1;
  unsigned char expected[4];
  RenderWord(Complement(text.sum), expected);
  const unsigned char* received = data + body;
  if (std::memcmp(expected, received, 4) == 0) return 0;
  // The same checksum in lower case is accepted too; a mix of cases is not.
  for (unsigned char& c : expected) {
    if (c > '9') c = static_cast<unsigned char>(c + 0x20);
  }
  return std::memcmp(expected, received, 4) == 0 ? 0 : 1;
}

}  // namespace

std::uint16_t EnCheckLTH(unsigned l) {
  const unsigned lenid = 2u * (l & 0xFFu);
  // LCHKSUM: the three 4-bit groups of LENID summed, negated, low 4 bits.
  const unsigned sum = ((lenid >> 8) & 0xFu) + ((lenid >> 4) & 0xFu) + (lenid & 0xFu);
  const unsigned lchksum = (0u - sum) & 0xFu;
  return static_cast<std::uint16_t>((lchksum << 12) | (lenid & 0xFFFu));
}

std::uint16_t EnCheckSum(unsigned char* buf, std::uint8_t n) {
  RenderWord(CharacterChecksum(buf, n), buf + n);
  return static_cast<std::uint16_t>(n + 4u);
}

int CheckSum(const unsigned char* data, int n) { return VerifyText(data, n, false); }

int CheckFrameText(const unsigned char* data, int n) { return VerifyText(data, n, true); }

std::size_t BuildFrame(const CommandRecord* cmd, unsigned char* out) {
  if (cmd->info_len > kMaxInfoBytes) return 0;
  const auto l = static_cast<std::uint8_t>(cmd->info_len);
  const std::uint16_t length = EnCheckLTH(l);
  const unsigned char header[6] = {static_cast<unsigned char>(cmd->address_word >> 8),
                                   static_cast<unsigned char>(cmd->address_word & 0xFF),
                                   cmd->cid1,
                                   cmd->cid2,
                                   static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length & 0xFF)};

  // In one pass, what Data_Open, HexToAsc and EnCheckSum do in three: each
  // byte as two upper-case characters, high nibble first, and the characters
  // summed for CHKSUM as they are written.
  unsigned char* text = out + 1;
  unsigned sum = 0;
  auto put = [&text, &sum](unsigned b) {
    const unsigned char hi = CharOf(b >> 4);
    const unsigned char lo = CharOf(b);
    text[0] = hi;
    text[1] = lo;
    text += 2;
    sum += hi + lo;
  };
  for (unsigned char b : header) put(b);
  for (std::size_t i = 0; i < l; ++i) put(cmd->info[i]);
  RenderWord((0u - sum) & 0xFFFFu, text);

  out[0] = kSoi;
  text[4] = kEoi;
  return FrameChars(l);
}

}  // namespace codec
