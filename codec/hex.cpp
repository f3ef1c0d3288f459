// SPDX-License-Identifier: MIT
#include "codec/hex.h"

#include <cstddef>

namespace codec {

void HexToAsc(unsigned char* buf, std::uint16_t n) {
  const unsigned pairs = n / 2u;
  for (unsigned i = 0; i < 2 * pairs; ++i) {
    // Values below 10 become '0'-'9', the others 'A' onwards.
    buf[i] = static_cast<unsigned char>(buf[i] < 10 ? buf[i] + 0x30 : buf[i] + 0x37);
  }
}

std::uint8_t Data_Open(unsigned char* buf, std::uint8_t count) {
  for (std::size_t i = count; i-- > 0;) {
    // Copied first, because at i = 0 the high nibble overwrites buf[0] itself.
    const unsigned char b = buf[i];
    buf[2 * i] = static_cast<unsigned char>(b >> 4);
    buf[2 * i + 1] = static_cast<unsigned char>(b & 0x0F);
  }
  // A count of 128 writes 256 nibbles yet returns 0.
  return static_cast<std::uint8_t>(2u * count);
}

std::uint8_t Data_Close(unsigned char* buf, std::uint8_t count) {
  const std::size_t half = count / 2u;
  for (std::size_t i = 0; i < half; ++i) {
    // The second value is not masked, so anything above 0x0F would spill into the high nibble;
    // 0x07 and 0x0E give 0x7E.
    buf[i] = static_cast<unsigned char>((buf[2 * i] << 4) | buf[2 * i + 1]);
  }
  // An odd count loses its last nibble: 5 gives half 2 and clears buf[2] to buf[4].
  for (std::size_t i = half; i < count; ++i) buf[i] = 0;
  return static_cast<std::uint8_t>(half);
}

}  // namespace codec
