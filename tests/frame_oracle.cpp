// SPDX-License-Identifier: MIT
#include "frame_oracle.h"

#include <cstdio>

namespace oracle {

// Builds the text frames that tests use as input and expectation. Reading, Poll and Encode format
// a body in upper-case hexadecimal and pass it to Frame, which appends the checksum of the body
// alone, high nibble first; the leading '~' is not summed.
std::string Frame(const std::string& body, const char* end) {
  const std::uint16_t sum = Checksum(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::string chk;
  for (unsigned k = 0; k < 4; ++k) chk += static_cast<char>(UpperDigit(sum >> (12 - 4 * k)));
  return "~" + body + chk + end;
}

std::string Reading(std::uint16_t address_word, unsigned status, unsigned centi) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002600A%02X0000%04X", address_word, status & 0xFFu, centi & 0xFFFFu);
  return Frame(body);
}

std::string Poll(std::uint16_t address_word) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002800800000000", address_word);
  return Frame(body);
}

std::string Encode(unsigned address_word, unsigned cid1, unsigned cid2, const std::string& info_hex,
                   const char* end) {
  const auto lenid = static_cast<unsigned>(info_hex.size());
  // Ten INFO characters give a nibble sum of 10, so LCHKSUM is 6 and LENGTH reads 600A. The outer
  // modulo turns 16 into 0 when that sum is a multiple of 16.
  const unsigned lchksum =
      (16u - ((lenid & 0xFu) + ((lenid >> 4) & 0xFu) + ((lenid >> 8) & 0xFu)) % 16u) % 16u;
  char head[16];
  std::snprintf(head, sizeof head, "%04X%02X%02X%04X", address_word & 0xFFFFu, cid1 & 0xFFu, cid2 & 0xFFu,
                (lchksum << 12) | (lenid & 0xFFFu));
  return Frame(head + info_hex, end);
}

}  // namespace oracle
