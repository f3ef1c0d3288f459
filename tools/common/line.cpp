// SPDX-License-Identifier: MIT
#include "tools/common/line.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/text.h"

namespace tools {
namespace {

struct SpeedName {
  unsigned baud;
  speed_t speed;
};

// Searched both ways: SpeedFor looks up the termios constant for a number, ReadLine the number for
// a constant. A rate missing here is refused by ApplyLine and reads back as 0.
constexpr SpeedName kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

std::string Describe(const LineSettings& s) {
  const char parity = s.parity == Parity::kNone ? 'N' : s.parity == Parity::kOdd ? 'O' : 'E';
  return std::to_string(s.baud) + " " + std::to_string(s.data_bits) + parity + std::to_string(s.stop_bits);
}

bool SpeedFor(unsigned baud, speed_t* out) {
  for (const SpeedName& s : kSpeeds) {
    if (s.baud == baud) {
      *out = s.speed;
      return true;
    }
  }
  return false;
}

int OpenLine(const std::string& path, std::string* err) {
  // O_NONBLOCK also keeps the open itself from waiting for a carrier signal, and O_CLOEXEC keeps
  // the descriptor out of programs started with exec.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = ErrnoText(path.c_str());
    return -1;
  }
  if (!::isatty(fd)) {
    *err = path + ": not a terminal";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts from the settings the line has now and edits a copy. Nothing reaches the device before
// the single tcsetattr at the end, so an unsupported value leaves the line as it was.
std::string ApplyLine(int fd, const LineSettings& s) {
  speed_t speed;
  if (!SpeedFor(s.baud, &speed)) return "unsupported baud rate " + std::to_string(s.baud);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return ErrnoText("tcgetattr");
  ::cfmakeraw(&t);
  // cfmakeraw leaves CS8 set, so the size bits must be cleared before another size is or-ed in:
  // CS7 on top of CS8 would still be CS8. Dropping CRTSCTS turns hardware flow control off.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return "unsupported data bits " + std::to_string(s.data_bits);
  }
  if (s.stop_bits == 2) {
    t.c_cflag |= CSTOPB;
  } else if (s.stop_bits != 1) {
    return "unsupported stop bits " + std::to_string(s.stop_bits);
  }
  // PARENB switches parity on and PARODD makes it odd, so even parity is PARENB alone.
  if (s.parity != Parity::kNone) t.c_cflag |= PARENB;
  if (s.parity == Parity::kOdd) t.c_cflag |= PARODD;
  // CLOCAL ignores the modem control lines, so a missing carrier neither blocks nor hangs up the
  // line; without CREAD no input would arrive.
  t.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw clears IXON but not the other two. With IXOFF left on, the terminal could put its
  // own stop and start characters among the frames.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read never waits for bytes. It may then return 0 on an idle line, which is
  // why ReadSome reads only after POLLIN and can take 0 for end of file.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return ErrnoText("cfsetspeed");
  // TCSANOW neither waits for queued output nor discards input. tcsetattr succeeds if any one of
  // the changes took hold; ReadLine shows what the kernel really kept.
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return ErrnoText("tcsetattr");
  return {};
}

// Only the output speed is looked at. A speed outside kSpeeds is no error: baud is left at 0.
std::string ReadLine(int fd, LineSettings* s) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return ErrnoText("tcgetattr");
  const speed_t speed = ::cfgetospeed(&t);
  s->baud = 0;
  for (const SpeedName& n : kSpeeds) {
    if (n.speed == speed) s->baud = n.baud;
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: s->data_bits = 5; break;
    case CS6: s->data_bits = 6; break;
    case CS7: s->data_bits = 7; break;
    default: s->data_bits = 8; break;
  }
  s->stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  s->parity = (t.c_cflag & PARENB) == 0   ? Parity::kNone
              : (t.c_cflag & PARODD) != 0 ? Parity::kOdd
                                          : Parity::kEven;
  return {};
}

// 9600 8N1 is 1 + 8 + 0 + 1 = 10 bits, about 1.04 ms; 8E1 has 11 bits. A baud of 0, as ReadLine
// may give, counts as 1 to avoid dividing by zero.
Clock::duration CharTime(const LineSettings& s) {
  const int parity_bits = s.parity == Parity::kNone ? 0 : 1;
  const double bits = 1.0 + s.data_bits + parity_bits + s.stop_bits;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(bits / (s.baud > 0 ? s.baud : 1)));
}

// At 9600 8N1 the one-second floor holds up to 240 bytes (240 x 1.04 ms x 4 = 1 s); 4096 bytes get
// about 17 s.
Clock::duration WriteTime(std::size_t n, const LineSettings& s) {
  constexpr long kCharTimesPerByte = 4;
  const Clock::duration wire = CharTime(s) * static_cast<long>(n) * kCharTimesPerByte;
  const Clock::duration floor = std::chrono::seconds(1);
  return wire > floor ? wire : floor;
}

// poll may set several of these bits at once; the first match in this order is the one reported.
std::string HangupReason(short revents) {
  if ((revents & POLLNVAL) != 0) return "the descriptor is closed (POLLNVAL)";
  if ((revents & POLLERR) != 0) return "error on the line (POLLERR)";
  if ((revents & POLLHUP) != 0) return "the line hung up (POLLHUP)";
  return {};
}

ReadResult ReadSome(int fd, short revents, unsigned char* buf, std::size_t size) {
  ReadResult r;
  if ((revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      r.status = ReadStatus::kData;
      r.n = static_cast<std::size_t>(n);
      return r;
    }
    if (n == 0) {
      r.status = ReadStatus::kLost;
      r.lost = "end of file: the far end hung up";
      return r;
    }
    if (errno != EAGAIN && errno != EINTR) {
      r.status = ReadStatus::kLost;
      r.lost = ErrnoText("read");
      return r;
    }
  }
  // Reached without POLLIN, or when the read gave EAGAIN or EINTR. With no hang-up bit set either,
  // the status stays kNothing.
  r.lost = HangupReason(revents);
  if (!r.lost.empty()) r.status = ReadStatus::kLost;
  return r;
}

WriteResult WriteAll(int fd, const unsigned char* data, std::size_t n, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n) {
    // Looked at before every write, so a stop request ends the call even while the far end keeps
    // taking bytes. The deadline, by contrast, counts only once a write finds no room.
    if (StopRequested()) return {WriteStatus::kStopped, "stopped"};
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return {WriteStatus::kLost, ErrnoText("write")};
    // Full: wait for room, the deadline or a stop signal.
    if (Clock::now() >= deadline) {
      return {WriteStatus::kTimedOut, "write: " + std::to_string(n - done) + " of " + std::to_string(n) +
                                          " bytes not taken by the far end in time"};
    }
    pollfd p{fd, POLLOUT, 0};
    // If nothing became ready, the loop goes round and checks the stop request and the deadline
    // again.
    if (WaitUntil(&p, 1, deadline) > 0) {
      const std::string gone = HangupReason(p.revents);
      if (!gone.empty()) return {WriteStatus::kLost, "write: " + gone};
    }
  }
  return {};
}

// fd_ is set only after every check has passed, so a failed open leaves the Port closed and Close
// has nothing to undo. The settings are saved after the lock is held, not while another locking
// program may be changing them.
std::string Port::Open(const std::string& path, Access access) {
  Close();
  const int mode = access == Access::kReadOnly ? O_RDONLY : O_RDWR;
  const int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, because building the message and calling stat may change errno.
    const int e = errno;
    std::string msg = path + ": " + std::strerror(e);
    if (e == EACCES) {
      struct stat st {};
      const group* g = ::stat(path.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
      const std::string name = g != nullptr ? g->gr_name : "dialout";
      msg += "; the port belongs to the group " + name + ": add yourself with `sudo usermod -aG " + name +
             " $USER` and log in again";
    } else if (e == EBUSY) {
      msg += ": another program holds the port exclusively";
    }
    return msg;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    return path + ": not a terminal";
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return path + ": in use by another program, which holds its lock";
    return path + ": flock: " + std::strerror(e);
  }
  ::ioctl(fd, TIOCEXCL);
  // A failure here does not fail the open; Close then skips putting the settings back.
  saved_ok_ = ::tcgetattr(fd, &saved_) == 0;
  fd_ = fd;
  return {};
}

// The settings and TIOCNXCL need the open descriptor, so closing comes last. It also drops the
// flock, so the next holder of the lock finds the settings already restored.
void Port::Close() {
  if (fd_ < 0) return;
  // TCSANOW: a line that takes no bytes must not hold the exit up.
  if (saved_ok_) ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  saved_ok_ = false;
}

std::string OpenPty(Pty* pty) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return ErrnoText("posix_openpt");
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    const std::string e = ErrnoText("grantpt/unlockpt");
    ::close(master);
    return e;
  }
  const char* name = ::ptsname(master);
  if (name == nullptr) {
    const std::string e = ErrnoText("ptsname");
    ::close(master);
    return e;
  }
  // ptsname returns a static buffer that a later call may overwrite, hence the copy.
  const std::string path = name;
  std::string err;
  const int slave = OpenLine(path, &err);
  if (slave < 0) {
    ::close(master);
    return err;
  }
  // Raw before the path is published: nothing can reach the slave cooked.
  err = ApplyLine(slave, LineSettings{});
  if (err.empty()) {
    termios t{};
    if (::tcgetattr(master, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(master, TCSANOW, &t);
    }
    // The present flags are read first so that adding O_NONBLOCK keeps them. The slave already has
    // it from OpenLine.
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) err = ErrnoText("fcntl");
  }
  if (!err.empty()) {
    ::close(slave);
    ::close(master);
    return err;
  }
  // Filled in only on success; after a failure *pty is unchanged and both descriptors are closed.
  // From here on the caller owns both, as Pty closes nothing itself.
  pty->master = master;
  pty->slave = slave;
  pty->path = path;
  return {};
}

}  // namespace tools
