// Serial lines and pseudo-terminals, as the tools drive them.
//
// Every line here is raw: 8 data bits through unchanged, no echo, no
// translation of CR to LF, no flow control. A cooked tty would turn the
// frame's end character CR into LF and echo requests back.
#pragma once

#include <termios.h>

#include <string>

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

// Sets fd raw with the given settings. Empty on success, else the reason.
std::string ApplyLine(int fd, const LineSettings& s);

// Reads the settings back from the kernel. Empty on success.
std::string ReadLine(int fd, LineSettings* s);

// Writes all n bytes, waiting while a non-blocking descriptor is full.
// Empty on success.
std::string WriteAll(int fd, const unsigned char* data, std::size_t n);

struct Pty {
  int master = -1;
  int slave = -1;  // kept open so the settings persist between host runs
  std::string path;
};

// Opens a pseudo-terminal pair and sets the slave raw before returning, so
// no byte can pass it cooked. Empty on success.
std::string OpenPty(Pty* pty);

}  // namespace tools
