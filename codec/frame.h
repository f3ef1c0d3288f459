// SPDX-License-Identifier: MIT
// Frame fields and frame assembly.
//
// A frame, here the poll for address word 0x2001:
//
//   ~ 20 01 00 02 8008 00000000 FC2B \r
//   |  |  |  |  |  |    |        |    EOI 0x0D
//   |  |  |  |  |  |    |        CHKSUM over VER..INFO characters
//   |  |  |  |  |  |    INFO, L bytes as 2 * L characters
//   |  |  |  |  |  LENGTH: LCHKSUM (4 bits), LENID = 2 * L (12 bits)
//   |  |  |  |  CID2 in a request, RTN (response code) in a reply
//   |  |  |  CID1
//   |  |  ADR, low byte of the address word
//   |  VER, high byte of the address word
//   SOI 0x7E
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

inline constexpr unsigned char kSoi = 0x7E;
inline constexpr unsigned char kEoi = 0x0D;

// Frame counts are 8-bit, so a frame holds at most 255 characters. Around
// the INFO characters stand SOI (1), VER ADR CID1 CID2 and LENGTH as 6 bytes
// (12 characters), CHKSUM (4) and EOI (1): 18 characters plus 2 * L.
inline constexpr std::size_t kMaxFrameChars = 255;
inline constexpr std::size_t kHeaderChars = 12;
inline constexpr std::size_t kChecksumChars = 4;
inline constexpr std::size_t kFrameOverheadChars = 1 + kHeaderChars + kChecksumChars + 1;
inline constexpr std::size_t kMaxInfoBytes = (kMaxFrameChars - kFrameOverheadChars) / 2;
static_assert(kMaxInfoBytes == 118, "L = 118 gives a 254-character frame");

constexpr std::size_t FrameChars(std::size_t info_bytes) { return kFrameOverheadChars + 2 * info_bytes; }

// The shortest frame, with no INFO: 18 characters.
inline constexpr std::size_t kMinFrameChars = FrameChars(0);

// One outgoing frame, as the request path describes it.
struct CommandRecord {
  std::uint16_t address_word;  // VER in the high byte, ADR in the low byte
  std::uint8_t cid1;
  std::uint8_t cid2;
  std::uint32_t info_len;  // L, at most kMaxInfoBytes
  std::uint8_t info[kMaxInfoBytes];
};

// LengthWord, EnCheckLTH and BuildFrame are the encoder's functions of
// codec/encoder.h, which a constant expression can call.
//
// The LENGTH word for a LENID of up to 4095 INFO characters: LENID in the
// low 12 bits, LCHKSUM over its three 4-bit groups in the high 4.
std::uint16_t LengthWord(unsigned lenid);

// The LENGTH word for L INFO bytes. The count is 8-bit: L is taken modulo
// 256 before it is doubled into LENID.
std::uint16_t EnCheckLTH(unsigned l);

// Toolkit functions no entry point calls, kept with the toolkit's names and
// signatures as the host's other drivers have them, for the tools and the
// tests (codec/frame_kit.cpp, in t0225_codec_kit, outside the shipped
// library): EnCheckSum and CheckSum.
//
// CHKSUM over buf[0] to buf[n-1], written as four upper-case characters to
// buf[n] to buf[n+3]. Returns n + 4.
std::uint16_t EnCheckSum(unsigned char* buf, std::uint8_t n);

// Verifies the n characters between SOI and EOI of a received frame, the
// last four being its CHKSUM. 0: correct, in upper or in lower case; 1: not,
// including a checksum that mixes cases, and any n below 4.
int CheckSum(const unsigned char* data, int n);

// What a received frame must pass between SOI and EOI, in one pass over its
// n characters: CheckSum's verdict, and every character a hexadecimal digit
// ('0'-'9', 'A'-'F', 'a'-'f'). The character checksum cannot tell a NUL,
// which adds 0 to it. 0: both hold; 1: not, including any n below 4.
int CheckFrameText(const unsigned char* data, int n);

// Lays out the frame described by cmd in out, which holds kMaxFrameChars.
// Returns the number of characters, 2 * L + 18, or 0 with nothing written
// when L exceeds kMaxInfoBytes.
std::size_t BuildFrame(const CommandRecord* cmd, unsigned char* out);

}  // namespace codec
