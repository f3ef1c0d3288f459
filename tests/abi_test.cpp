// Loads the built library as the acquisition host does: dlopen, then the
// entry points by name, called through plain C function pointers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using CmdSendFn = int (*)(int, DeviceRecord*, IoRecord*);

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
  for (const char* internal : {"CMDSend", "ClearRecvBuf", "_ZN6driver7CMDSendEPKN5codec13CommandRecordEiP8IoRecord",
                               "_ZN5codec8AscToHexEPKh", "_ZN6alarms15Alarm_Value_RSTENS_8PointRefEfh"}) {
    EXPECT_EQ(Resolve<void*>(internal), nullptr) << internal << " must stay internal";
  }
}

TEST_F(LoadedDriver, PollsADevice) {
  auto cmd_send = Resolve<CmdSendFn>("CMDSend_0225");
  ASSERT_NE(cmd_send, nullptr);
  host::Records r;
  r.SetDev<std::int32_t>(host::kAddress, 0x2001);
  r.Receive("left over from the last exchange");
  EXPECT_EQ(cmd_send(0, r.dev(), r.io()), 1);
  EXPECT_EQ(r.SendBuf(), "~20010002800800000000FC2B\r");
  EXPECT_EQ(r.RecvLen(), 0u);
  EXPECT_EQ(r.Dev<std::int32_t>(host::kCommandType), 0x52);
  EXPECT_EQ(cmd_send(3, r.dev(), r.io()), 0);
}

}  // namespace
