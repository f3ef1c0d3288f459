// SPDX-License-Identifier: MIT
// Fuzz target: the driver's answer against the explanation frame-tool
// gives of it. frame-tool decode prints the loaded driver's verdict and
// explains it with tools::JudgeReply, which restates the reply path's
// checks, their order and what each stores; the field positions, the hex
// digits and the checksum it reads with are the driver's own
// (driver/host_interface.h, codec/). Where the two differ decode prints
// the driver's answer unexplained (tools::DriverVerdict). Here both judge
// every input, and any difference in the answer (1, 2 or 3), in the status
// stored or in the temperature stored aborts.
//
// Input: two bytes, the polled address word (high byte first), then the
// received bytes, at most 4096 (the rest is not used).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "driver/host_interface.h"
#include "driver/host_records.h"
#include "driver/temperature.h"
#include "tools/common/frame_view.h"

namespace {

[[noreturn]] void Differ(const char* what) {
  std::fprintf(stderr, "PROPERTY FAILED: the driver and frame-tool differ in %s\n", what);
  std::abort();
}

alignas(8) unsigned char dev_bytes[driver::kDeviceRecordBytes];
alignas(8) unsigned char io_bytes[driver::kIoRecordBytes];
alignas(8) unsigned char settings_bytes[driver::kSerialSettingsBytes];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto polled = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::size_t n = size - 2 > driver::kRecvCapacity ? driver::kRecvCapacity : size - 2;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), n);

  std::memset(dev_bytes, 0, sizeof dev_bytes);
  std::memset(io_bytes, 0, sizeof io_bytes);
  std::memset(settings_bytes, 0, sizeof settings_bytes);
  auto* dev = reinterpret_cast<DeviceRecord*>(dev_bytes);
  auto* io = reinterpret_cast<IoRecord*>(io_bytes);
  auto* settings = reinterpret_cast<SerialSettings*>(settings_bytes);
  driver::Set(dev, driver::device::address, static_cast<std::int32_t>(polled));
  // Nothing stored yet: NaN, so that a stored 0 shows.
  driver::Set(dev, driver::device::value, driver::SENSOR_STATUS, std::nan(""));
  driver::Set(dev, driver::device::value, driver::TEMPERATURE, std::nan(""));
  CMDSend_0225(driver::kRequestPoll, dev, io);
  std::memcpy(driver::At(io, driver::port::recv_buf), bytes.data(), n);
  driver::Set(io, driver::port::recv_len, static_cast<std::uint32_t>(n));
  const int result = DataAnalyse_0225(dev, io, settings, nullptr);

  const tools::ReplyVerdict v = tools::JudgeReply(bytes, polled);
  if (result != v.result) Differ("the answer");
  const double status = driver::Get(dev, driver::device::value, driver::SENSOR_STATUS);
  const double t = driver::Get(dev, driver::device::value, driver::TEMPERATURE);
  if (std::isnan(status) == v.has_status) Differ("whether a status is stored");
  if (v.has_status && status != static_cast<double>(v.status)) Differ("the status");
  if (std::isnan(t) == v.has_temperature) Differ("whether a temperature is stored");
  if (v.has_temperature && t != static_cast<double>(v.celsius)) Differ("the temperature");
  // decode then prints the rules' explanation as the verdict.
  tools::DriverAnswer answer;
  answer.result = result;
  answer.status = status;
  answer.temperature = t;
  if (!tools::DriverVerdict(v, answer).explained) Differ("what decode explains");
  return 0;
}
