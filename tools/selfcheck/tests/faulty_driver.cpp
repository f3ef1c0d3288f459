// SPDX-License-Identifier: MIT
// A driver library with one fault, for the self-check's own tests: it
// forwards both entry points to the built driver (T0225_DRIVER) and puts
// one fault into what the driver did, so that the self-check must fail and
// name the check and the difference. The fault is chosen when the library
// is loaded, by the environment's T0225_FAULT (the tests' FAULT); without
// it, after a frame the driver rejected or cannot judge yet, link_flag is
// cleared, a byte such input must leave alone.
// Built with T0225_CRASH, it dies of SIGILL at the first reading instead;
// with T0225_NO_ANALYSE it exports CMDSend_0225 alone.
#include <dlfcn.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../host_layout.h"

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace {

using namespace layout;

#ifdef T0225_IDENT
// Named as the driver names itself, so that only the fault fails.
[[gnu::used]] const char kIdent[] = T0225_IDENT;
#endif

using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);
using DataAnalyseFn = int (*)(DeviceRecord*, IoRecord*, SerialSettings*, void*);

void* Driver() {
  static void* handle = dlopen(T0225_DRIVER, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

bool Fault(const char* name) {
  const char* f = std::getenv("T0225_FAULT");
  if (f == nullptr || f[0] == '\0') f = "link-flag";
  return std::strcmp(f, name) == 0;
}

unsigned char* Bytes(void* record) { return static_cast<unsigned char*>(record); }

template <typename T>
T Get(const void* record, std::size_t off) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + off, sizeof v);
  return v;
}
template <typename T>
void Put(void* record, std::size_t off, T v) {
  std::memcpy(Bytes(record) + off, &v, sizeof v);
}

// The reading's raw temperature, INFO characters 5 to 8 of a reply to
// the poll: the four hex digits at frame bytes 19 to 22.
unsigned RawTemperature(const void* io) {
  char hex[5];
  std::memcpy(hex, Bytes(const_cast<void*>(io)) + kRecvBuf + 19, 4);
  hex[4] = '\0';
  return static_cast<unsigned>(std::strtoul(hex, nullptr, 16));
}

// The device record as it was before DataAnalyse_0225.
unsigned char g_before[kDeviceRecordSize];

}  // namespace

extern "C" __attribute__((visibility("default"))) int CMDSend_0225(int kind, DeviceRecord* dev,
                                                                   IoRecord* io) {
  auto fn = reinterpret_cast<CmdSendFn>(dlsym(Driver(), "CMDSend_0225"));
  if (Fault("kind3-polls") && kind == 3) kind = 0;
  if (Fault("kind4-silent") && kind == 4) kind = 3;
  const int result = fn(kind, dev, io);
  // Request kind 3 answered 0, but wait_count touched.
  if (Fault("kind3-writes") && kind == 3) Bytes(dev)[kWaitCount] ^= 1;
  if (result != 1) return result;
  const auto len = Get<std::uint32_t>(io, kSendLen);
  if (Fault("send-tail") && len < kSendBufSize) Bytes(io)[kSendBuf + len] = 'X';
  if (Fault("recv-tail")) Bytes(io)[kRecvBuf + kRecvBufSize - 1] = 0x5A;
  if (Fault("recv-len")) Put<std::uint32_t>(io, kRecvLen, 1);
  if (Fault("wait-count")) Bytes(dev)[kWaitCount] = 1;
  if (Fault("command-type")) Put<std::int32_t>(dev, kCommandType, 0x25);
  if (Fault("step-stuck")) Put<std::int32_t>(dev, kCommandStep, 1);
  return result;
}

#ifndef T0225_NO_ANALYSE
extern "C" __attribute__((visibility("default"))) int DataAnalyse_0225(DeviceRecord* dev, IoRecord* io,
                                                                       SerialSettings* s, void* extra) {
  auto fn = reinterpret_cast<DataAnalyseFn>(dlsym(Driver(), "DataAnalyse_0225"));
  const auto recv_len = Get<std::uint32_t>(io, kRecvLen);
#ifdef T0225_CRASH
  // As code for a newer CPU dies on an older one, at the first reading.
  if (recv_len == 28) raise(SIGILL);
#endif
  // The other signals a library's code dies of, at the first reading.
  const struct {
    const char* fault;
    int sig;
  } crashes[] = {{"SIGBUS", SIGBUS}, {"SIGSEGV", SIGSEGV}, {"SIGFPE", SIGFPE}, {"SIGTRAP", SIGTRAP}};
  for (const auto& c : crashes) {
    if (recv_len == 28 && Fault(c.fault)) raise(c.sig);
  }
  std::memcpy(g_before, dev, sizeof g_before);
  // The wait given up one poll early: at wait_count 5 as at 6.
  if (Fault("timeout-at-five") && Bytes(dev)[kWaitCount] == 5) Bytes(dev)[kWaitCount] = 6;
  const unsigned char apply_before = Bytes(s)[kApply];
  const int result = fn(dev, io, s, extra);

  if (result == 2 || result == 3) {
    if (Fault("link-flag")) Bytes(dev)[kLinkFlag] = 0;
  }
  if (result == 2) {
    if (Fault("console")) std::printf("\r\n");
    // The link counters cleared, all but link_counter.
    if (Fault("link-counter") && Get<std::int32_t>(dev, kLinkCounter) == 0)
      Put<std::int32_t>(dev, kLinkCounter, 1);
  }
  if (result == 4) {
    if (Fault("baud")) Put<std::uint32_t>(s, kBaud, 19200);
    if (Fault("data-bits")) Bytes(s)[kDataBits] = 7;
    if (Fault("stop-bits")) Bytes(s)[kStopBits] = 2;
    if (Fault("parity")) Bytes(s)[kParity] = 2;
    // apply set to 2, not 1, where the host had not cleared it (the
    // first timeout, not the one after the host applied the settings).
    if (Fault("apply") && apply_before != 0) Bytes(s)[kApply] = 2;
    if (Fault("timeout-wait")) Bytes(dev)[kWaitCount] = 7;
  }
  if (result == 1 && recv_len >= 28) {
    const double status = Get<double>(dev, PointValue(kStatusPoint));
    if (Fault("negative-zero") && status == 0.0) Put<double>(dev, PointValue(kStatusPoint), -0.0);
    // The quotient in double precision, as a build whose float division
    // is done wider would store it.
    if (Fault("double-quotient")) {
      Put<double>(dev, PointValue(kTemperaturePoint), static_cast<double>(RawTemperature(io)) / 100.0);
    }
    // A byte no field names, and one past the I/O record.
    if (Fault("stray")) {
      Bytes(dev)[40] ^= 0xFF;
      Bytes(io)[kIoRecordSize] ^= 0xFF;
    }
    // On records that are not 8-byte aligned, the temperature read a byte
    // off.
    if (Fault("misaligned") && reinterpret_cast<std::uintptr_t>(dev) % 8 != 0) {
      Put<double>(dev, PointValue(kTemperaturePoint), 0.0);
    }
    for (int i = 0; i < 3; ++i) {
      const std::size_t value = PointValue(i);
      const std::size_t event = PointEvent(i);
      // Any disabled byte other than 0 keeps the point as it was.
      if (Fault("disabled-nonzero") && Bytes(dev)[PointDisabled(i)] != 0) {
        std::memcpy(Bytes(dev) + value, g_before + value, 16);
      }
      // A point held in its band gets the reading as its event_value.
      if (Fault("band-writes-event") && std::memcmp(Bytes(dev) + value, g_before + value, 8) == 0 &&
          Get<double>(g_before, value) >= 0.0) {
        std::memcpy(Bytes(dev) + event, Bytes(dev) + PointValue(kTemperaturePoint), 8);
      }
    }
  }
  return result;
}
#endif
