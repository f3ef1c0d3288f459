#include "codec/frame.h"

#include <cstring>

#include "codec/hex.h"

namespace codec {
namespace {

// 16-bit two's complement of the sum of the character codes.
std::uint16_t CharacterChecksum(const unsigned char* data, std::size_t n) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
  return static_cast<std::uint16_t>(-sum);
}

void RenderWord(std::uint16_t w, unsigned char* out) {
  out[0] = CharOf(static_cast<std::uint8_t>((w >> 12) & 0xF));
  out[1] = CharOf(static_cast<std::uint8_t>((w >> 8) & 0xF));
  out[2] = CharOf(static_cast<std::uint8_t>((w >> 4) & 0xF));
  out[3] = CharOf(static_cast<std::uint8_t>(w & 0xF));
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

int CheckSum(const unsigned char* data, int n) {
  if (n < 4) return 1;
  const std::size_t body = static_cast<std::size_t>(n) - 4;
  unsigned char expected[4];
  RenderWord(CharacterChecksum(data, body), expected);
  const unsigned char* received = data + body;
  if (std::memcmp(expected, received, 4) == 0) return 0;
  // The same checksum in lower case is accepted too; a mix of cases is not.
  for (unsigned char& c : expected) {
    if (c > '9') c = static_cast<unsigned char>(c + 0x20);
  }
  return std::memcmp(expected, received, 4) == 0 ? 0 : 1;
}

std::size_t BuildFrame(const CommandRecord* cmd, unsigned char* out) {
  if (cmd->info_len > kMaxInfoBytes) return 0;
  const auto l = static_cast<std::uint8_t>(cmd->info_len);

  // Raw bytes from out[1] on, leaving room for SOI in front: once expanded to
  // nibbles they stand where the frame's characters belong.
  unsigned char* raw = out + 1;
  const std::uint16_t length = EnCheckLTH(l);
  raw[0] = static_cast<unsigned char>(cmd->address_word >> 8);
  raw[1] = static_cast<unsigned char>(cmd->address_word & 0xFF);
  raw[2] = cmd->cid1;
  raw[3] = cmd->cid2;
  raw[4] = static_cast<unsigned char>(length >> 8);
  raw[5] = static_cast<unsigned char>(length & 0xFF);
  std::memcpy(raw + 6, cmd->info, l);

  const std::uint8_t chars = Data_Open(raw, static_cast<std::uint8_t>(l + 6u));
  HexToAsc(raw, chars);
  const std::uint16_t with_checksum = EnCheckSum(raw, chars);

  out[0] = kSoi;
  out[1 + with_checksum] = kEoi;
  return with_checksum + 2u;
}

}  // namespace codec
