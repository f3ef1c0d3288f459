// SPDX-License-Identifier: MIT
// What a UART receives of bytes sent by another UART whose line settings
// differ: a wrong baud rate, data bits, parity or stop bits, as on a real
// line. A pseudo-terminal passes bytes unchanged whatever both ends set;
// sensor-sim sends its replies through this so that the desk can rehearse
// a host at the wrong settings.
//
// The sender puts each byte back to back on an idle-high line: a start bit
// (low), its data bits least significant first, its parity bit, its stop
// bits (high). The receiver, at its own bit time, waits for a falling edge,
// checks the start bit at its middle (a high there is a false start: it
// waits again), samples each of its data bits and its parity bit at their
// middles, and the first stop bit (a sampling point on a bit's edge reads
// the bit after it). A low stop bit is a framing error, which
// a raw Linux tty (no IGNPAR, no PARMRK) delivers as a NUL byte; parity is
// not checked (no INPCK, as a raw line is set). After each character it
// waits for the next falling edge.
#pragma once

#include <string>

#include "tools/common/line.h"

namespace sensor {

// True when a receiver at `at` reads what a sender at `from` sends
// unchanged: the same speed and frame.
bool SameFrame(const tools::LineSettings& from, const tools::LineSettings& at);

// The bytes a receiver at `at` reads of `sent`, sent back to back at
// `from`.
std::string Received(const std::string& sent, const tools::LineSettings& from, const tools::LineSettings& at);

}  // namespace sensor
