// SPDX-License-Identifier: MIT
// The driver's two entry points, as the acquisition host resolves them by
// name after dlopen. These are the library's only exported symbols; their
// codes and the shapes they work on are in driver/host_interface.h.
#pragma once

#include <cstdint>

#include "codec/frame.h"
#include "driver/host_interface.h"
#include "driver/host_records.h"

#if defined(__GNUC__)
#define T0225_EXPORT __attribute__((visibility("default")))
#else
#define T0225_EXPORT
#endif

namespace driver {

// Writes the frame described by cmd into send_buf, the rest of send_buf
// zero, and its length into send_len. Returns 1, or 0 with nothing written
// when the INFO length exceeds codec::kMaxInfoBytes. device_no is accepted
// and not used.
int CMDSend(const codec::CommandRecord* cmd, int device_no, IoRecord* io);

}  // namespace driver

extern "C" {

// Opens a poll of the device: clears the receive side and wait_count,
// advances command_step, sets command_type and leaves the 26-character poll
// frame in send_buf. Returns 1, or 0 for request kind 3, which touches
// nothing.
T0225_EXPORT int CMDSend_0225(int request_kind, DeviceRecord* dev, IoRecord* io);

// Judges what the host has received since the request and, from a correct
// reading reply, stores the status and the temperature and evaluates the
// three alarms. Returns a ReplyResult; the host may call it as often as it
// likes while bytes arrive. extra is the host's and is not used.
T0225_EXPORT int DataAnalyse_0225(DeviceRecord* dev, IoRecord* io, SerialSettings* settings, void* extra);

}  // extern "C"
