// What a host does with recv_buf when the driver rejects a frame: on a
// shared bus the frame may be another device's, and the right reply may
// follow it, even in the same read. So recv_buf starts afresh from the next
// start character after its first byte (everything, when there is none)
// and is judged again, until the driver answers anything but REPLY_BAD.
// host-sim does this on the line, frame-tool monitor on what it watched;
// both allocate the records alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "driver/host_records.h"

namespace tools {

// How much of each record a host allocates: the driver's fields end there.
inline constexpr std::size_t kDeviceRecordBytes =
    driver::device::PointConfigTable::base + driver::device::PointConfigTable::stride * (driver::SENSOR_STATUS + 1);
inline constexpr std::size_t kIoRecordBytes = driver::port::recv_len.offset + sizeof(std::uint32_t);
inline constexpr std::size_t kSerialSettingsBytes = driver::serial::apply.offset + sizeof(std::uint8_t);
static_assert(kIoRecordBytes == 9232 && kSerialSettingsBytes == 8, "the host's record sizes");

// Request kind 0 of CMDSend_0225: the ordinary poll.
inline constexpr int kPollRequest = 0;
// The driver declares the timeout when the host has raised wait_count to 6.
inline constexpr int kTicksPerTimeout = 6;

// The driver's answers 1 to 4 by the names the tools print them with: "ok",
// "bad", "incomplete", "timeout"; nullptr for any other code.
const char* ReplyResultName(int code);

// analyse: one DataAnalyse_0225 call on the records that hold io. Returns
// its last answer; REPLY_INCOMPLETE when the rejected bytes left nothing to
// wait for, and also for a full recv_buf in which no frame can end (it is
// started afresh as well). *rejected is set when a frame was refused.
int JudgeReceived(const std::function<int()>& analyse, IoRecord* io, bool* rejected);

// Appends n bytes to recv_buf and judges them, as often as recv_buf fills
// up; bytes after an accepted frame are left unread.
int FeedReceived(const std::function<int()>& analyse, IoRecord* io, const unsigned char* data, std::size_t n,
                 bool* rejected);

}  // namespace tools
