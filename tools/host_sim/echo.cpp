// SPDX-License-Identifier: MIT
#include "tools/host_sim/echo.h"

namespace host_sim {

bool EchoFilter::Feed(const unsigned char* in, std::size_t n, std::vector<unsigned char>* out) {
  bool dropped = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (active_ && in[i] == request_[matched_]) {
      if (++matched_ == n_) {
        active_ = false;
        dropped = true;
      }
      continue;
    }
    if (active_) {
      // The held bytes were equal to the start of request_, so they are copied from there and need
      // no buffer; in[i], the byte that differed, follows them below.
      out->insert(out->end(), request_, request_ + matched_);
      active_ = false;
    }
    out->push_back(in[i]);
  }
  return dropped;
}

}  // namespace host_sim
