// SPDX-License-Identifier: MIT
#include "tools/host/driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/common/text.h"
#include "tools/host/sha256.h"

#ifndef T0225_DRIVER_FROM_TOOLS
// Finds the driver's shared library, loads it and passes calls on to its two entry points, keeping
// what it prints out of the program's own output. Driver::Load must succeed before CmdSend or
// Analyse, which call the looked-up pointers unchecked. Console::Capture puts a pipe in place of
// standard output and hands the caller a new stream on the real one. After each driver call, Relay
// empties the pipe and writes its lines to standard error, marked as the driver's.
#define T0225_DRIVER_FROM_TOOLS "libtemperature0225.so"
#endif
#ifndef T0225_DRIVER_FROM_INSTALLED_TOOLS
#define T0225_DRIVER_FROM_INSTALLED_TOOLS "../lib/libtemperature0225.so"
#endif

namespace host {
namespace {

constexpr char kIdentStart[] = "temperature0225 ";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ProgramDir() {
  char buf[4096];
  // readlink writes no terminating NUL, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  // A program directly under / gives an empty string here; DriverPlaces adds the slash again.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The order is the order of preference: Load takes the first place where a file exists.
std::vector<std::string> DriverPlaces() {
  const std::string dir = ProgramDir() + "/";
  std::vector<std::string> places = {dir + kDriverFile, dir + T0225_DRIVER_FROM_INSTALLED_TOOLS,
                                     dir + T0225_DRIVER_FROM_TOOLS};
  // An installed tree is its own build tree's too: one place named once.
  for (std::size_t i = places.size(); i-- > 1;) {
    // The outer loop runs from the back, so erasing entry i moves only entries already checked,
    // and the earlier of two equal places stays. Places are compared as text, without resolving
    // "..".
    for (std::size_t j = 0; j < i; ++j) {
      if (places[j] == places[i]) {
        places.erase(places.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  return places;
}

std::string IdentOf(const std::string& bytes) {
  const std::size_t start_len = sizeof kIdentStart - 1;
  for (std::size_t at = bytes.find(kIdentStart); at != std::string::npos;
       at = bytes.find(kIdentStart, at + 1)) {
    // A string of its own: it starts after a NUL (or the file's start) and
    // runs in printable characters to its NUL.
    if (at > 0 && bytes[at - 1] != '\0') continue;
    std::size_t end = at + start_len;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F) ++end;
    // The run must end at a NUL and hold at least one character after the prefix. The bare prefix,
    // as kIdentStart itself is stored, does not count; the search then goes on one byte further.
    if (end < bytes.size() && bytes[end] == '\0' && end > at + start_len) return bytes.substr(at, end - at);
  }
  return {};
}

std::string ConsoleLines(const std::string& program, const std::string& text, const std::string& stamp) {
  // The driver ends and starts its lines with CR LF, or leaves them open:
  // each line shown once, ended, without the CR.
  const std::string lead = program + ": " + (stamp.empty() ? "" : stamp + " ") + "driver: ";
  std::string shown;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    // An empty stretch, as between CR and LF, yields no line. For program frame-tool and no stamp,
    // "\r\nlow\r\n" becomes the single line "frame-tool: driver: low".
    if (end > from) shown += lead + text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  return shown;
}

Console::~Console() {
  if (read_fd_ >= 0) ::close(read_fd_);
}

std::string Console::Capture(const char* program, std::FILE** out) {
  program_ = program;
  // Text still buffered belongs to the real output; flushed after the switch, it would land in the
  // pipe and be shown as the driver's.
  std::fflush(stdout);
  // Asking for descriptor 3 or higher keeps the copy off the three standard ones, even if one of
  // them is closed.
  const int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out_fd < 0) return tools::ErrnoText("standard output");
  *out = ::fdopen(out_fd, "w");
  if (*out == nullptr) return tools::ErrnoText("standard output");
  int p[2];
  // Nonblocking on both ends: Relay's read returns once the pipe is empty instead of waiting for
  // more, and a driver that fills the pipe is not left hanging, since nothing reads it until its
  // call returns.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return tools::ErrnoText("pipe");
  if (::dup2(p[1], STDOUT_FILENO) < 0) return tools::ErrnoText("dup2");
  ::close(p[1]);
  read_fd_ = p[0];
  return {};
}

void Console::Relay() {
  // The driver's printf text may still sit in the stdio buffer; it has to reach the pipe before
  // the read below.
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
  // The stamp is taken when the text is relayed, once for all lines of one call.
  const std::string shown = ConsoleLines(program_, text, stamp_ ? stamp_() : std::string());
  if (shown.empty()) return;
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

Driver::~Driver() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::string Driver::Load(const std::string& given) {
  std::string path = given;
  if (path.empty()) {
    const std::vector<std::string> places = DriverPlaces();
    for (const std::string& p : places) {
      if (Exists(p)) {
        path = p;
        break;
      }
    }
    if (path.empty()) {
      std::string looked;
      for (std::size_t i = 0; i < places.size(); ++i) {
        // Three places read as "a, b nor c", two as "a nor b".
        looked += (i == 0 ? "" : i + 1 == places.size() ? " nor " : ", ") + places[i];
      }
      return "cannot load the driver: " + std::string(kDriverFile) + " is not in " + looked +
             "; give its path with --driver";
    }
  }
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a later call;
  // RTLD_LOCAL keeps the driver's symbols from serving libraries loaded afterwards.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = ::dlerror();
    return "cannot load the driver: " + std::string(e != nullptr ? e : path.c_str()) +
           (given.empty() ? "" : " (--driver)");
  }
  // The unit finds the entry points by name, exactly as here.
  cmd_send_ = reinterpret_cast<driver::CmdSendFn>(::dlsym(handle_, driver::kCmdSendSymbol));
  analyse_ = reinterpret_cast<driver::DataAnalyseFn>(::dlsym(handle_, driver::kDataAnalyseSymbol));
  // On this and the later failures the library stays open until the destructor closes it.
  if (cmd_send_ == nullptr) return path + ": no symbol " + driver::kCmdSendSymbol;
  if (analyse_ == nullptr) return path + ": no symbol " + driver::kDataAnalyseSymbol;
  path_ = path;
  // The file is read a second time as plain bytes, for the identification and the hash that
  // Describe reports.
  std::ifstream in(path, std::ios::binary);
  if (!in) return tools::ErrnoText(path.c_str());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ident_ = IdentOf(bytes);
  sha256_ = Sha256Hex(bytes);
  return {};
}

std::string Driver::Describe() const {
  return path_ + " (" + (ident_.empty() ? std::string("no identification") : ident_) + ", sha256 " + sha256_ +
         ")";
}

int Driver::CmdSend(int request_kind, DeviceRecord* dev, IoRecord* io) const {
  const int code = cmd_send_(request_kind, dev, io);
  // Relaying before the return puts the driver's messages on standard error ahead of whatever the
  // caller prints about the result.
  if (console_ != nullptr) console_->Relay();
  return code;
}

int Driver::Analyse(DeviceRecord* dev, IoRecord* io, SerialSettings* settings) const {
  const int code = analyse_(dev, io, settings, nullptr);
  if (console_ != nullptr) console_->Relay();
  return code;
}

}  // namespace host
