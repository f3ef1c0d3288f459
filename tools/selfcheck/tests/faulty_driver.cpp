// SPDX-License-Identifier: MIT
// A driver library with one fault, for the self-check's own test: it
// forwards both entry points to the built driver (T0225_DRIVER) and, after
// a frame the driver rejected or cannot judge yet, clears link_flag, a byte
// such input must leave alone. The self-check must fail and name the check.
// Built with T0225_CRASH, it dies of SIGILL at the first reading instead.
#include <dlfcn.h>

#include <csignal>

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace {

// Named as the driver names itself, so that only the fault fails.
[[gnu::used]] const char kIdent[] = T0225_IDENT;

using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);
using DataAnalyseFn = int (*)(DeviceRecord*, IoRecord*, SerialSettings*, void*);

void* Driver() {
  static void* handle = dlopen(T0225_DRIVER, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CMDSend_0225(int kind, DeviceRecord* dev,
                                                                   IoRecord* io) {
  auto fn = reinterpret_cast<CmdSendFn>(dlsym(Driver(), "CMDSend_0225"));
  return fn(kind, dev, io);
}

extern "C" __attribute__((visibility("default"))) int DataAnalyse_0225(DeviceRecord* dev, IoRecord* io,
                                                                       SerialSettings* s, void* extra) {
  auto fn = reinterpret_cast<DataAnalyseFn>(dlsym(Driver(), "DataAnalyse_0225"));
#ifdef T0225_CRASH
  // As code for a newer CPU dies on an older one, at the first reading.
  unsigned recv_len;
  __builtin_memcpy(&recv_len, reinterpret_cast<unsigned char*>(io) + 9228, sizeof recv_len);
  if (recv_len == 28) raise(SIGILL);
#endif
  const int result = fn(dev, io, s, extra);
  if (result == 2 || result == 3) reinterpret_cast<unsigned char*>(dev)[1] = 0;  // link_flag
  return result;
}
