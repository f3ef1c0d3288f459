#include "tools/host_sim/host.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/text.h"

namespace host {
namespace {

using namespace driver;

// Request kind 0: the ordinary poll.
constexpr int kPollRequest = 0;

// The host's parity codes in SerialSettings.
constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;

// Drops the copy of our own request that an echoing RS-485 adapter sends
// back before the reply. Bytes are held while they repeat the request; at
// the first byte that differs they all pass on, so a line without echo
// loses nothing.
class EchoFilter {
 public:
  EchoFilter(const unsigned char* request, std::size_t n, bool active) : request_(request), n_(n), active_(active) {}

  // Appends to out what is not echo; true once a whole echo was dropped.
  bool Feed(const unsigned char* in, std::size_t n, std::vector<unsigned char>* out) {
    bool dropped = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (active_ && in[i] == request_[matched_]) {
        if (++matched_ == n_) {
          active_ = false;
          dropped = true;
        }
        continue;
      }
      if (active_) {
        out->insert(out->end(), request_, request_ + matched_);
        active_ = false;
      }
      out->push_back(in[i]);
    }
    return dropped;
  }

 private:
  const unsigned char* request_;
  std::size_t n_;
  bool active_;
  std::size_t matched_ = 0;
};

}  // namespace

const char* ResultName(int code) {
  switch (code) {
    case kOk: return "ok";
    case kBad: return "bad";
    case kIncomplete: return "incomplete";
    case kTimeout: return "timeout";
    default: return "unknown";
  }
}

std::string Driver::Load(const std::string& path) {
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    return "cannot load the driver: " + std::string(e != nullptr ? e : path.c_str());
  }
  // The unit finds the entry points by name, exactly as here.
  cmd_send = reinterpret_cast<CmdSendFn>(::dlsym(handle, "CMDSend_0225"));
  analyse = reinterpret_cast<DataAnalyseFn>(::dlsym(handle, "DataAnalyse_0225"));
  if (cmd_send == nullptr) return path + ": no symbol CMDSend_0225";
  if (analyse == nullptr) return path + ": no symbol DataAnalyse_0225";
  return {};
}

Driver::~Driver() {
  if (handle != nullptr) ::dlclose(handle);
}

Host::Host(const Driver& d, const Options& o, int fd, const tools::LineSettings& line)
    : driver_(d), options_(o), fd_(fd), io_(kIoRecordBytes), settings_(kSerialSettingsBytes) {
  for (const DeviceSetup& s : o.devices) {
    devs_.emplace_back(kDeviceRecordBytes);
    DeviceRecord* dev = devs_.back().get();
    Set(dev, device::address, s.address);
    Set(dev, device::device_no, s.device_no);
    const Point points[3] = {UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM};
    for (int i = 0; i < 3; ++i) {
      // A negative value: not yet evaluated.
      Set(dev, device::value, points[i], -1.0);
      Set(dev, device::limit, points[i], o.alarms[i].limit);
      Set(dev, device::hysteresis, points[i], o.alarms[i].hysteresis);
      Set(dev, device::disabled, points[i], static_cast<std::int8_t>(o.alarms[i].disabled ? 1 : 0));
    }
  }
  SerialSettings* s = settings_.get();
  Set(s, serial::baud, static_cast<std::uint32_t>(line.baud));
  Set(s, serial::data_bits, static_cast<std::uint8_t>(line.data_bits));
  Set(s, serial::stop_bits, static_cast<std::uint8_t>(line.stop_bits));
  Set(s, serial::parity, line.parity == tools::Parity::kNone  ? kParityNone
                         : line.parity == tools::Parity::kOdd ? kParityOdd
                                                              : kParityEven);
  Set(s, serial::apply, std::uint8_t{0});
}

void Host::Trace(std::int32_t address, const char* dir, const unsigned char* data, std::size_t n) const {
  if (!options_.trace) return;
  std::fprintf(stderr, "host-sim: 0x%04X %s %s\n", static_cast<unsigned>(address), dir,
               n == 0 ? "(nothing)" : tools::Escape(data, n).c_str());
}

void Host::ApplySettings() {
  SerialSettings* s = settings_.get();
  if (Get(s, serial::apply) != 1) return;
  tools::LineSettings line;
  line.baud = Get(s, serial::baud);
  line.data_bits = Get(s, serial::data_bits);
  line.stop_bits = Get(s, serial::stop_bits);
  const std::uint8_t parity = Get(s, serial::parity);
  line.parity = parity == kParityOdd ? tools::Parity::kOdd : parity == kParityEven ? tools::Parity::kEven
                                                                                   : tools::Parity::kNone;
  const std::string err = tools::ApplyLine(fd_, line);
  Set(s, serial::apply, std::uint8_t{0});
  tools::LineSettings now;
  if (!err.empty()) {
    std::fprintf(stderr, "host-sim: the driver's line settings %s: %s\n", tools::Describe(line).c_str(), err.c_str());
  } else if (tools::ReadLine(fd_, &now).empty()) {
    std::fprintf(stderr, "host-sim: line set to %s from the driver's settings\n", tools::Describe(now).c_str());
  }
}

Sample Host::Poll(std::size_t i, long cycle, tools::Clock::time_point run_start) {
  DeviceRecord* dev = devs_[i].get();
  IoRecord* io = io_.get();
  const std::int32_t address = options_.devices[i].address;
  const auto start = tools::Clock::now();

  // Bytes left on the line from an earlier exchange are no part of the reply.
  ::tcflush(fd_, TCIFLUSH);
  driver_.cmd_send(kPollRequest, dev, io);
  std::fflush(stdout);
  const std::uint32_t send_len = Get(io, port::send_len);
  const unsigned char* send_buf = At(io, port::send_buf);
  if (options_.record != nullptr) options_.record->Add(options_.clock->Now(), tools::Channel::kTx, send_buf, send_len);
  std::string err = tools::WriteAll(fd_, send_buf, send_len);
  if (!err.empty()) std::fprintf(stderr, "host-sim: %s\n", err.c_str());
  Trace(address, ">>", send_buf, send_len);

  unsigned char* recv_buf = At(io, port::recv_buf);
  std::vector<unsigned char> received;  // everything that reached recv_buf, for the trace
  std::vector<unsigned char> fresh;
  EchoFilter echo(send_buf, send_len, options_.discard_echo);
  auto next_tick = tools::Clock::now() + options_.wait_tick;
  int code = kIncomplete;
  while (code == kIncomplete && !tools::StopRequested()) {
    std::uint32_t recv_len = Get(io, port::recv_len);
    const std::size_t room = port::recv_buf.size - recv_len;
    pollfd p{fd_, static_cast<short>(room > 0 ? POLLIN : 0), 0};
    const int ready = tools::WaitUntil(&p, 1, next_tick);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      unsigned char chunk[port::recv_buf.size];
      const ssize_t n = ::read(fd_, chunk, room);
      if (n > 0 && options_.record != nullptr) {
        options_.record->Add(options_.clock->Now(), tools::Channel::kRx, chunk, static_cast<std::size_t>(n));
      }
      if (n > 0) {
        fresh.clear();
        if (echo.Feed(chunk, static_cast<std::size_t>(n), &fresh)) Trace(address, "<< echo dropped:", send_buf, send_len);
        if (!fresh.empty()) {
          std::memcpy(recv_buf + recv_len, fresh.data(), fresh.size());
          recv_len += static_cast<std::uint32_t>(fresh.size());
          Set(io, port::recv_len, recv_len);
          received.insert(received.end(), fresh.begin(), fresh.end());
          code = driver_.analyse(dev, io, settings_.get(), nullptr);
          std::fflush(stdout);
        }
      }
    }
    if (code == kIncomplete && tools::Clock::now() >= next_tick) {
      const std::uint8_t waits = Get(dev, device::wait_count);
      if (waits < 0xFF) Set(dev, device::wait_count, static_cast<std::uint8_t>(waits + 1));
      next_tick += options_.wait_tick;
      code = driver_.analyse(dev, io, settings_.get(), nullptr);
      std::fflush(stdout);
    }
  }
  Trace(address, "<<", received.data(), received.size());
  if (code == kTimeout) ApplySettings();

  const auto end = tools::Clock::now();
  Sample s;
  s.cycle = cycle;
  s.address = address;
  s.code = code;
  s.temperature = Get(dev, device::value, TEMPERATURE);
  s.status = Get(dev, device::value, SENSOR_STATUS);
  s.alarm[0] = Get(dev, device::value, UPPER_ALARM_A);
  s.alarm[1] = Get(dev, device::value, UPPER_ALARM_B);
  s.alarm[2] = Get(dev, device::value, LOWER_ALARM);
  s.ms = tools::Millis(end - start);
  s.at = std::chrono::duration<double>(end - run_start).count();
  return s;
}

}  // namespace host
