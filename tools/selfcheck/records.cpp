// SPDX-License-Identifier: MIT
#include "records.h"

#include <cstdio>

namespace selfcheck {

// Prepares a block of records, loads received bytes into it, and reports which fields differ
// between two blocks. ChangedFields turns each differing byte's index into a field name through
// the starts of now alone, so both blocks need the same placement.
void Records::Reset(std::size_t misalign, std::uint32_t seed) {
  FillPattern(bytes, kArenaSize, seed);
  Place(bytes, misalign, start);
}

void Records::Receive(const char* data, std::size_t n) {
  std::memcpy(Base(kIo) + kRecvBuf, data, n);
  Put<std::uint32_t>(kIo, kRecvLen, static_cast<std::uint32_t>(n));
}

std::size_t ChangedFields(const Records& now, const Records& before, char* out, std::size_t size) {
  std::size_t len = 0;
  out[0] = '\0';
  char last[48] = "";
  for (std::size_t i = 0; i < kArenaSize; ++i) {
    if (now.bytes[i] == before.bytes[i]) continue;
    char name[48];
    ByteName(now.start, i, name, sizeof name);
    // Neighbouring bytes of one field share a name: when two bytes of recv_len differ, the second
    // finds its name in last and adds nothing.
    if (std::strcmp(name, last) == 0) continue;
    std::memcpy(last, name, sizeof last);
    const int n = std::snprintf(out + len, size - len, "%s%s", len == 0 ? "" : " ", name);
    if (n < 0 || static_cast<std::size_t>(n) >= size - len) {
      // Too many to name: the text ends in "..." within the buffer.
      if (size > 4) std::memcpy(out + size - 4, "...", 4);
      return size - 1;
    }
    len += static_cast<std::size_t>(n);
  }
  return len;
}

}  // namespace selfcheck
