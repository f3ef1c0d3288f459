// SPDX-License-Identifier: MIT
// Loads the built library as the acquisition host does: dlopen, then the
// entry points by name, called through plain C function pointers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"

namespace {

using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);
using DataAnalyseFn = int (*)(DeviceRecord*, IoRecord*, SerialSettings*, void*);

class LoadedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(T0225_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedDriver, ResolvesTheEntryPointsAndNothingElse) {
  EXPECT_NE(Resolve<void*>("CMDSend_0225"), nullptr);
  EXPECT_NE(Resolve<void*>("DataAnalyse_0225"), nullptr);
  for (const char* internal :
       {"CMDSend", "ClearRecvBuf", "_ZN6driver7CMDSendEPKN5codec13CommandRecordEiP8IoRecord",
        "_ZN5codec8AscToHexEPKh", "_ZN6alarms15Alarm_Value_RSTERKNS_8PointRefEfh"}) {
    EXPECT_EQ(Resolve<void*>(internal), nullptr) << internal << " must stay internal";
  }
}

TEST_F(LoadedDriver, FullPollCycle) {
  auto cmd_send = Resolve<CmdSendFn>("CMDSend_0225");
  auto analyse = Resolve<DataAnalyseFn>("DataAnalyse_0225");
  ASSERT_NE(cmd_send, nullptr);
  ASSERT_NE(analyse, nullptr);
  fixture::Records r;
  r.SetDev<std::int32_t>(fixture::kAddress, 0x2001);
  for (int i = 0; i < 3; ++i) r.SetDev<double>(fixture::PointValue(i), -1.0);  // not yet evaluated
  r.SetDev<float>(fixture::PointLimit(0), 20.0f);                              // upper A: in alarm at 24.5
  r.SetDev<float>(fixture::PointLimit(1), 30.0f);                              // upper B: not
  r.SetDev<float>(fixture::PointLimit(2), 10.0f);                              // lower: not
  r.Receive("left over from the last exchange");

  ASSERT_EQ(cmd_send(0, r.dev(), r.io()), 1);
  EXPECT_EQ(r.SendBuf(), "~20010002800800000000FC2B\r");
  EXPECT_EQ(r.RecvLen(), 0u);

  // The reply arrives in pieces; the host calls after each.
  const std::string reply = "~20010002600A0000000992FBB0\r";
  r.Receive(reply.substr(0, 10));
  EXPECT_EQ(analyse(r.dev(), r.io(), r.settings(), nullptr), 3);
  r.Receive(reply);
  EXPECT_EQ(analyse(r.dev(), r.io(), r.settings(), nullptr), 1);
  EXPECT_EQ(r.Point(fixture::kTemperaturePoint), 24.5);
  EXPECT_EQ(r.Point(fixture::kStatusPoint), 0.0);
  EXPECT_EQ(r.Point(0), 1.0);
  EXPECT_EQ(r.Point(1), 0.0);
  EXPECT_EQ(r.Point(2), 0.0);
  EXPECT_EQ(r.Event(0), 24.5);

  EXPECT_EQ(cmd_send(3, r.dev(), r.io()), 0);
}

TEST_F(LoadedDriver, DevicesOnTwoPortsNeverSeeEachOther) {
  auto cmd_send = Resolve<CmdSendFn>("CMDSend_0225");
  auto analyse = Resolve<DataAnalyseFn>("DataAnalyse_0225");
  ASSERT_NE(analyse, nullptr);
  // Ports 1 and 2, each its IoRecord and SerialSettings; devices 0x2001 and
  // 0x2002 share port 1, 0x0001 is alone on port 2.
  fixture::Records port1, port2, a, b, c;
  struct Device {
    fixture::Records* dev;
    fixture::Records* port;
    std::uint16_t address;
    unsigned centi;
    float upper_limit;
  } devices[] = {{&a, &port1, 0x2001, 2450, 20.0f},
                 {&b, &port1, 0x2002, 1800, 20.0f},
                 {&c, &port2, 0x0001, 3100, 35.0f}};
  for (auto& d : devices) {
    d.dev->SetDev<std::int32_t>(fixture::kAddress, d.address);
    d.dev->SetDev<float>(fixture::PointLimit(0), d.upper_limit);
    for (int i = 0; i < 3; ++i) d.dev->SetDev<double>(fixture::PointValue(i), -1.0);
  }
  auto poll = [&](Device& d) { ASSERT_EQ(cmd_send(0, d.dev->dev(), d.port->io()), 1); };
  // A reply from the device at `from` arrives on d's port during d's exchange.
  auto answer = [&](Device& d, unsigned centi, const Device& from) {
    d.port->Receive(oracle::Reading(from.address, 0, centi));
    return analyse(d.dev->dev(), d.port->io(), d.port->settings(), nullptr);
  };

  for (int round = 0; round < 3; ++round) {
    const unsigned drift = 10u * static_cast<unsigned>(round);
    poll(devices[0]);  // port 1: device a
    poll(devices[2]);  // port 2: device c, while a's exchange is open
    EXPECT_EQ(answer(devices[2], devices[2].centi + drift, devices[2]), 1);
    // b's reply during a's exchange: the address does not match a.
    EXPECT_EQ(answer(devices[0], 9999, devices[1]), 2);
    EXPECT_EQ(answer(devices[0], devices[0].centi + drift, devices[0]), 1);
    poll(devices[1]);
    EXPECT_EQ(answer(devices[1], devices[1].centi + drift, devices[1]), 1);

    for (const auto& d : devices) {
      SCOPED_TRACE(d.address);
      const double expected = fixture::Celsius(d.centi + drift);
      EXPECT_EQ(d.dev->Point(fixture::kTemperaturePoint), expected);
      EXPECT_EQ(d.dev->Point(0), expected > d.upper_limit ? 1.0 : 0.0);
      EXPECT_EQ(d.dev->Event(0), expected);
    }
  }
}

}  // namespace
