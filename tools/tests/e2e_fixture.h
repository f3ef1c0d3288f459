// SPDX-License-Identifier: MIT
// What the tools' end-to-end tests share: the bounds of a run, host-sim's
// command line and its jsonl lines, a sensor-sim of the test's own, and a
// pseudo-terminal whose device end the test plays itself. Frames are built
// by the one framing oracle of all tests, tests/frame_oracle.h (oracle::Frame,
// oracle::Reading and the like), which computes
// the checksum on its own terms.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "jsonl.h"
#include "process.h"

namespace e2e {

// Bounds of one program run; the runs themselves take well under a second
// natively, more under an emulator.
inline constexpr Millis kRunLimit{60000};
inline constexpr Millis kStartLimit{20000};

// The reading reply of address word 0x2001 at status 0 and 24.50 degrees.
inline const std::string kWorkedReply = oracle::Reading(0x2001, 0, 2450);

// How long a program may take to end once it should: far more than it
// needs, so that a loaded machine passes, and far less than forever, which
// is what a program that misses a lost line or a signal takes.
inline Millis EndLimit() { return Millis(Emulated() ? 30000 : 10000); }

using Line = JsonLine;

// NAN stands for null in the expectations below.
inline void ExpectValue(const Line& l, const std::string& key, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(l.Null(key)) << key << " in " << l.raw;
  } else {
    // The text is the shortest that reads back as the stored float.
    EXPECT_EQ(static_cast<float>(l.Num(key)), static_cast<float>(expected)) << key << " in " << l.raw;
  }
}

inline std::vector<Line> Lines(const std::string& out) {
  const std::vector<Line> lines = ParseJsonLines(out);
  for (const Line& l : lines) {
    EXPECT_EQ(l.keys(), 12u) << "keys of " << l.raw;
    EXPECT_EQ(l.Str("time").size(), 24u) << "ISO 8601 with milliseconds: " << l.raw;
  }
  return lines;
}

inline std::vector<std::string> HostArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> a = {"--driver", T0225_DRIVER, "--format", "jsonl"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// A sensor-sim of the test's own, on its own pseudo-terminal.
class Sensor {
 public:
  explicit Sensor(const std::vector<std::string>& args)
      : child_(std::make_unique<Child>(Command(T0225_SENSOR_SIM, args))) {
    path_ = child_->FirstLine(kStartLimit);
  }
  const std::string& path() const { return path_; }
  Child& child() { return *child_; }
  // SIGTERM, as a user ends it; its outcome.
  Outcome Stop() {
    child_->Signal(SIGTERM);
    return child_->Wait(kRunLimit);
  }

 private:
  std::unique_ptr<Child> child_;
  std::string path_;
};

inline Outcome RunHost(const std::string& port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = HostArgs(extra);
  args.insert(args.begin(), {"--port", port});
  return Run(Command(T0225_HOST_SIM, args), kRunLimit);
}

// test plays the device itself it holds a pseudo-terminal of its own.

// A pseudo-terminal whose master side is the test's: the device end of the
// line. The test keeps the slave open too, so the line outlives the host
// and its settings can be read after it.
inline void Pause(Millis ms) { ::usleep(static_cast<useconds_t>(ms.count() * 1000)); }

class DevicePty {
 public:
  DevicePty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~DevicePty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  DevicePty(const DevicePty&) = delete;
  DevicePty& operator=(const DevicePty&) = delete;
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

  // Bytes to the host, all of them.
  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // The device end stops reading: the line towards it is filled up to the
  // kernel's limit, as a far end that reads nothing leaves it after a while.
  void StopReading() const {
    const std::string junk(4096, 'x');
    for (int round = 0; round < 5; ++round) {
      while (::write(slave_, junk.data(), junk.size()) > 0) {
      }
      Pause(Millis(20));  // the kernel moves queued bytes on a little later
    }
  }

  // The next request, up to its CR; empty if none came within limit.
  std::string Request(Millis limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t cr = pending_.find('\r');
      if (cr != std::string::npos) {
        std::string r = pending_.substr(0, cr + 1);
        pending_.erase(0, cr + 1);
        return r;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
    return {};
  }

  // Answers polls: reply(k) for the k-th, from 0, n of them. The number
  // answered.
  int Serve(int n, const std::function<void(int)>& reply) {
    int k = 0;
    for (; k < n; ++k) {
      if (Request(kStartLimit).empty()) break;
      reply(k);
    }
    return k;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string pending_;
};

inline std::vector<std::string> Results(const std::vector<Line>& lines) {
  std::vector<std::string> r;
  for (const Line& l : lines) r.push_back(l.Str("result"));
  return r;
}

// The far end goes away in the middle of a run, killed or ended: host-sim
// says so in one line with the reason, prints its summary and exits 3, at

}  // namespace e2e
