// SPDX-License-Identifier: MIT
// Many devices polled from several threads at once through one loaded
// library, as the host may: calls for different records may run at any time
// from any thread, and only calls for the same records must not overlap.
// Each thread owns its port (IoRecord, SerialSettings) and its devices
// (DeviceRecord each) and checks, after every call, that its records hold
// its own values and nothing of another thread's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

using fixture::Rec;
using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);
using DataAnalyseFn = int (*)(DeviceRecord*, IoRecord*, SerialSettings*, void*);

constexpr int kThreads = 8;
constexpr int kDevicesPerThread = 4;
constexpr int kRounds = 120;

struct Entry {
  CmdSendFn cmd_send;
  DataAnalyseFn analyse;
};

// One thread's share of the unit: a port and the devices on it, each with
// an address and a temperature range no other thread's device uses.
class Worker {
 public:
  Worker(Entry e, int id) : e_(e), id_(id), port_(static_cast<std::size_t>(id % 8)) {
    port_.FillPattern(0x51u + static_cast<std::uint32_t>(id));
    for (int d = 0; d < kDevicesPerThread; ++d) {
      auto rec = std::make_unique<fixture::Records>(static_cast<std::size_t>((id + d) % 8));
      rec->FillPattern(0x1000u * static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(d));
      rec->SetDev<std::int32_t>(fixture::kAddress, Address(d));
      rec->SetDev<std::int32_t>(fixture::kDeviceNo, 100 * id + d);
      for (int p = 0; p < 3; ++p) {
        rec->SetDev<double>(fixture::PointValue(p), -1.0);
        rec->SetDev<float>(fixture::PointHysteresis(p), 0.0f);
        rec->SetDev<std::int8_t>(fixture::PointDisabled(p), 0);
      }
      // Limits halfway through the device's range, between two readings, so
      // both alarms change state during the run. Point 1 is disabled and
      // must keep the host's starting value.
      rec->SetDev<float>(fixture::PointLimit(0), Limit(d));
      rec->SetDev<float>(fixture::PointLimit(2), Limit(d));
      rec->SetDev<std::int8_t>(fixture::PointDisabled(1), 1);
      rec->SetDev<double>(fixture::PointValue(fixture::kTemperaturePoint), 0.0);
      devices_.push_back(std::move(rec));
    }
  }

  // Runs every round for every device; returns the first thing that was not
  // as this thread left it, or "" when there was none.
  std::string Run() {
    for (int round = 0; round < kRounds; ++round) {
      for (int d = 0; d < kDevicesPerThread; ++d) {
        std::string fault = Cycle(d, round);
        if (!fault.empty()) {
          return "thread " + std::to_string(id_) + " device " + std::to_string(d) + " round " +
                 std::to_string(round) + ": " + fault;
        }
      }
    }
    return "";
  }

 private:
  std::uint16_t Address(int d) const { return static_cast<std::uint16_t>(0x1000 + 16 * id_ + d); }
  unsigned Base(int d) const { return 4096u * static_cast<unsigned>(id_) + 512u * static_cast<unsigned>(d); }
  unsigned Centi(int d, int round) const { return Base(d) + static_cast<unsigned>(round); }
  float Limit(int d) const {
    return fixture::AsFloat((static_cast<float>(Base(d)) + kRounds / 2 + 0.5f) / 100.0f);
  }

  std::string Cycle(int d, int round) {
    fixture::Records& dev = *devices_[static_cast<std::size_t>(d)];
    const std::uint16_t address = Address(d);
    if (e_.cmd_send(0, dev.dev(), port_.io()) != 1) return "request refused";
    if (port_.SendBuf() != oracle::Poll(address)) return "poll frame '" + port_.SendBuf() + "'";

    // Every seventh reading carries status 1: no temperature, the earlier
    // one stays and is evaluated again.
    const unsigned status = round % 7 == 3 ? 1u : 0u;
    const std::string reply = oracle::Reading(address, status, Centi(d, round));
    const double before = dev.Point(fixture::kTemperaturePoint);

    if (round % 40 == 5) {
      // A silent device: the settings of this thread's port are rewritten.
      dev.SetDev<std::uint8_t>(fixture::kWaitCount, 6);
      if (e_.analyse(dev.dev(), port_.io(), port_.settings(), nullptr) != 4) return "no timeout";
      if (port_.Get<std::uint32_t>(Rec::kSettings, fixture::kBaud) != 9600 ||
          port_.Get<std::uint8_t>(Rec::kSettings, fixture::kApply) != 1) {
        return "settings not rewritten";
      }
      port_.Put<std::uint32_t>(Rec::kSettings, fixture::kBaud, 0);
      port_.Put<std::uint8_t>(Rec::kSettings, fixture::kApply, 0);
      return "";
    }

    // Part of the reply, then a neighbour's reply, then a damaged copy:
    // none of them may change a point.
    const auto snapshot = dev.Snapshot();
    port_.Receive(reply.substr(0, reply.size() / 2));
    if (e_.analyse(dev.dev(), port_.io(), port_.settings(), nullptr) != 3)
      return "half a frame not incomplete";
    const std::uint16_t neighbour = static_cast<std::uint16_t>(address ^ 1u);
    port_.Receive(oracle::Reading(neighbour, 0, 1));
    if (e_.analyse(dev.dev(), port_.io(), port_.settings(), nullptr) != 2)
      return "neighbour's reply accepted";
    std::string damaged = reply;
    damaged[20] = damaged[20] == '0' ? '1' : '0';
    port_.Receive(damaged);
    if (e_.analyse(dev.dev(), port_.io(), port_.settings(), nullptr) != 2) return "damaged reply accepted";
    const auto changed = dev.ChangedFields(snapshot);
    for (const auto& f : changed) {
      // The neighbour's frame has a correct checksum and so clears the link
      // fields; nothing else of the device may change.
      if (f != "wait_count" && f != "link_counter" && f != "link_flag") return "rejected input changed " + f;
    }

    port_.Receive(reply);
    const auto port_before = port_.Snapshot();
    if (e_.analyse(dev.dev(), port_.io(), port_.settings(), nullptr) != 1) return "reply refused";
    const auto port_changed = port_.ChangedFields(port_before);
    if (!port_changed.empty()) return "the reply changed the port's " + *port_changed.begin();
    const double t = status == 1 ? before : fixture::Celsius(Centi(d, round));
    if (dev.Point(fixture::kStatusPoint) != static_cast<double>(status)) return "status";
    if (dev.Point(fixture::kTemperaturePoint) != t)
      return "temperature " + std::to_string(dev.Point(fixture::kTemperaturePoint));
    const auto tf = static_cast<float>(t);
    const double upper = tf > Limit(d) ? 1.0 : 0.0;
    const double lower = tf < Limit(d) ? 1.0 : 0.0;
    if (dev.Point(0) != upper || dev.Event(0) != t) return "upper alarm " + std::to_string(dev.Point(0));
    if (dev.Point(2) != lower || dev.Event(2) != t) return "lower alarm " + std::to_string(dev.Point(2));
    if (dev.Point(1) != -1.0) return "disabled point written";
    return "";
  }

  Entry e_;
  int id_;
  fixture::Records port_;
  std::vector<std::unique_ptr<fixture::Records>> devices_;
};

TEST(Threads, DevicesPolledFromManyThreadsSeeOnlyTheirOwnValues) {
  void* handle = dlopen(T0225_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  Entry e{reinterpret_cast<CmdSendFn>(dlsym(handle, "CMDSend_0225")),
          reinterpret_cast<DataAnalyseFn>(dlsym(handle, "DataAnalyse_0225"))};
  ASSERT_NE(e.cmd_send, nullptr);
  ASSERT_NE(e.analyse, nullptr);

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>(e, i));
  std::vector<std::string> faults(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads start polling together, so their calls overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      faults[static_cast<std::size_t>(i)] = workers[static_cast<std::size_t>(i)]->Run();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : faults) EXPECT_EQ(f, "");
  dlclose(handle);
}

}  // namespace
