// SPDX-License-Identifier: MIT
// Serial lines and pseudo-terminals, as the tools drive them.
//
// Every line here is raw: 8 data bits through unchanged, no echo, no
// translation of CR to LF, no flow control. A cooked tty would turn the
// frame's end character CR into LF and echo requests back.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "tools/common/signals.h"

namespace tools {

enum class Parity { kNone, kOdd, kEven };

struct LineSettings {
  unsigned baud = 9600;
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
  Parity parity = Parity::kNone;
};

// "9600 8N1".
std::string Describe(const LineSettings& s);

// The termios speed for a baud rate; false for a rate termios does not name.
bool SpeedFor(unsigned baud, speed_t* out);

// Opens a tty for reading and writing, non-blocking, without making it the
// controlling terminal. Returns the descriptor, or -1 with *err set.
int OpenLine(const std::string& path, std::string* err);

// A serial port held exclusively, as serial programs hold one: an flock on
// the device (which every program that locks the port respects, and which
// holds for root too) and TIOCEXCL (further opens fail with EBUSY). The
// settings found at the open are put back when it closes, whatever the
// program set meanwhile.
class Port {
 public:
  Port() = default;
  ~Port() { Close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  enum class Access { kReadWrite, kReadOnly };
  // Empty on success, else one line: the reason, with a hint for a port in
  // use or one the user may not open (the device's group). kReadOnly: a
  // watcher that must never write to the line.
  std::string Open(const std::string& path, Access access = Access::kReadWrite);
  // Settings restored, exclusivity lifted, lock released. Safe to repeat.
  void Close();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  termios saved_{};
  bool saved_ok_ = false;
};

// Sets fd raw with the given settings. Empty on success, else the reason.
std::string ApplyLine(int fd, const LineSettings& s);

// Reads the settings back from the kernel. Empty on success.
std::string ReadLine(int fd, LineSettings* s);

// One character on the wire: start bit, data bits, parity bit, stop bits.
Clock::duration CharTime(const LineSettings& s);

// How long n bytes may take to leave: four character times a byte at the
// line's speed, and at least a second.
Clock::duration WriteTime(std::size_t n, const LineSettings& s);

enum class WriteStatus {
  kDone,
  kTimedOut,  // the far end took no more bytes before the deadline
  kLost,      // the line hung up or failed
  kStopped,   // SIGINT, SIGTERM or SIGHUP came
};
struct WriteResult {
  WriteStatus status = WriteStatus::kDone;
  std::string error;  // the reason, for any status but kDone
};

// Writes all n bytes by the deadline, waiting while a non-blocking
// descriptor is full. The stop signals end the wait.
WriteResult WriteAll(int fd, const unsigned char* data, std::size_t n, Clock::time_point deadline);

// The reason a line is gone, from poll's revents, or empty while it is up.
std::string HangupReason(short revents);

enum class ReadStatus {
  kData,     // n bytes arrived
  kNothing,  // nothing yet: no bytes waiting, or the read was interrupted
  kLost,     // the line is gone: end of file, a read error or a hang-up
};
struct ReadResult {
  ReadStatus status = ReadStatus::kNothing;
  std::size_t n = 0;
  std::string lost;  // why the line is gone, with kLost
};

// One read of what arrived on a non-blocking fd that poll found with
// revents, into buf: what it means, the one rule of every tool that reads
// a line. Bytes waiting are taken before a hang-up is reported.
ReadResult ReadSome(int fd, short revents, unsigned char* buf, std::size_t size);

struct Pty {
  int master = -1;
  int slave = -1;  // kept open so the settings persist between host runs
  std::string path;
};

// Opens a pseudo-terminal pair and sets the slave raw before returning, so
// no byte can pass it cooked. Empty on success.
std::string OpenPty(Pty* pty);

}  // namespace tools
