// SPDX-License-Identifier: MIT
// The frame of the programs that write the decoders' facts
// (tools/common/facts_file.h): the file's opening lines, and each way the
// build's run of one fails, with its exit code and its line on standard
// error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/facts_file.h"

namespace {

int WriteFacts(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  return tools::WriteFactsFile(static_cast<int>(argv.size()), argv.data(), "t0225-test-facts", "--",
                               "tools/test/facts.cpp",
                               [](std::FILE* out) { std::fputs("return {}\n", out); });
}

TEST(FactsFile, OpeningLinesThenTheBody) {
  const std::string path = ::testing::TempDir() + "/facts_file_test." + std::to_string(::getpid()) + ".lua";
  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteFacts({"t0225-test-facts", path}), tools::kExitOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "-- SPDX-License-Identifier: MIT\n"
            "-- Written by the build from codec/frame.h, driver/host_interface.h and\n"
            "-- tools/common/wait.h (tools/test/facts.cpp): edit those, not this.\n"
            "return {}\n");
  std::remove(path.c_str());
}

// A run that fails says why, so that the build's log shows it.
TEST(FactsFile, FailuresSayWhy) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"t0225-test-facts"}, tools::kExitUsage, "usage: t0225-test-facts OUT\n"},
      {{"t0225-test-facts", "a", "b"}, tools::kExitUsage, "usage: t0225-test-facts OUT\n"},
      {{"t0225-test-facts", "/nonexistent/facts.lua"},
       tools::kExitRuntime,
       "/nonexistent/facts.lua: No such file or directory\n"},
      // Opened, but every write fails: the full disk shows when the file is closed.
      {{"t0225-test-facts", "/dev/full"}, tools::kExitRuntime, "/dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteFacts(c.args), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
