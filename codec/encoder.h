// SPDX-License-Identifier: MIT
// The encoder, usable in constant expressions: the LENGTH word, each byte as
// two hexadecimal characters, CHKSUM and the frame's layout. LengthWord,
// EnCheckLTH and BuildFrame of codec/frame.h are these functions; the
// driver evaluates its poll with them at compile time (driver/temperature.cpp)
// and a static_assert holds it to the protocol's frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/checksum.h"
#include "codec/frame.h"
#include "codec/hex.h"

namespace codec {
namespace encode {

constexpr std::uint16_t LengthWord(unsigned lenid) {
  // LCHKSUM: the three 4-bit groups of LENID summed, negated, low 4 bits.
  const unsigned sum = ((lenid >> 8) & 0xFu) + ((lenid >> 4) & 0xFu) + (lenid & 0xFu);
  const unsigned lchksum = (0u - sum) & 0xFu;
  return static_cast<std::uint16_t>((lchksum << 12) | (lenid & 0xFFFu));
}

constexpr std::uint16_t EnCheckLTH(unsigned l) {
  const unsigned lenid = 2u * (l & 0xFFu);
  return LengthWord(lenid);
}

constexpr std::size_t BuildFrame(const CommandRecord* cmd, unsigned char* out) {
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
  // summed for CHKSUM as they are written, the one computation of it.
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
  RenderWord(Complement(sum), text);

  out[0] = kSoi;
  text[4] = kEoi;
  return FrameChars(l);
}

}  // namespace encode
}  // namespace codec
