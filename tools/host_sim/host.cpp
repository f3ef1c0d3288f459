#include "tools/host_sim/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/frame.h"
#include "codec/hex.h"
#include "tools/common/numbers.h"
#include "tools/common/receive.h"
#include "tools/common/text.h"

#ifndef T0225_DRIVER_FROM_TOOLS
#define T0225_DRIVER_FROM_TOOLS "libtemperature0225.so"
#endif
#ifndef T0225_DRIVER_FROM_INSTALLED_TOOLS
#define T0225_DRIVER_FROM_INSTALLED_TOOLS "../lib/libtemperature0225.so"
#endif

namespace host {
namespace {

using namespace driver;

// The host's parity codes in SerialSettings.
constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;

// The quiet time before a poll, in character times, as Modbus RTU keeps it.
constexpr double kGuardChars = 3.5;
// How long the guard waits for a line that keeps talking.
constexpr auto kGuardLimit = std::chrono::seconds(1);
// Polls in a row whose write cannot finish before the line counts as lost.
constexpr int kWriteTimeoutsLost = 3;
// How often a lost line is tried again with --reconnect.
constexpr auto kReopenEvery = std::chrono::seconds(1);

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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

// What the driver read from the frame it accepted, which recv_buf holds
// from index 0 up to its CR at recv_len - 1: with response code 02, the
// status from INFO's first byte and, unless the status is 1 (no reading),
// the temperature from INFO bytes 3 and 4, each only when its characters
// lie inside INFO.
struct Carried {
  bool status = false;
  bool temperature = false;
};
Carried CarriedBy(const unsigned char* frame, std::uint32_t len) {
  constexpr std::size_t kResponsePos = 7;      // RTN after SOI, VER, ADR, CID1
  constexpr std::size_t kStatusPos = 13;       // INFO byte 0
  constexpr std::size_t kTemperaturePos = 19;  // INFO bytes 3 and 4
  constexpr std::size_t kChecksumChars = 4;
  constexpr std::uint8_t kStatusNoReading = 1;
  Carried c;
  if (len < codec::kFrameOverheadChars || frame[kResponsePos] != '0' || frame[kResponsePos + 1] != '2') return c;
  const std::size_t info_end = len - 1 - kChecksumChars;
  c.status = info_end >= kStatusPos + 2;
  c.temperature = c.status && codec::AscToHex(frame + kStatusPos) != kStatusNoReading && info_end >= kTemperaturePos + 4;
  return c;
}

}  // namespace

int AlarmPointOf(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "0" || n == "upper_a" || n == "upper_alarm_a") return 0;
  if (n == "1" || n == "upper_b" || n == "upper_alarm_b") return 1;
  if (n == "2" || n == "lower" || n == "lower_alarm") return 2;
  return -1;
}

const char* ResultName(int code) {
  const char* name = tools::ReplyResultName(code);
  return name != nullptr ? name : "unknown";
}

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string DefaultDriverPath() {
  const std::string dir = ProgramDir();
  for (const std::string& candidate : {dir + "/" + kDriverName, dir + "/" + T0225_DRIVER_FROM_INSTALLED_TOOLS}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return dir + "/" + T0225_DRIVER_FROM_TOOLS;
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

std::string Console::Capture() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return ErrnoText("pipe");
  if (::dup2(p[1], STDOUT_FILENO) < 0) return ErrnoText("dup2");
  ::close(p[1]);
  read_fd_ = p[0];
  return {};
}

void Console::Relay() {
  std::fflush(stdout);
  if (read_fd_ < 0) return;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.empty()) return;
  if (text.back() != '\n') text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Host::Host(const Driver& d, const Options& o, Console* console, tools::Port* port, const std::string& path,
           const tools::LineSettings& line)
    : driver_(d),
      options_(o),
      console_(console),
      port_(port),
      path_(path),
      line_(line),
      has_temperature_(o.devices.size(), false),
      io_(kIoRecordBytes),
      settings_(kSerialSettingsBytes) {
  for (const DeviceSetup& s : o.devices) {
    devs_.emplace_back(kDeviceRecordBytes);
    DeviceRecord* dev = devs_.back().get();
    Set(dev, device::address, static_cast<std::int32_t>(s.address));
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

void Host::Trace(std::uint16_t address, const char* dir, const unsigned char* data, std::size_t n) const {
  if (!options_.trace) return;
  std::fprintf(stderr, "host-sim: %s %s %s\n", tools::AddressText(address).c_str(), dir,
               n == 0 ? "(nothing)" : tools::Escape(data, n).c_str());
}

void Host::AddToRecord(tools::Channel channel, const unsigned char* data, std::size_t n) const {
  if (options_.record != nullptr) options_.record->Add(options_.clock->Now(), channel, data, n);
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
  Set(s, serial::apply, std::uint8_t{0});
  // A line that is away gets the settings when it is back.
  if (!port_->is_open()) {
    line_ = line;
    return;
  }
  const std::string err = tools::ApplyLine(port_->fd(), line);
  tools::LineSettings now;
  if (!err.empty()) {
    std::fprintf(stderr, "host-sim: the driver's line settings %s: %s\n", tools::Describe(line).c_str(), err.c_str());
  } else {
    line_ = line;
    if (tools::ReadLine(port_->fd(), &now).empty()) {
      std::fprintf(stderr, "host-sim: line set to %s from the driver's settings\n", tools::Describe(now).c_str());
    }
  }
}

std::string Host::Quiet(std::uint16_t address) {
  const int fd = port_->fd();
  ::tcflush(fd, TCIFLUSH);
  const auto guard = std::chrono::duration_cast<tools::Clock::duration>(tools::CharTime(line_) * kGuardChars);
  const auto limit = tools::Clock::now() + kGuardLimit + guard;
  auto quiet_until = tools::Clock::now() + guard;
  std::string dropped;
  while (!tools::StopRequested()) {
    const auto now = tools::Clock::now();
    if (now >= quiet_until || now >= limit) break;
    pollfd p{fd, POLLIN, 0};
    if (tools::WaitUntil(&p, 1, std::min(quiet_until, limit)) <= 0) continue;
    if ((p.revents & POLLIN) != 0) {
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        AddToRecord(tools::Channel::kRx, reinterpret_cast<const unsigned char*>(buf), static_cast<std::size_t>(n));
        dropped.append(buf, static_cast<std::size_t>(n));
        quiet_until = tools::Clock::now() + guard;
        continue;
      }
      if (n == 0) return "end of file: the far end hung up";
      if (errno != EAGAIN && errno != EINTR) return ErrnoText("read");
    }
    const std::string gone = tools::HangupReason(p.revents);
    if (!gone.empty()) return gone;
  }
  if (!dropped.empty()) {
    Trace(address, "<< dropped before the poll:", reinterpret_cast<const unsigned char*>(dropped.data()),
          dropped.size());
  }
  return {};
}

int Host::Judge(DeviceRecord* dev, bool* rejected) {
  return tools::JudgeReceived(Analyse(dev), io_.get(), rejected);
}

int Host::Feed(DeviceRecord* dev, const unsigned char* data, std::size_t n, bool* rejected) {
  return tools::FeedReceived(Analyse(dev), io_.get(), data, n, rejected);
}

std::function<int()> Host::Analyse(DeviceRecord* dev) {
  return [this, dev] {
    const int code = driver_.analyse(dev, io_.get(), settings_.get(), nullptr);
    console_->Relay();
    return code;
  };
}

bool Host::LineLost(const std::string& reason) {
  if (!options_.reconnect) return false;
  std::fprintf(stderr, "host-sim: line lost: %s: %s; reopening it once a second\n", path_.c_str(), reason.c_str());
  port_->Close();
  write_timeouts_ = 0;
  next_reopen_ = tools::Clock::now() + kReopenEvery;
  return true;
}

void Host::TryReopen() {
  if (tools::Clock::now() < next_reopen_) return;
  next_reopen_ = tools::Clock::now() + kReopenEvery;
  if (!port_->Open(path_).empty()) return;
  const std::string err = tools::ApplyLine(port_->fd(), line_);
  if (!err.empty()) {
    port_->Close();
    return;
  }
  std::fprintf(stderr, "host-sim: line back: %s reopened at %s\n", path_.c_str(), tools::Describe(line_).c_str());
}

Cycle Host::Poll(std::size_t i, long cycle, tools::Clock::time_point run_start) {
  DeviceRecord* dev = devs_[i].get();
  IoRecord* io = io_.get();
  const std::uint16_t address = options_.devices[i].address;
  const auto start = tools::Clock::now();
  Cycle out;
  auto lost = [&](const std::string& reason) {
    if (LineLost(reason)) return false;
    out.end = CycleEnd::kLineLost;
    out.lost = reason;
    return true;
  };

  if (!port_->is_open() && options_.reconnect) TryReopen();
  if (port_->is_open()) {
    const std::string gone = Quiet(address);
    if (!gone.empty() && lost(gone)) return out;
  }
  if (tools::StopRequested()) {
    out.end = CycleEnd::kStopped;
    return out;
  }
  driver_.cmd_send(tools::kPollRequest, dev, io);
  console_->Relay();
  const std::uint32_t send_len = Get(io, port::send_len);
  const unsigned char* send_buf = At(io, port::send_buf);
  if (port_->is_open()) {
    const tools::WriteResult w = tools::WriteAll(port_->fd(), send_buf, send_len,
                                                 tools::Clock::now() + tools::WriteTime(send_len, line_));
    switch (w.status) {
      case tools::WriteStatus::kDone:
        write_timeouts_ = 0;
        out.sent = true;
        AddToRecord(tools::Channel::kTx, send_buf, send_len);
        Trace(address, ">>", send_buf, send_len);
        break;
      case tools::WriteStatus::kStopped:
        out.end = CycleEnd::kStopped;
        return out;
      case tools::WriteStatus::kTimedOut:
        std::fprintf(stderr, "host-sim: %s %s\n", tools::AddressText(address).c_str(), w.error.c_str());
        if (++write_timeouts_ >= kWriteTimeoutsLost &&
            lost("the far end takes no bytes: " + std::to_string(write_timeouts_) + " polls in a row not sent")) {
          return out;
        }
        break;
      case tools::WriteStatus::kLost:
        if (lost(w.error)) return out;
        break;
    }
  }

  std::vector<unsigned char> received;  // everything that reached recv_buf, for the trace
  std::vector<unsigned char> fresh;
  EchoFilter echo(send_buf, send_len, options_.discard_echo);
  auto next_tick = tools::Clock::now() + options_.wait_tick;
  int code = kIncomplete;
  bool rejected = false;
  while (code != kOk && code != kTimeout) {
    if (tools::StopRequested()) {
      out.end = CycleEnd::kStopped;
      return out;
    }
    const bool up = port_->is_open();
    auto until = next_tick;
    if (!up && options_.reconnect) until = std::min(until, next_reopen_);
    const std::uint32_t recv_len = Get(io, port::recv_len);
    pollfd p{up ? port_->fd() : -1, static_cast<short>(recv_len < port::recv_buf.size ? POLLIN : 0), 0};
    const int ready = tools::WaitUntil(&p, 1, until);
    if (up && ready > 0) {
      std::string gone;
      if ((p.revents & POLLIN) != 0) {
        unsigned char chunk[port::recv_buf.size];
        const ssize_t n = ::read(port_->fd(), chunk, sizeof chunk);
        if (n > 0) {
          AddToRecord(tools::Channel::kRx, chunk, static_cast<std::size_t>(n));
          fresh.clear();
          if (echo.Feed(chunk, static_cast<std::size_t>(n), &fresh)) Trace(address, "<< echo dropped:", send_buf, send_len);
          received.insert(received.end(), fresh.begin(), fresh.end());
          if (!fresh.empty()) code = Feed(dev, fresh.data(), fresh.size(), &rejected);
        } else if (n == 0) {
          gone = "end of file: the far end hung up";
        } else if (errno != EAGAIN && errno != EINTR) {
          gone = ErrnoText("read");
        }
      } else {
        gone = tools::HangupReason(p.revents);
      }
      if (!gone.empty() && lost(gone)) return out;
    }
    if (!port_->is_open() && options_.reconnect) TryReopen();
    if (code != kOk && code != kTimeout && tools::Clock::now() >= next_tick) {
      const std::uint8_t waits = Get(dev, device::wait_count);
      if (waits < 0xFF) Set(dev, device::wait_count, static_cast<std::uint8_t>(waits + 1));
      next_tick += options_.wait_tick;
      code = Judge(dev, &rejected);
    }
  }
  Trace(address, "<<", received.data(), received.size());
  if (code == kTimeout) ApplySettings();

  const auto end = tools::Clock::now();
  Sample& s = out.sample;
  if (code == kOk) {
    const Carried c = CarriedBy(At(io, port::recv_buf), Get(io, port::recv_len));
    s.has_status = c.status;
    s.has_temperature = c.temperature;
    if (c.temperature) has_temperature_[i] = true;
  }
  s.cycle = cycle;
  s.address = address;
  // A window that saw only rejected frames ends in the driver's timeout,
  // but what the device sent was there and was refused.
  s.code = code == kTimeout && rejected ? kBad : code;
  s.has_stored_temperature = has_temperature_[i];
  s.temperature = Get(dev, device::value, TEMPERATURE);
  s.status = Get(dev, device::value, SENSOR_STATUS);
  s.alarm[0] = Get(dev, device::value, UPPER_ALARM_A);
  s.alarm[1] = Get(dev, device::value, UPPER_ALARM_B);
  s.alarm[2] = Get(dev, device::value, LOWER_ALARM);
  s.ms = tools::Millis(end - start);
  s.at = std::chrono::duration<double>(end - run_start).count();
  s.time = std::chrono::system_clock::now();
  return out;
}

}  // namespace host
