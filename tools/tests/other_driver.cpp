// SPDX-License-Identifier: MIT
// Another build of the driver, for the tests of a tool that takes its
// verdict from the library it loads: the build's own driver (T0225_DRIVER)
// with three differences. A stored temperature is one degree higher, a
// rejected frame is accepted (nothing stored), and every call of
// DataAnalyse_0225 prints a console line.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>

#include "driver/host_interface.h"
#include "driver/host_records.h"

namespace {

void* Real() {
  static void* handle = dlopen(T0225_DRIVER, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CMDSend_0225(int kind, DeviceRecord* dev,
                                                                   IoRecord* io) {
  return reinterpret_cast<driver::CmdSendFn>(dlsym(Real(), "CMDSend_0225"))(kind, dev, io);
}

extern "C" __attribute__((visibility("default"))) int DataAnalyse_0225(DeviceRecord* dev, IoRecord* io,
                                                                       SerialSettings* s, void* extra) {
  const auto fn = reinterpret_cast<driver::DataAnalyseFn>(dlsym(Real(), "DataAnalyse_0225"));
  const double before = driver::Get(dev, driver::device::value, driver::TEMPERATURE);
  const int result = fn(dev, io, s, extra);
  std::printf("another build\r\n");
  const double t = driver::Get(dev, driver::device::value, driver::TEMPERATURE);
  if (result == driver::REPLY_OK && !std::isnan(t) && !(t == before)) {
    driver::Set(dev, driver::device::value, driver::TEMPERATURE, t + 1.0);
  }
  return result == driver::REPLY_BAD ? driver::REPLY_OK : result;
}
