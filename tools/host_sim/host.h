// SPDX-License-Identifier: MIT
// host-sim's poll cycle over a serial line. The host's side of the driver
// contract (the driver loaded, the records, one poll from CMDSend_0225 to
// its result, the restart after a rejected frame) is the host library's,
// tools/host/; this is what host-sim alone does around it, on a Port:
//   - before each poll the line is left quiet for a guard time, at least 3.5
//     character times, and what arrives in it (a late reply to an earlier
//     poll) is dropped, so that it is never taken for this poll's reply;
//   - the poll written, then every read handed to the poll (with
//     --discard-echo, the adapter's copy of our own request dropped first)
//     and every wait tick passed to it, until the driver answers ok or
//     timeout;
//   - after a timeout the line set from the driver's settings when it asks
//     for them;
//   - a line that goes away ends the run, or with --reconnect is reopened.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/capture.h"
#include "tools/common/line.h"
#include "tools/common/signals.h"
#include "tools/common/splitter.h"
#include "tools/common/wait.h"
#include "tools/host/driver.h"
#include "tools/host/exchange.h"
#include "tools/host/records.h"

namespace host_sim {

struct DeviceSetup {
  std::uint16_t address = 0x2001;
  std::int32_t device_no = 1;
};

// The alarm points 0, 1 and 2 are named by driver::kAlarmPointNames; options
// take a point's key or record name in any case, or its number.
// The point for a name or number, or -1.
int AlarmPointOf(const std::string& name);
// The points' names of one kind, in order, the last after last_separator:
// "upper_a, upper_b or lower".
std::string AlarmPointList(const char* driver::AlarmPointName::*name, const char* last_separator);

// What --trace puts in front of a line: seconds since clock's start, to
// the microsecond, the times of a --record capture ("1.204118").
std::string TraceStamp(const tools::RunClock& clock);

struct Options {
  std::vector<DeviceSetup> devices;
  host::AlarmSetting alarms[3];
  std::chrono::microseconds wait_tick{tools::kDefaultWaitTick};
  bool discard_echo = false;
  bool trace = false;
  bool reconnect = false;  // a lost line is reopened once a second instead of ending the run
  // --record: both directions of the line, as they were written and read.
  tools::CaptureWriter* record = nullptr;
  // The run's clock: the times of --record and of --trace.
  const tools::RunClock* clock = nullptr;
};

// What one cycle of one device left in its record: the host library's
// outcome of the poll (tools/host/exchange.h) and when it ended.
struct Sample {
  long cycle = 0;
  std::uint16_t address = 0;
  // The poll's result and what the records hold after it: the status and
  // temperature this cycle's accepted frame stored (status_read,
  // temperature_read), else the records' values (NaN before the first).
  host::Outcome outcome;
  // The accepted frame was the poll itself, sent back by an adapter that
  // hears its own transmitter: a status and no temperature.
  bool echo = false;
  double ms = 0;  // the cycle's time: from its start (the guard time first) to its result
  // The response times of the poll's wait, in microseconds: from the poll's
  // last byte to the first byte of each frame that reached recv_buf (the
  // poll's own echo is none), as the monitor times the frames in a wait.
  std::vector<std::int64_t> response_us;
  double at = 0;                               // seconds since the first cycle began, at its end
  std::chrono::system_clock::time_point time;  // the cycle's end
  int code() const { return outcome.result; }
  // A stored status, a stored temperature: a reading has been read, in this
  // cycle or before.
  bool has_status() const { return !std::isnan(outcome.status); }
  bool has_temperature() const { return !std::isnan(outcome.temperature); }
  // A cycle that brought an accepted reading.
  bool reading() const { return code() == driver::REPLY_OK && outcome.temperature_read; }
};

// When a poll of n bytes has left the line: one character time a byte
// after its write began (the transmitter idle after the guard time), or
// when the write returned, if later. A write only hands the bytes to the
// port; they leave at the line's speed.
tools::Clock::time_point PollLastByte(tools::Clock::time_point write_start,
                                      tools::Clock::time_point write_end, std::size_t n,
                                      const tools::LineSettings& line);

// The response times of one wait, from the reads as they came: each frame's
// first byte (the read that brought its start character), in microseconds
// from the poll's last byte. Noise is no frame, nor is the poll's own echo.
class ResponseTimer {
 public:
  ResponseTimer(const unsigned char* request, std::size_t n) : request_(request, request + n), splitter_(0) {}
  // Bytes that reached recv_buf us after the poll's last byte.
  void Feed(std::int64_t us, const unsigned char* data, std::size_t n);
  // The wait's end: a frame still without its end character counted too.
  std::vector<std::int64_t> Finish();

 private:
  void Take(const std::vector<tools::Piece>& pieces);
  std::string request_;
  tools::Splitter splitter_;
  std::vector<std::int64_t> times_;
};

// How a cycle ended.
enum class CycleEnd {
  kDone,      // the sample is the cycle's
  kStopped,   // SIGINT, SIGTERM or SIGHUP cut it short: nothing to publish
  kLineLost,  // the line went away (without --reconnect): the run ends
};
struct Cycle {
  CycleEnd end = CycleEnd::kDone;
  bool sent = false;  // the poll went out (also when a stop cut its wait short)
  Sample sample;
  std::string lost;  // why the line is lost
};

class Host {
 public:
  // port: open on path and set to line; the host keeps it, and reopens it
  // with --reconnect.
  Host(const host::Driver& d, const Options& o, tools::Port* port, const std::string& path,
       const tools::LineSettings& line);

  // One cycle of device i (an index into Options::devices): the line made
  // ready, the poll sent, the reply collected, the sample taken.
  Cycle Poll(std::size_t i, long cycle, tools::Clock::time_point run_start);

 private:
  // Before the poll: the line reopened with --reconnect, and left quiet for
  // the guard time. False when the cycle ends here (out says why).
  bool Prepare(std::uint16_t address, Cycle* out);
  // The poll written to the line. False when the cycle ends here.
  bool Send(const host::Exchange& poll, std::uint16_t address, Cycle* out);
  // Every read handed to the poll and every wait tick passed, until the
  // driver answers ok or timeout; what reached recv_buf in received. False
  // when the cycle ends here.
  // The response times in out->sample.response_us.
  bool Collect(host::Exchange* poll, std::size_t i, std::vector<unsigned char>* received, Cycle* out);
  // The line is gone: with --reconnect the cycle goes on without it
  // (false), else it ends the run (true, *out set).
  bool Lost(const std::string& reason, Cycle* out);
  // With --trace: bytes that went out or came in, at us on the run's clock.
  void Trace(std::uint16_t address, const char* dir, const unsigned char* data, std::size_t n,
             std::int64_t us) const;
  // With --record: bytes that went out (tx) or came in (rx), now.
  void AddToRecord(tools::Channel channel, const unsigned char* data, std::size_t n) const;
  // After a timeout: the line set from the driver's settings, when it asks.
  void ApplySettings(host::Records* r);
  // The line left quiet for the guard time, what arrives in it dropped.
  // The reason when the line is found gone, else empty.
  std::string Quiet(std::uint16_t address);
  // With --reconnect: closes the port and goes on without it (true).
  bool LineLost(const std::string& reason);
  void TryReopen();

  const host::Driver& driver_;
  Options options_;
  tools::Port* port_;
  std::string path_;
  tools::LineSettings line_;
  int write_timeouts_ = 0;              // consecutive polls whose write did not finish
  tools::Clock::time_point sent_at_{};  // when the poll's last byte left the line
  tools::Clock::time_point next_reopen_{};
  std::vector<host::Records> records_;
  tools::RunClock own_clock_;  // the clock without Options::clock
};

}  // namespace host_sim
