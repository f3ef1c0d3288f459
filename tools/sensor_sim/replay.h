// SPDX-License-Identifier: MIT
// sensor-sim --replay: the replies of a capture, poll by poll, to answer
// each poll of a new run with the captured device's bytes and timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/capture.h"

namespace tools {

// The replies of a capture, poll by poll, for re-enacting the device: for
// each poll seen (what CMDSend_0225 sends for an address word), the bytes
// that reached the unit after the poll's last byte and before the next
// poll, in the chunks they came in, each with its delay after the poll.
struct ScriptedReply {
  std::uint16_t address_word = 0;
  struct Part {
    std::int64_t after_us;
    std::string bytes;
  };
  std::vector<Part> parts;  // none: the device did not answer
};
std::vector<ScriptedReply> RepliesOf(const Capture& c);

}  // namespace tools
