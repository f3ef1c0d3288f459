// SPDX-License-Identifier: MIT
// The known-answer checks: each drives the two entry points as the
// acquisition host does, on records laid out by raw offset, and compares
// every answer with one written out here.
#pragma once

#include <cstddef>

struct DeviceRecord;
struct IoRecord;
struct SerialSettings;

namespace selfcheck {

// The entry points, as the host resolves them with dlsym.
using CmdSendFn = int (*)(int request_kind, DeviceRecord* dev, IoRecord* io);
using DataAnalyseFn = int (*)(DeviceRecord* dev, IoRecord* io, SerialSettings* settings, void* extra);

struct Driver {
  CmdSendFn cmd_send;
  DataAnalyseFn analyse;
};

// What one check found: `failed` with the first difference in `why`.
struct Verdict {
  bool failed;
  char why[768];
};

struct Check {
  const char* name;
  void (*run)(const Driver& d, const void* row, Verdict& v);
  const void* row;  // the check's case, for a table of them
};

// Every check, in the order they are reported.
const Check* Checks(std::size_t* count);

// A frame of the reply checks that the driver judges within the wait
// (wait_count below six), after the poll for 0x2001, and the answer the
// check expects of DataAnalyse_0225.
struct ReplyFrame {
  const char* check;
  const char* bytes;
  std::size_t n;
  int result;
};

// The reply checks' frames into out (at most max); their number.
std::size_t ReplyFrames(ReplyFrame* out, std::size_t max);

// Sets the verdict failed with the formatted reason, unless it has failed
// already: the first difference is the one reported.
void Fail(Verdict& v, const char* format, ...) __attribute__((format(printf, 2, 3)));

// From here on, a signal that the library's code dies of (an illegal
// instruction on a CPU older than its build, a misaligned access on a
// strict-alignment core, ...) ends the program with exit code 1 and a FAIL
// line naming the check that was running.
void CatchCrashes();
void Running(const char* check_name);

// Bytes as text, control bytes and bytes above 0x7E escaped (\r, \n, \xNN).
void Escape(const char* bytes, std::size_t n, char* out, std::size_t size);

}  // namespace selfcheck
