// SPDX-License-Identifier: MIT
// The frames every test builds its input and its expectations from, the
// driver's tests and the tools' alike: computed here on the framing's own
// terms, apart from the codec under test. The checksum is the 16-bit two's
// complement of the sum of the body's character codes, in upper case;
// LENGTH's LCHKSUM makes its four nibbles sum to 0 modulo 16.
#pragma once

#include <cstdint>
#include <string>

namespace oracle {

// "~" + body + CHKSUM + end.
std::string Frame(const std::string& body, const char* end = "\r");

// The reading reply of a device: the given status and hundredths of a degree.
std::string Reading(std::uint16_t address_word, unsigned status, unsigned centi);

// The poll request of a device: CID1 00, CID2 02, LENGTH 8008, four zero
// INFO bytes.
std::string Poll(std::uint16_t address_word);

// Any frame: the address word, CID1, CID2, LENGTH for the INFO characters
// given, the INFO characters, CHKSUM and end.
std::string Encode(unsigned address_word, unsigned cid1, unsigned cid2, const std::string& info_hex,
                   const char* end = "\r");

}  // namespace oracle
