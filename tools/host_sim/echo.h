// SPDX-License-Identifier: MIT
// host-sim --discard-echo: the copy of our own request that an echoing
// RS-485 adapter sends back before the reply, dropped. Bytes are held while
// they repeat the request from its first byte on; at the first byte that
// differs they all pass on, so a line without echo loses nothing. Once a
// whole copy was dropped, or a byte differed, everything passes: only the
// first copy, and only at the start of what was read.
#pragma once

#include <cstddef>
#include <vector>

namespace host_sim {

class EchoFilter {
 public:
  // active false: everything passes (no --discard-echo).
  EchoFilter(const unsigned char* request, std::size_t n, bool active)
      : request_(request), n_(n), active_(active && n > 0) {}

  // Appends to out what is not echo; true once a whole echo was dropped.
  bool Feed(const unsigned char* in, std::size_t n, std::vector<unsigned char>* out);

 private:
  const unsigned char* request_;
  std::size_t n_;
  bool active_;
  std::size_t matched_ = 0;
};

}  // namespace host_sim
