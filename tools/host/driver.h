// SPDX-License-Identifier: MIT
// The driver library as the unit loads it: a file found by name, opened
// with dlopen, its two entry points resolved by dlsym. The tools call the
// driver only through this. Every call's console output (the driver prints
// its messages with printf on standard output) is taken from a pipe and
// shown on standard error, line by line, as "<program>: driver: <line>":
// standard output carries only the tool's own lines, and a message is told
// apart from the tool's own and from the next one, whichever tool shows it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/host_interface.h"

namespace host {

inline constexpr char kDriverFile[] = "libtemperature0225.so";

// The directory of the running program.
std::string ProgramDir();

// Where the tools look for the driver when no --driver is given, in this
// order: beside the program, in ../lib of an installation, and where the
// build tree puts it.
std::vector<std::string> DriverPlaces();

// What the driver printed, as it is shown on standard error: each line
// "<program>: driver: <line>\n", the line without its CR or LF, and empty
// lines left out; with a stamp (the time it was printed, host-sim --trace)
// "<program>: <stamp> driver: <line>\n".
std::string ConsoleLines(const std::string& program, const std::string& text, const std::string& stamp = {});

// The driver's console messages, relayed.
class Console {
 public:
  Console() = default;
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Puts a pipe on standard output for the driver's printf; *out is then
  // the tool's own standard output. Empty on success, else the reason.
  std::string Capture(const char* program, std::FILE** out);
  // What the driver printed since the last call, on standard error.
  void Relay();
  // Every line relayed from here on carries stamp(), taken when it is
  // relayed: right after the driver's call that printed it.
  void StampWith(std::function<std::string()> stamp) { stamp_ = std::move(stamp); }

 private:
  std::string program_;
  std::function<std::string()> stamp_;
  int read_fd_ = -1;
};

class Driver {
 public:
  Driver() = default;
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // given: the path of --driver; empty, the places above. Empty on
  // success, else one line: why it failed, naming the places looked in.
  std::string Load(const std::string& given);

  // The file loaded, the identification string it carries ("temperature0225
  // <version> <target>"; empty when it has none) and its SHA-256.
  const std::string& path() const { return path_; }
  const std::string& ident() const { return ident_; }
  const std::string& sha256() const { return sha256_; }
  // "PATH (IDENT, sha256 HEX)", for a summary or a capture header.
  std::string Describe() const;

  // After every call, what the driver printed goes to console (none: it
  // stays on standard output).
  void RelayTo(Console* console) { console_ = console; }

  int CmdSend(int request_kind, DeviceRecord* dev, IoRecord* io) const;
  int Analyse(DeviceRecord* dev, IoRecord* io, SerialSettings* settings) const;

 private:
  void* handle_ = nullptr;
  driver::CmdSendFn cmd_send_ = nullptr;
  driver::DataAnalyseFn analyse_ = nullptr;
  Console* console_ = nullptr;
  std::string path_, ident_, sha256_;
};

// The identification string in a driver file's bytes: the constant string
// that starts "temperature0225 ", as `strings` shows it; empty when none.
std::string IdentOf(const std::string& file_bytes);

}  // namespace host
