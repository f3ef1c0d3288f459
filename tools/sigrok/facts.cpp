// SPDX-License-Identifier: MIT
// Writes the sigrok decoder's facts.py (beside pd.py in the build and in
// the installation): the framing's and the host's facts the decoder reads,
// each taken from the header that is its home, so that the decoder follows
// a change of one of them with no edit of its own.
//
//   t0225-sigrok-facts OUT
#include <cstdio>

#include "tools/common/facts_file.h"

int main(int argc, char** argv) {
  return tools::WriteFactsFile(
      argc, argv, "t0225-sigrok-facts", "#", "tools/sigrok/facts.cpp", [](std::FILE* out) {
        std::fprintf(
            out,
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
            codec::kMinFrameChars, unsigned{driver::kRecvCapacity}, driver::kAddressPos, driver::kResponsePos,
            driver::kInfoPos, driver::kStatusInfoByte, driver::kTemperatureInfoByte,
            unsigned{driver::kReadingCode}, unsigned{driver::kStatusNoReading}, unsigned{driver::kPollCid1},
            unsigned{driver::kPollCid2}, unsigned{driver::kPollInfoLen},
            static_cast<long long>(tools::kDefaultWaitTick.count()), unsigned{driver::kTimeoutWaits});
      });
}
