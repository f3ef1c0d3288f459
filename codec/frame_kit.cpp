// SPDX-License-Identifier: MIT
// The toolkit's framing functions no entry point calls (codec/frame.h
// says why they are kept): in t0225_codec_kit, which the shipped library
// does not link.
#include "codec/checksum.h"
#include "codec/frame.h"

namespace codec {

std::uint16_t EnCheckSum(unsigned char* buf, std::uint8_t n) {
  RenderWord(FrameChecksum(buf, n), buf + n);
  return static_cast<std::uint16_t>(n + 4u);
}

int CheckSum(const unsigned char* data, int n) { return VerifyText(data, n, false); }

}  // namespace codec
