// SPDX-License-Identifier: MIT
// Writes the sigrok decoder's facts.py (beside pd.py in the build and in
// the installation): the framing's and the host's facts the decoder reads,
// each taken from the header that is its home, so that the decoder follows
// a change of one of them with no edit of its own.
//
//   t0225-sigrok-facts OUT
#include <cstdio>

#include "codec/frame.h"
#include "driver/host_interface.h"
#include "tools/common/options.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: t0225-sigrok-facts OUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "# SPDX-License-Identifier: MIT\n"
               "# Written by the build from codec/frame.h, driver/host_interface.h and\n"
               "# tools/common/options.h (tools/sigrok/facts.cpp): edit those, not this.\n"
               "\n"
               "# The start and end characters.\n"
               "SOI = 0x%02X\n"
               "EOI = 0x%02X\n"
               "# VER ADR CID1 CID2/RTN LENGTH between SOI and INFO, CHKSUM after it.\n"
               "HEADER_CHARS = %zu\n"
               "CHECKSUM_CHARS = %zu\n"
               "# The shortest input the driver judges: a frame without INFO.\n"
               "MIN_FRAME_CHARS = %zu\n"
               "# The driver's recv_buf: no input it is given is longer.\n"
               "RECV_CAPACITY = %u\n"
               "# What the reply path reads, by character position from SOI.\n"
               "ADDRESS_POS = %zu\n"
               "RESPONSE_POS = %zu\n"
               "INFO_POS = %zu\n"
               "# A reading's status and temperature, by INFO byte counted from 0.\n"
               "STATUS_INFO_BYTE = %zu\n"
               "TEMPERATURE_INFO_BYTE = %zu\n"
               "# The response code of a reading, and the status without one.\n"
               "READING_CODE = 0x%02X\n"
               "STATUS_NO_READING = %u\n"
               "# The poll: CID1, CID2 and its INFO bytes, every one 0.\n"
               "POLL_CID1 = 0x%02X\n"
               "POLL_CID2 = 0x%02X\n"
               "POLL_INFO_BYTES = %u\n"
               "# The host's wait tick, and the count of them at which the driver\n"
               "# declares the timeout.\n"
               "WAIT_TICK_MS = %lld\n"
               "TIMEOUT_WAITS = %u\n",
               unsigned{codec::kSoi}, unsigned{codec::kEoi}, codec::kHeaderChars, codec::kChecksumChars,
               codec::kMinFrameChars, unsigned{driver::kRecvCapacity}, driver::kAddressPos,
               driver::kResponsePos, driver::kInfoPos, driver::kStatusInfoByte, driver::kTemperatureInfoByte,
               unsigned{driver::kReadingCode}, unsigned{driver::kStatusNoReading},
               unsigned{driver::kPollCid1}, unsigned{driver::kPollCid2}, unsigned{driver::kPollInfoLen},
               static_cast<long long>(tools::kDefaultWaitTick.count()), unsigned{driver::kTimeoutWaits});
  return std::fclose(out) == 0 ? 0 : 1;
}
