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
//   3. After REPLY_TIMEOUT the line is set from SerialSettings when apply is
//      1, and apply is cleared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/host_records.h"
#include "tools/common/capture.h"
#include "tools/common/line.h"
#include "tools/common/signals.h"

namespace host {

// How much of each record the host allocates: the driver's fields end there.
inline constexpr std::size_t kDeviceRecordBytes =
    driver::device::PointConfigTable::base + driver::device::PointConfigTable::stride * (driver::SENSOR_STATUS + 1);
inline constexpr std::size_t kIoRecordBytes = driver::port::recv_len.offset + sizeof(std::uint32_t);
inline constexpr std::size_t kSerialSettingsBytes = driver::serial::apply.offset + sizeof(std::uint8_t);
static_assert(kIoRecordBytes == 9232 && kSerialSettingsBytes == 8, "the host's record sizes");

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
  std::int32_t address = 0x2001;
  std::int32_t device_no = 1;
};

struct Options {
  std::vector<DeviceSetup> devices;
  AlarmPoint alarms[3];
  std::chrono::milliseconds wait_tick{200};
  bool discard_echo = false;
  bool trace = false;
  // --record: both directions of the line, as they were written and read.
  tools::CaptureWriter* record = nullptr;
  const tools::RunClock* clock = nullptr;
};

// What one cycle of one device left in its record.
struct Sample {
  long cycle = 0;
  std::int32_t address = 0;
  int code = 0;
  double temperature = 0;
  double status = 0;
  double alarm[3] = {0, 0, 0};  // UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM
  double ms = 0;
  double at = 0;  // seconds since the first cycle began, at its end
};

class Host {
 public:
  // fd: the open line, set to line; the host keeps it.
  Host(const Driver& d, const Options& o, int fd, const tools::LineSettings& line);

  // One cycle of device i (an index into Options::devices).
  Sample Poll(std::size_t i, long cycle, tools::Clock::time_point run_start);

 private:
  void Trace(std::int32_t address, const char* dir, const unsigned char* data, std::size_t n) const;
  void ApplySettings();

  const Driver& driver_;
  Options options_;
  int fd_;
  std::vector<Record<DeviceRecord>> devs_;
  Record<IoRecord> io_;
  Record<SerialSettings> settings_;
};

}  // namespace host
