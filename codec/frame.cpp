// SPDX-License-Identifier: MIT
// What the entry points reach of the framing: LENGTH and frame assembly
// (the encoder of codec/encoder.h), the check of a received frame's text.
// The toolkit's other framing functions are in frame_kit.cpp.
#include "codec/frame.h"

#include "codec/checksum.h"
#include "codec/encoder.h"

namespace codec {

std::uint16_t LengthWord(unsigned lenid) { return encode::LengthWord(lenid); }

std::uint16_t EnCheckLTH(unsigned l) { return encode::EnCheckLTH(l); }

int CheckFrameText(const unsigned char* data, int n) { return VerifyText(data, n, true); }

std::size_t BuildFrame(const CommandRecord* cmd, unsigned char* out) { return encode::BuildFrame(cmd, out); }

}  // namespace codec
