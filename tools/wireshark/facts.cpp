// SPDX-License-Identifier: MIT
// Writes the Wireshark dissector's t0225_facts.lua (beside t0225.lua in the
// build and in the installation): the framing's and the host's facts the
// dissector reads, each taken from the header that is its home, so that
// the dissector follows a change of one of them with no edit of its own.
//
//   t0225-wireshark-facts OUT
#include <cstdio>

#include "tools/common/facts_file.h"

int main(int argc, char** argv) {
  return tools::WriteFactsFile(
      argc, argv, "t0225-wireshark-facts", "--", "tools/wireshark/facts.cpp", [](std::FILE* out) {
        std::fprintf(
            out,
            "-- Positions count characters from SOI, from 0; INFO bytes count from 0.\n"
            "-- Loaded as a plugin of its own it defines nothing.\n"
            "return {\n"
            "  soi = 0x%02X,\n"
            "  eoi = 0x%02X,\n"
            "  header_chars = %zu, -- VER ADR CID1 CID2/RTN LENGTH\n"
            "  checksum_chars = %zu,\n"
            "  min_frame_chars = %zu, -- the shortest input the driver judges\n"
            "  recv_capacity = %u, -- recv_buf: no input the driver is given is longer\n"
            "  address_pos = %zu,\n"
            "  response_pos = %zu,\n"
            "  info_pos = %zu,\n"
            "  status_pos = %zu,\n"
            "  temperature_pos = %zu,\n"
            "  status_info_byte = %zu,\n"
            "  temperature_info_byte = %zu,\n"
            "  reading_cid1 = 0x%02X,\n"
            "  reading_code = 0x%02X,\n"
            "  reading_info_bytes = %u,\n"
            "  status_no_reading = %u,\n"
            "  poll_cid1 = 0x%02X,\n"
            "  poll_cid2 = 0x%02X,\n"
            "  poll_info_bytes = %u,\n"
            "  wait_tick_ms = %lld, -- the host's wait tick\n"
            "  timeout_waits = %u, -- wait ticks to the driver's timeout\n"
            "}\n",
            unsigned{codec::kSoi}, unsigned{codec::kEoi}, codec::kHeaderChars, codec::kChecksumChars,
            codec::kMinFrameChars, unsigned{driver::kRecvCapacity}, driver::kAddressPos, driver::kResponsePos,
            driver::kInfoPos, driver::kStatusPos, driver::kTemperaturePos, driver::kStatusInfoByte,
            driver::kTemperatureInfoByte, unsigned{driver::kReadingCid1}, unsigned{driver::kReadingCode},
            unsigned{driver::kReadingInfoLen}, unsigned{driver::kStatusNoReading},
            unsigned{driver::kPollCid1}, unsigned{driver::kPollCid2}, unsigned{driver::kPollInfoLen},
            static_cast<long long>(tools::kDefaultWaitTick.count()), unsigned{driver::kTimeoutWaits});
      });
}
