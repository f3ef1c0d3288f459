// The acquisition host, on a desk: loads the driver by name, owns the
// records and drives the serial line through poll cycles.
//
// One cycle for one device:
//   1. CMDSend_0225 with request kind 0; send_len bytes of send_buf go out.
//   2. Received bytes are appended to recv_buf (recv_len keeps count) and
//      DataAnalyse_0225 is called after each arrival. While it answers
//      REPLY_INCOMPLETE the host waits; every wait tick that passes without
//      a complete reply raises wait_count by one and asks again. The driver
//      declares the timeout, at the sixth tick.
//      A rejected frame (REPLY_BAD) does not end the wait: on a shared bus
//      another device's frame may come first, so recv_buf starts afresh from
//      the next start character and the wait goes on.
//   3. After REPLY_TIMEOUT the line is set from SerialSettings when apply is
//      1, and apply is cleared.
// Before each poll the line is left quiet for a guard time, at least 3.5
// character times, and what arrives in it (a late reply to an earlier
// poll) is dropped, so that it is never taken for this poll's reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/host_records.h"
#include "tools/common/capture.h"
#include "tools/common/line.h"
#include "tools/common/receive.h"
#include "tools/common/signals.h"

namespace host {

using tools::kDeviceRecordBytes;
using tools::kIoRecordBytes;
using tools::kSerialSettingsBytes;

// The driver's answers, as the host acts on them.
enum Result : int { kOk = 1, kBad = 2, kIncomplete = 3, kTimeout = 4 };
const char* ResultName(int code);

// A zeroed record, 8-byte aligned.
template <typename Rec>
class Record {
 public:
  explicit Record(std::size_t bytes) : words_(new std::uint64_t[(bytes + 7) / 8]()) {}
  Rec* get() const { return reinterpret_cast<Rec*>(words_.get()); }

 private:
  std::unique_ptr<std::uint64_t[]> words_;
};

using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);
using DataAnalyseFn = int (*)(DeviceRecord*, IoRecord*, SerialSettings*, void*);

inline constexpr char kDriverName[] = "libtemperature0225.so";

// The directory of the running program.
std::string ProgramDir();

// Where the tools look for the driver when no --driver is given: beside the
// program, in ../lib of an installation, or where the build tree puts it.
std::string DefaultDriverPath();

// The driver as the unit loads it. Empty error on success.
struct Driver {
  void* handle = nullptr;
  CmdSendFn cmd_send = nullptr;
  DataAnalyseFn analyse = nullptr;
  std::string Load(const std::string& path);
  ~Driver();
};

// The host's tables for the three alarm points.
struct AlarmPoint {
  float limit = 0;
  float hysteresis = 0;
  bool disabled = false;
};

struct DeviceSetup {
  std::uint16_t address = 0x2001;
  std::int32_t device_no = 1;
};

// The alarm points 0, 1 and 2 as every output names them; options take
// these names in any case, the driver's (UPPER_ALARM_A ...) and the numbers.
inline constexpr const char* kAlarmNames[3] = {"UPPER_A", "UPPER_B", "LOWER"};
// The point for a name or number, or -1.
int AlarmPointOf(const std::string& name);

struct Options {
  std::vector<DeviceSetup> devices;
  AlarmPoint alarms[3];
  std::chrono::microseconds wait_tick{200000};
  bool discard_echo = false;
  bool trace = false;
  bool reconnect = false;  // a lost line is reopened once a second instead of ending the run
  // --record: both directions of the line, as they were written and read.
  tools::CaptureWriter* record = nullptr;
  const tools::RunClock* clock = nullptr;
};

// What one cycle of one device left in its record.
struct Sample {
  long cycle = 0;
  std::uint16_t address = 0;
  int code = 0;
  // What this cycle's accepted frame carried: its status byte, and a
  // temperature the driver stored (a status other than 1 and the
  // temperature's characters in INFO). Neither on a timeout or a rejected
  // reply, nor for a frame without a reading (an echoed poll carries a
  // status and no temperature).
  bool has_status = false;
  bool has_temperature = false;
  // The record holds a temperature from some reading, this cycle's or an
  // earlier one: the one the alarms were evaluated at.
  bool has_stored_temperature = false;
  double temperature = 0;  // the record's, as it stands after the cycle
  double status = 0;       // the record's, as it stands after the cycle
  double alarm[3] = {0, 0, 0};  // UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM
  double ms = 0;
  double at = 0;  // seconds since the first cycle began, at its end
  std::chrono::system_clock::time_point time;  // the cycle's end
  // A cycle that brought an accepted reading.
  bool reading() const { return code == kOk && has_temperature; }
};

// How a cycle ended.
enum class CycleEnd {
  kDone,      // the sample is the cycle's
  kStopped,   // SIGINT or SIGTERM cut it short: nothing to publish
  kLineLost,  // the line went away (without --reconnect): the run ends
};
struct Cycle {
  CycleEnd end = CycleEnd::kDone;
  bool sent = false;  // the poll went out (also when a stop cut its wait short)
  Sample sample;
  std::string lost;  // why the line is lost
};

// The driver's console lines. It prints them with printf on standard
// output, some without a line end; the host takes them through a pipe and
// writes them on standard error, each line ended, so that standard output
// carries only the cycles.
class Console {
 public:
  // Puts a pipe on standard output. Empty on success.
  std::string Capture();
  // After each driver call: what it printed, to standard error.
  void Relay();

 private:
  int read_fd_ = -1;
};

class Host {
 public:
  // port: open on path and set to line; the host keeps it, and reopens it
  // with --reconnect.
  Host(const Driver& d, const Options& o, Console* console, tools::Port* port, const std::string& path,
       const tools::LineSettings& line);

  // One cycle of device i (an index into Options::devices).
  Cycle Poll(std::size_t i, long cycle, tools::Clock::time_point run_start);

 private:
  void Trace(std::uint16_t address, const char* dir, const unsigned char* data, std::size_t n) const;
  // With --record: bytes that went out (tx) or came in (rx), now.
  void AddToRecord(tools::Channel channel, const unsigned char* data, std::size_t n) const;
  void ApplySettings();
  // The line left quiet for the guard time, what arrives in it dropped.
  // The reason when the line is found gone, else empty.
  std::string Quiet(std::uint16_t address);
  // The driver's verdict on recv_buf. After a rejected frame the buffer
  // starts afresh from the next start character and is judged again.
  int Judge(DeviceRecord* dev, bool* rejected);
  // Appends received bytes and judges them.
  int Feed(DeviceRecord* dev, const unsigned char* data, std::size_t n, bool* rejected);
  // One DataAnalyse_0225 call on dev, its console lines relayed.
  std::function<int()> Analyse(DeviceRecord* dev);
  // With --reconnect: closes the port and goes on without it (true).
  bool LineLost(const std::string& reason);
  void TryReopen();

  const Driver& driver_;
  Options options_;
  Console* console_;
  tools::Port* port_;
  std::string path_;
  tools::LineSettings line_;
  int write_timeouts_ = 0;  // consecutive polls whose write did not finish
  tools::Clock::time_point next_reopen_{};
  std::vector<Record<DeviceRecord>> devs_;
  std::vector<bool> has_temperature_;  // by device: the record holds a reading's temperature
  Record<IoRecord> io_;
  Record<SerialSettings> settings_;
};

}  // namespace host
