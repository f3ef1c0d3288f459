// SPDX-License-Identifier: MIT
// Captures of a serial line: the bytes as they arrived, with their times, in
// plain text that diffs and mails well.
//
//   # t0225-capture 1
//   # start 2026-12-21T02:30:00.123456Z
//   # wait-tick 200
//   # frame-tool monitor /dev/ttyUSB0 9600 8N1
//   # driver /opt/t0225/lib/libtemperature0225.so (temperature0225 ..., sha256 ...)
//   0.412005 bus ~20010002800800000000FC2B\r
//   0.468310 bus ~20010002600A0000000992FBB0\r
//   2.000000 end
//
// The first line names the format and its version. "# start" gives the wall
// clock (UTC) at time 0, "# wait-tick" the unit's wait tick in milliseconds,
// with up to three decimals (the driver's timeout is counted in them,
// driver/host_interface.h), "# driver" the driver library the recording tool
// loaded: its path, identification and SHA-256. Every other "#" line is a
// comment, and so is "# driver" to a reader that does not know it. Each data
// line is one chunk as one read returned it: seconds since the start with
// six decimals, the channel, one space, and the bytes escaped as Escape
// writes them (printable ASCII as it stands, \r \n \t \\ and \xNN). The
// channel is "bus" for a line both sides share (RS-485, one adapter), "tx"
// for what the unit sends and "rx" for what reaches it (a tap on each wire,
// or a host's own line). A last line "<seconds> end" marks where watching
// stopped, so a replay waits as long as the run did.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tools {

inline constexpr char kCaptureMagic[] = "# t0225-capture 1";

enum class Channel { kBus, kTx, kRx };
const char* ChannelName(Channel c);

// Microseconds since the start of a run, and the wall clock at its start:
// every time a tool prints or stores derives from these two, so a replay
// computes the very same numbers.
class RunClock {
 public:
  RunClock();
  std::int64_t Now() const;
  std::int64_t start_unix_us() const { return start_unix_us_; }
  // The steady clock at us.
  std::chrono::steady_clock::time_point When(std::int64_t us) const {
    return start_ + std::chrono::microseconds(us);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::int64_t start_unix_us_;
};

struct CaptureChunk {
  std::int64_t us = 0;
  Channel channel = Channel::kBus;
  std::string bytes;
};

struct Capture {
  std::int64_t start_unix_us = 0;
  std::chrono::microseconds wait_tick{-1};  // negative: not given
  std::string driver;                       // the "# driver" line's text; empty: none
  std::vector<CaptureChunk> chunks;         // in the order they arrived
  std::int64_t end_us = -1;                 // -1: the capture has no end line
};

// Reads a capture whole. False with *err set ("FILE:LINE: reason").
bool ReadCapture(const std::string& path, Capture* out, std::string* err);

// Reads a capture chunk by chunk, in constant space however long it is.
// The header ("# start", "# wait-tick") comes before the first chunk.
class CaptureReader {
 public:
  // Opens path and reads its header. False with *err set.
  bool Open(const std::string& path, std::string* err);
  // The next chunk. False at the end, and on a fault with *err set ("FILE:LINE: reason").
  bool Next(CaptureChunk* c, std::string* err);
  std::int64_t start_unix_us() const { return start_unix_us_; }
  std::chrono::microseconds wait_tick() const { return wait_tick_; }  // negative: not given
  const std::string& driver() const { return driver_; }  // the "# driver" line's text; empty: none
  std::int64_t end_us() const { return end_us_; }        // -1: no end line (yet)

 private:
  bool Fail(const std::string& why, std::string* err);

  std::string path_;
  std::ifstream in_;
  long number_ = 0;
  std::string pending_;  // the first chunk's line, read with the header
  bool has_pending_ = false;
  std::int64_t start_unix_us_ = 0;
  std::chrono::microseconds wait_tick_{-1};
  std::string driver_;
  std::int64_t last_us_ = 0;
  std::int64_t end_us_ = -1;
};

// Writes a capture line by line, each flushed as it is written.
// Removes path when it is a regular file (never a device such as
// /dev/null given as an output).
void RemoveIfRegular(const std::string& path);

class CaptureWriter {
 public:
  CaptureWriter() = default;
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Creates path and writes the header, with a "# driver" line when driver
  // is not empty. Empty on success, else the reason.
  std::string Open(const std::string& path, std::int64_t start_unix_us, std::chrono::microseconds wait_tick,
                   const std::string& comment, const std::string& driver = {});
  bool is_open() const { return file_ != nullptr; }
  // A chunk. After a failed write nothing more is written.
  void Add(std::int64_t us, Channel channel, const unsigned char* data, std::size_t n);
  // The end line, and the file closed. Empty when every write succeeded,
  // else the first failure ("FILE: reason").
  std::string End(std::int64_t us);
  // The first failed write ("FILE: reason"); empty: none.
  const std::string& error() const { return error_; }
  // Closes the file and removes it when it is a regular file: a run that
  // fails before it starts leaves none behind.
  void Discard();

 private:
  // Notes the first failure of a write; false once one has failed.
  bool Check(bool ok);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace tools
