// sensor-sim: the temperature sensor on a pseudo-terminal.
//
// Prints the slave's path as its first line on standard output, then
// answers polls on it until interrupted, or until --count replies.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "tools/common/capture.h"
#include "tools/common/cli.h"
#include "tools/common/exit_codes.h"
#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/signals.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/replay.h"
#include "tools/sensor_sim/sensor.h"

namespace {

constexpr char kProgram[] = "sensor-sim";

// Bits on the wire per character of 8N1: start, 8 data, stop.
constexpr double kBitsPerChar = 10.0;

// Beyond this without a CR the input cannot be one frame.
constexpr std::size_t kMaxPending = codec::kMaxFrameChars;

constexpr char kFooter[] =
    "Exit codes: 0 ended as asked (--count replies, or SIGINT/SIGTERM); 2 usage error; 3 run-time failure (no\n"
    "pseudo-terminal, a --replay capture that cannot be read). A reply the host does not take within its write deadline is dropped, with a line on\n"
    "standard error, and the sensor goes on.";

[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

void Note(const std::string& msg) { std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str()); }

std::uint16_t Centi(const std::string& what, const std::string& text) {
  double c = 0;
  if (!tools::ParseNumber(text, &c) || c < 0.0 || c > 655.35) {
    Usage(what + ": '" + tools::Escape(text) + "' is not a temperature from 0 to 655.35");
  }
  return static_cast<std::uint16_t>(std::lround(c * 100.0));
}

// The link made with --link, removed at exit only while it is still ours.
struct Link {
  std::string path;
  std::string target;
  ~Link() {
    if (path.empty()) return;
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && target == std::string(buf, static_cast<std::size_t>(n))) ::unlink(path.c_str());
  }
};

std::string MakeLink(const std::string& path, const std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return "refusing to replace " + path + ": it exists and is not a symbolic link";
    if (::unlink(path.c_str()) != 0) return path + ": " + std::strerror(errno);
  }
  if (::symlink(target.c_str(), path.c_str()) != 0) return path + ": " + std::strerror(errno);
  return {};
}

class Line {
 public:
  Line(int fd, unsigned baud) : fd_(fd), char_time_(CharTime(baud)) {
    // Unpaced, the deadline is reckoned at 9600 baud.
    settings_.baud = baud > 0 ? baud : 9600;
  }

  // Waits until the request's last character would have arrived on a real
  // line: its first byte came at first_byte.
  bool ReceiveTime(tools::Clock::time_point first_byte, std::size_t chars) {
    return Idle(first_byte + char_time_ * static_cast<long>(chars));
  }

  // Writes bytes as a real line delivers them: each character one
  // character time after the one before.
  bool Send(const std::string& bytes) {
    if (char_time_ == tools::Clock::duration::zero()) return Write(bytes);
    auto due = tools::Clock::now();
    for (char c : bytes) {
      due += char_time_;
      if (!Idle(due) || !Write(std::string(1, c))) return false;
    }
    return true;
  }

  bool SendAtOnce(const std::string& bytes) { return Write(bytes); }

  bool Pause(std::chrono::milliseconds ms) { return Idle(tools::Clock::now() + ms); }
  bool PauseUntil(tools::Clock::time_point t) { return Idle(t); }

 private:
  static tools::Clock::duration CharTime(unsigned baud) {
    if (baud == 0) return tools::Clock::duration::zero();
    return std::chrono::duration_cast<tools::Clock::duration>(std::chrono::duration<double>(kBitsPerChar / baud));
  }
  bool Idle(tools::Clock::time_point until) {
    while (!tools::StopRequested() && tools::Clock::now() < until) tools::WaitUntil(nullptr, 0, until);
    return !tools::StopRequested();
  }
  // Every write has a deadline: a host that stops reading fills the line,
  // and the reply is then dropped rather than waited for.
  bool Write(const std::string& bytes) {
    const tools::WriteResult r =
        tools::WriteAll(fd_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        tools::Clock::now() + tools::WriteTime(bytes.size(), settings_));
    if (r.status == tools::WriteStatus::kTimedOut || r.status == tools::WriteStatus::kLost) {
      Note(r.error + "; the host reads nothing, the reply is dropped");
    }
    return r.status == tools::WriteStatus::kDone;
  }

  int fd_;
  tools::Clock::duration char_time_;
  tools::LineSettings settings_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The temperature sensor on a pseudo-terminal: prints the slave's path as its first line, then "
               "answers every sound poll for one of its addresses with its reading frame."};
  app.name(kProgram);
  tools::Conventions(app, kProgram, std::string(tools::kNumbersHelp) + "\n" + kFooter);
  // A scalar option given twice: the last one counts, as users expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> addresses;
  std::string temperature = "24.5", profile, status = "0", seed = "1", baud = "0", count = "0", split_pause = "20";
  std::vector<std::string> faults;
  std::string link;
  bool verbose = false;
  app.add_option("-a,--address", addresses, "Address word to answer in hex, 0 to FFFF; repeat for several devices "
                                            "(default 2001)")
      ->type_name("ADDR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--temperature", temperature, "Reading in degrees Celsius, 0 to 655.35 (default 24.5)")->type_name("C");
  app.add_option("--profile", profile, "FROM:TO:STEP: a ramp moving one step per reply, turning at both ends")
      ->type_name("FROM:TO:STEP");
  app.add_option("--status", status, "Status byte of the reading, 0 to 255 (default 0; 1 means no reading)")
      ->type_name("N");
  app.add_option("-c,--count", count, "Exit after this many replies (default 0: until interrupted)")->type_name("N");
  app.add_option("--seed", seed, "Seed of the fault draws, 0 to 4294967295 (default 1)")->type_name("N");
  app.add_option("-b,--baud", baud, "Pace the line as 8N1 at this baud rate, 10 bits a character (default 0: no pacing)")
      ->type_name("BAUD");
  app.add_option("--fault", faults, "KIND=P: fault a fraction P of replies; KIND is drop, corrupt, lowercase, crlf, "
                                    "split, wrong-address, garbage or echo")
      ->type_name("KIND=P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--split-pause", split_pause, "Pause between the two writes of a split reply, 0 to 10000 ms "
                                               "(default 20)")
      ->type_name("MS");
  app.add_option("--link", link, "Also make a symbolic link to the slave here (never replaces a file that is not a "
                                 "link; removed at exit)")
      ->type_name("PATH");
  app.add_flag("--verbose", verbose, "A line on standard error for every reply");
  std::string replay_path;
  app.add_option("--replay", replay_path, "Answer each poll with the next reply of this capture (frame-tool monitor "
                                          "--record, host-sim --record), with its bytes and timing; no reply where "
                                          "the capture had none. Answers the addresses polled there unless --address")
      ->type_name("FILE");
  tools::ParseCommandLine(app, argc, argv, kProgram);

  sensor::Options o;
  if (!addresses.empty()) o.addresses.clear();
  for (const std::string& a : addresses) {
    std::uint16_t v = 0;
    if (!tools::ParseAddress(a, &v)) {
      Usage("--address: '" + tools::Escape(a) + "' is not an address word in hex, 0 to FFFF (2001 or 0x2001)");
    }
    o.addresses.push_back(v);
  }
  o.profile.from = o.profile.to = Centi("--temperature", temperature);
  if (!profile.empty()) {
    const std::size_t a = profile.find(':');
    const std::size_t b = a == std::string::npos ? a : profile.find(':', a + 1);
    if (b == std::string::npos) Usage("--profile: '" + profile + "' is not FROM:TO:STEP");
    o.profile.from = Centi("--profile", profile.substr(0, a));
    o.profile.to = Centi("--profile", profile.substr(a + 1, b - a - 1));
    o.profile.step = Centi("--profile", profile.substr(b + 1));
  }
  long long v = 0;
  if (!tools::ParseDecimal(status, 0, 255, &v)) Usage("--status: '" + tools::Escape(status) + "' is not 0 to 255");
  o.status = static_cast<std::uint8_t>(v);
  if (!tools::ParseDecimal(seed, 0, 0xFFFFFFFF, &v)) Usage("--seed: '" + tools::Escape(seed) + "' is not 0 to 4294967295");
  o.seed = static_cast<std::uint32_t>(v);
  if (!tools::ParseDecimal(split_pause, 0, 10000, &v)) {
    Usage("--split-pause: '" + tools::Escape(split_pause) + "' is not 0 to 10000 ms");
  }
  o.split_pause = std::chrono::milliseconds(v);
  long long replies_left = 0;
  if (!tools::ParseDecimal(count, 0, 1LL << 40, &replies_left)) {
    Usage("--count: '" + tools::Escape(count) + "' is not a count from 0 to 2^40");
  }
  long long baud_rate = 0;
  speed_t unused;
  if (!tools::ParseDecimal(baud, 0, 4000000, &baud_rate) ||
      (baud_rate != 0 && !tools::SpeedFor(static_cast<unsigned>(baud_rate), &unused))) {
    Usage("--baud: '" + tools::Escape(baud) + "' is not a baud rate termios knows, or 0");
  }
  for (const std::string& f : faults) {
    const std::size_t eq = f.find('=');
    const std::string kind = f.substr(0, eq);
    int k = 0;
    while (k < sensor::kFaultKinds && kind != sensor::kFaultNames[k]) ++k;
    double p = 0;
    if (eq == std::string::npos || k == sensor::kFaultKinds || !tools::ParseNumber(f.substr(eq + 1), &p) || p < 0 ||
        p > 1) {
      Usage("--fault: '" + tools::Escape(f) + "' is not KIND=P with a known KIND and P from 0 to 1");
    }
    o.fault[static_cast<std::size_t>(k)] = p;
  }

  std::vector<tools::ScriptedReply> script;
  std::size_t scripted = 0;
  if (!replay_path.empty()) {
    for (const char* own : {"--temperature", "--profile", "--status", "--fault", "--seed", "--split-pause"}) {
      if (app.count(own) > 0) Usage(std::string("--replay answers with the capture's bytes: ") + own + " does not apply");
    }
    tools::Capture capture;
    std::string why;
    if (!tools::ReadCapture(replay_path, &capture, &why)) {
      Note(why);
      return tools::kExitRuntime;
    }
    script = tools::RepliesOf(capture);
    if (addresses.empty()) {
      o.addresses.clear();
      for (const tools::ScriptedReply& r : script) {
        if (std::find(o.addresses.begin(), o.addresses.end(), r.address_word) == o.addresses.end()) {
          o.addresses.push_back(r.address_word);
        }
      }
    }
    std::size_t silent = 0;
    for (const tools::ScriptedReply& r : script) silent += r.parts.empty() ? 1u : 0u;
    Note("replaying " + replay_path + ": " + std::to_string(script.size()) + " polls, " + std::to_string(silent) +
         " of them unanswered");
  }

  tools::CatchStopSignals();
  tools::Pty pty;
  std::string err = tools::OpenPty(&pty);
  if (!err.empty()) {
    Note(err);
    return tools::kExitRuntime;
  }
  Link made;
  if (!link.empty()) {
    err = MakeLink(link, pty.path);
    if (!err.empty()) Usage(err);
    made.path = link;
    made.target = pty.path;
  }
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);

  sensor::Sensor device(o);
  Line line(pty.master, static_cast<unsigned>(baud_rate));
  std::string pending;
  tools::Clock::time_point first_byte{};
  const bool forever = replies_left == 0;
  while (!tools::StopRequested() && (forever || replies_left > 0)) {
    pollfd p{pty.master, POLLIN, 0};
    if (tools::WaitUntil(&p, 1, tools::Clock::now() + std::chrono::seconds(1)) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(pty.master, buf, sizeof buf);
    if (n <= 0) continue;
    if (pending.empty()) first_byte = tools::Clock::now();
    pending.append(buf, static_cast<std::size_t>(n));

    // Requests run from SOI to CR; anything around them is line noise.
    while (!pending.empty() && (forever || replies_left > 0) && !tools::StopRequested()) {
      const std::size_t soi = pending.find(static_cast<char>(codec::kSoi));
      if (soi != 0) {
        const std::size_t drop = soi == std::string::npos ? pending.size() : soi;
        Note("ignored " + std::to_string(drop) + " bytes outside a frame: " + tools::Escape(pending.substr(0, drop)));
        pending.erase(0, drop);
        continue;
      }
      const std::size_t eoi = pending.find(static_cast<char>(codec::kEoi));
      const std::size_t next_soi = pending.find(static_cast<char>(codec::kSoi), 1);
      if (next_soi != std::string::npos && (eoi == std::string::npos || next_soi < eoi)) {
        Note("ignored a frame cut short: " + tools::Escape(pending.substr(0, next_soi)));
        pending.erase(0, next_soi);
        continue;
      }
      if (eoi == std::string::npos) {
        if (pending.size() > kMaxPending) {
          Note("ignored " + std::to_string(pending.size()) + " bytes without an end character");
          pending.clear();
        }
        break;
      }
      const std::string request = pending.substr(0, eoi + 1);
      pending.erase(0, eoi + 1);
      const sensor::Verdict verdict = sensor::CheckRequest(request, o.addresses);
      if (!verdict.answer) {
        Note("ignored " + tools::Escape(request) + ": " + verdict.why);
        continue;
      }
      if (!line.ReceiveTime(first_byte, request.size())) break;
      if (!replay_path.empty()) {
        // The capture's reply to its poll in turn, each chunk at its delay.
        if (scripted == script.size()) {
          Note("ignored " + tools::Escape(request) + ": the capture's " + std::to_string(script.size()) +
               " replies are all given");
          continue;
        }
        const auto polled = tools::Clock::now();
        for (const tools::ScriptedReply::Part& part : script[scripted].parts) {
          if (!line.PauseUntil(polled + std::chrono::microseconds(part.after_us)) || !line.SendAtOnce(part.bytes)) {
            break;
          }
        }
        ++scripted;
        first_byte = tools::Clock::now();
        if (!forever) --replies_left;
        continue;
      }
      const sensor::Reply reply = device.Answer(request, verdict.address);
      if (verbose || !reply.faults.empty()) {
        std::string faults_text;
        for (const std::string& f : reply.faults) faults_text += (faults_text.empty() ? " with " : ", ") + f;
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%04X", verdict.address);
        Note(std::string("reply to ") + addr + faults_text);
      }
      for (const sensor::Chunk& c : reply.chunks) {
        if (c.pause_before && !line.Pause(o.split_pause)) break;
        // The echo came back while the request went out: it is complete
        // when the request is.
        if (!(c.echo ? line.SendAtOnce(c.bytes) : line.Send(c.bytes))) break;
      }
      first_byte = tools::Clock::now();
      if (!forever) --replies_left;
    }
  }
  // Closing the master hangs the line up and discards what the host has not
  // read yet: let the last reply be taken first, for a moment at most. The
  // kernel moves written bytes to the slave's queue a little later, so the
  // queue is not trusted to be empty at once.
  const auto drain_limit = tools::Clock::now() + std::chrono::seconds(1);
  tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(100));
  int unread = 0;
  while (::ioctl(pty.slave, FIONREAD, &unread) == 0 && unread > 0 && tools::Clock::now() < drain_limit) {
    tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(5));
  }
  ::close(pty.slave);
  ::close(pty.master);
  return tools::kExitOk;
}
