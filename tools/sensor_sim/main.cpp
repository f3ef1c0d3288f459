// SPDX-License-Identifier: MIT
// sensor-sim: the temperature sensor on a pseudo-terminal.
//
// Prints the slave's path as its first line on standard output, then
// answers polls on it until interrupted, or until --count replies.
//
// main: the command line parsed and checked, then the run set up (the
// capture to replay, the pseudo-terminal and its link), the polls answered,
// and the line drained before it is closed.
#include <poll.h>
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
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/signals.h"
#include "tools/common/splitter.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/replay.h"
#include "tools/sensor_sim/sensor.h"
#include "tools/sensor_sim/uart.h"

namespace {

constexpr char kProgram[] = "sensor-sim";

// Bits on the wire per character of 8N1: start, 8 data, stop.
constexpr double kBitsPerChar = 10.0;

// What a note echoes of the bytes it ignored, at most.
constexpr std::size_t kEchoChars = 120;

// One line a paragraph: the help wraps them at its width.
constexpr char kFooter[] =
    "Exit codes: 0 ended as asked (--count replies, or SIGINT, SIGTERM or SIGHUP); 2 usage error; 3 run-time "
    "failure (no pseudo-terminal, a --link that cannot be made, a --replay capture that cannot be read, "
    "standard output).\n"
    "A reply the host does not take within its write deadline is dropped, with a line on standard error, "
    "and the sensor goes on.";

[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

void Note(const std::string& msg) { std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str()); }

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

// The sensor's end of the line: its own settings are 8N1 at --baud. The
// host's end is the pseudo-terminal's other side, whose settings the
// master sees: when they differ, each request reaches the sensor as its
// UART would receive it from one at the host's settings, and each reply
// the host as a UART at the host's settings would receive it (uart.h),
// bytes cut and framing noise both ways, as on a real line: a sensor at
// the wrong speed hears noise, and does not answer. Unpaced (--baud 0) the
// sensor takes the host's speed and only the frame is compared.
class Line {
 public:
  // fd: the master; slave: the host's side, held open, whose input queue
  // tells what the host has not read yet.
  Line(int fd, int slave, unsigned baud) : fd_(fd), slave_(slave), baud_(baud), char_time_(CharTime(baud)) {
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
  // The bytes as the host receives them, over the same wire time.
  bool Send(const std::string& sent) {
    const std::string bytes = AsTheHostReceives(sent);
    if (char_time_ == tools::Clock::duration::zero()) return Write(bytes);
    const auto start = tools::Clock::now();
    const auto wire = char_time_ * static_cast<long>(sent.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!Idle(start + wire * static_cast<long>(i + 1) / static_cast<long>(bytes.size())) ||
          !Write(std::string(1, bytes[i]))) {
        return false;
      }
    }
    return true;
  }

  bool SendAtOnce(const std::string& bytes) { return Write(AsTheHostReceives(bytes)); }
  // What is on the host's side already: its adapter's copy of its own
  // request, at its own settings. On a paced line the reply's first
  // character comes a character time after it, so a host that reads at
  // once reads the copy alone; unpaced, the reply would be written at once
  // and read with the copy: the copy is let go first, until the host has
  // taken it.
  bool SendAsIs(const std::string& bytes) {
    if (!Write(bytes)) return false;
    if (char_time_ == tools::Clock::duration::zero()) UntilTaken();
    return !tools::StopRequested();
  }

  // The bytes of a read as the sensor's UART receives them, sent at the
  // host's settings.
  std::string AsTheSensorReceives(const std::string& sent) {
    tools::LineSettings host, own;
    if (!Compare(&host, &own)) return sent;
    return sensor::SameFrame(host, own) ? sent : sensor::Received(sent, host, own);
  }

  bool Pause(std::chrono::milliseconds ms) { return Idle(tools::Clock::now() + ms); }
  bool PauseUntil(tools::Clock::time_point t) { return Idle(t); }

 private:
  static tools::Clock::duration CharTime(unsigned baud) {
    if (baud == 0) return tools::Clock::duration::zero();
    return std::chrono::duration_cast<tools::Clock::duration>(
        std::chrono::duration<double>(kBitsPerChar / baud));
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

  std::string AsTheHostReceives(const std::string& sent) {
    tools::LineSettings host, own;
    if (!Compare(&host, &own)) return sent;
    return sensor::SameFrame(own, host) ? sent : sensor::Received(sent, own, host);
  }

  // The host's settings as the master sees them, and the sensor's own;
  // a change said once. False when the host's side cannot be read.
  bool Compare(tools::LineSettings* host, tools::LineSettings* own) {
    if (!tools::ReadLine(fd_, host).empty() || host->baud == 0) return false;
    own->baud = baud_ > 0 ? baud_ : host->baud;
    const bool same = sensor::SameFrame(*own, *host);
    if (!same && (!told_ || !sensor::SameFrame(told_host_, *host))) {
      Note("the host's side is at " + tools::Describe(*host) + ", the sensor at " + tools::Describe(*own) +
           ": requests reach the sensor as a UART at " + tools::Describe(*own) +
           " receives them, and replies the host as one at " + tools::Describe(*host) + " does");
    } else if (same && told_) {
      Note("the host's side is at " + tools::Describe(*host) +
           " now, as the sensor: requests and replies pass whole");
    }
    told_ = !same;
    told_host_ = *host;
    return true;
  }

  // Until the host's side holds nothing unread, a second at most. Written
  // bytes reach that side a little later, through the kernel's queue; a
  // poll of the slave moves them first when it finds nothing to read, so
  // no POLLIN means the host has read them.
  void UntilTaken() {
    const auto limit = tools::Clock::now() + std::chrono::seconds(1);
    while (!tools::StopRequested() && tools::Clock::now() < limit) {
      pollfd p{slave_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
      tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::microseconds(200));
    }
  }

  int fd_;
  int slave_;
  unsigned baud_;
  tools::Clock::duration char_time_;
  tools::LineSettings settings_;
  bool told_ = false;  // a difference has been said, for told_host_
  tools::LineSettings told_host_;
};

// What the command line asks for, checked.
struct Request {
  sensor::Options o;
  unsigned baud = 0;
  long long replies = 0;  // 0: until stopped
  std::string link, replay_path;
  bool addresses_given = false;
  bool verbose = false;
};

Request Parse(int argc, char** argv) {
  CLI::App app{
      "The temperature sensor on a pseudo-terminal: prints the slave's path as its first line, then "
      "answers every sound poll for one of its addresses with its reading frame."};
  tools::OneCommandConventions(app, kProgram, kFooter);
  Request r;
  std::vector<std::uint16_t> addresses;
  tools::SensorOptions sensor_options;
  std::string split_pause = "20";
  tools::AddAddresses(&app, &addresses,
                      "Address word to answer in hex, 0 to FFFF; repeat for several devices "
                      "(default 2001)");
  tools::AddSensorOptions(&app, &sensor_options, "");
  tools::AddCount(&app, &r.replies, "Exit after this many replies (default 0: until interrupted)");
  tools::AddBaud(&app, "-b,--baud", &r.baud, true,
                 "Pace the line as 8N1 at this baud rate, 10 bits a character "
                 "(default 0: no pacing)");
  app.add_option("--split-pause", split_pause,
                 "Pause between the two writes of a split reply, 0 to 10000 ms "
                 "(default 20)")
      ->type_name("MS");
  app.add_option("--link", r.link,
                 "Also make a symbolic link to the slave here (never replaces a file that is not a "
                 "link; removed at exit)")
      ->type_name("PATH");
  app.add_flag("--verbose", r.verbose, "A line on standard error for every reply");
  app.add_option("--replay", r.replay_path,
                 "Answer each poll with the next reply of this capture (frame-tool monitor "
                 "--record, host-sim --record), with its bytes and timing; no reply where "
                 "the capture had none. Answers the addresses polled there unless --address")
      ->type_name("FILE");
  tools::ParseCommandLine(app, argc, argv, kProgram);

  sensor::Options& o = r.o;
  r.addresses_given = !addresses.empty();
  if (r.addresses_given) o.addresses = addresses;
  o.profile.from = o.profile.to = sensor_options.temperature;
  if (sensor_options.ramp) {
    o.profile.from = sensor_options.from;
    o.profile.to = sensor_options.to;
    o.profile.step = sensor_options.step;
  }
  o.status = sensor_options.status;
  o.seed = sensor_options.seed;
  for (int k = 0; k < sensor::kFaultKinds; ++k) {
    o.fault[static_cast<std::size_t>(k)] = sensor_options.fault[static_cast<std::size_t>(k)];
  }
  long long v = 0;
  if (!tools::ParseDecimal(split_pause, 0, 10000, &v)) {
    Usage("--split-pause: '" + tools::Escape(split_pause) + "' is not 0 to 10000 ms");
  }
  o.split_pause = std::chrono::milliseconds(v);
  if (!r.replay_path.empty()) {
    for (const char* own : {"--temperature", "--profile", "--status", "--fault", "--seed", "--split-pause"}) {
      if (app.count(own) > 0)
        Usage(std::string("--replay answers with the capture's bytes: ") + own + " does not apply");
    }
  }
  return r;
}

// The capture's replies, one for each poll in turn, with the addresses it
// polled when none are given. False when it cannot be read.
bool LoadReplay(Request* r, std::vector<tools::ScriptedReply>* script) {
  tools::Capture capture;
  std::string why;
  if (!tools::ReadCapture(r->replay_path, &capture, &why)) {
    Note(why);
    return false;
  }
  *script = tools::RepliesOf(capture);
  if (!r->addresses_given) {
    r->o.addresses.clear();
    for (const tools::ScriptedReply& s : *script) {
      if (std::find(r->o.addresses.begin(), r->o.addresses.end(), s.address_word) == r->o.addresses.end()) {
        r->o.addresses.push_back(s.address_word);
      }
    }
  }
  std::size_t silent = 0;
  for (const tools::ScriptedReply& s : *script) silent += s.parts.empty() ? 1u : 0u;
  Note("replaying " + r->replay_path + ": " + tools::Counted(static_cast<long long>(script->size()), "poll") +
       ", " + std::to_string(silent) + " of them unanswered");
  return true;
}

// The device on its line: answers each sound poll for one of its addresses.
class Responder {
 public:
  Responder(const Request& r, std::vector<tools::ScriptedReply> script, const tools::Pty& pty)
      : r_(r),
        script_(std::move(script)),
        device_(r.o),
        line_(pty.master, pty.slave, r.baud),
        replies_left_(r.replies) {}

  bool done() const { return r_.replies != 0 && replies_left_ == 0; }

  // Requests run from SOI to CR, as the shared splitter cuts them; anything
  // around them is line noise. Bytes that arrived at us since the clock's start.
  void Feed(std::int64_t us, const unsigned char* data, std::size_t n) {
    pieces_.clear();
    const std::string heard = line_.AsTheSensorReceives(std::string(reinterpret_cast<const char*>(data), n));
    splitter_.Feed(us, reinterpret_cast<const unsigned char*>(heard.data()), heard.size(), &pieces_);
    // Noise is told as it comes, a frame once its CR is there.
    splitter_.ReleaseNoise(&pieces_);
    for (const tools::Piece& p : pieces_) {
      if (done() || tools::StopRequested()) return;
      if (p.kind == tools::Piece::kNoise) {
        Note("ignored " + tools::Counted(static_cast<long long>(p.bytes.size()), "byte") +
             " outside a frame: " + tools::Shorten(tools::Escape(p.bytes), kEchoChars));
      } else if (p.cut) {
        Note("ignored a frame cut short (" + tools::Counted(static_cast<long long>(p.bytes.size()), "byte") +
             "): " + tools::Shorten(tools::Escape(p.bytes), kEchoChars));
      } else {
        Answer(p);
      }
    }
  }

 private:
  void Answer(const tools::Piece& p) {
    const sensor::Verdict verdict = sensor::CheckRequest(p.bytes, r_.o.addresses);
    if (!verdict.answer) {
      Note("ignored " + tools::Shorten(tools::Escape(p.bytes), kEchoChars) + ": " + verdict.why);
      return;
    }
    if (!line_.ReceiveTime(clock_.When(p.first_us), p.bytes.size())) return;
    if (!r_.replay_path.empty()) {
      // The capture's reply to its poll in turn, each chunk at its delay.
      if (scripted_ == script_.size()) {
        Note("ignored " + tools::Escape(p.bytes) + ": the capture's " +
             tools::Counted(static_cast<long long>(script_.size()), "reply", "replies") + " are all given");
        return;
      }
      const auto polled = tools::Clock::now();
      for (const tools::ScriptedReply::Part& part : script_[scripted_].parts) {
        if (!line_.PauseUntil(polled + std::chrono::microseconds(part.after_us)) ||
            !line_.SendAtOnce(part.bytes)) {
          break;
        }
      }
      ++scripted_;
      --replies_left_;
      return;
    }
    const sensor::Reply reply = device_.Answer(p.bytes, verdict.address);
    if (r_.verbose || !reply.faults.empty()) {
      std::string faults_text;
      for (const std::string& f : reply.faults) faults_text += (faults_text.empty() ? " with " : ", ") + f;
      Note("reply to " + tools::AddressText(verdict.address) + faults_text);
    }
    for (const sensor::Chunk& c : reply.chunks) {
      if (c.pause_before && !line_.Pause(r_.o.split_pause)) break;
      // The echo came back while the request went out: it is complete
      // when the request is.
      if (!(c.echo ? line_.SendAsIs(c.bytes) : line_.Send(c.bytes))) break;
    }
    --replies_left_;
  }

 public:
  const tools::RunClock& clock() const { return clock_; }

 private:
  const Request& r_;
  std::vector<tools::ScriptedReply> script_;
  std::size_t scripted_ = 0;
  sensor::Sensor device_;
  Line line_;
  long long replies_left_;
  tools::RunClock clock_;
  // Requests end at their CR: a device answers then, not after a LF.
  tools::Splitter splitter_{0};
  std::vector<tools::Piece> pieces_;
};

void Run(int master, Responder* responder) {
  while (!tools::StopRequested() && !responder->done()) {
    pollfd p{master, POLLIN, 0};
    if (tools::WaitUntil(&p, 1, tools::Clock::now() + std::chrono::seconds(1)) <= 0) continue;
    unsigned char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) continue;
    responder->Feed(responder->clock().Now(), buf, static_cast<std::size_t>(n));
  }
}

// Closing the master hangs the line up and discards what the host has not
// read yet: let the last reply be taken first, for a moment at most. The
// kernel moves written bytes to the slave's queue a little later, so the
// queue is not trusted to be empty at once.
void Finish(const tools::Pty& pty) {
  const auto drain_limit = tools::Clock::now() + std::chrono::seconds(1);
  tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(100));
  int unread = 0;
  while (::ioctl(pty.slave, FIONREAD, &unread) == 0 && unread > 0 && tools::Clock::now() < drain_limit) {
    tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(5));
  }
  ::close(pty.slave);
  ::close(pty.master);
}

}  // namespace

int main(int argc, char** argv) {
  tools::IgnoreBrokenPipe();
  Request r = Parse(argc, argv);
  std::vector<tools::ScriptedReply> script;
  if (!r.replay_path.empty() && !LoadReplay(&r, &script)) return tools::kExitRuntime;

  tools::CatchStopSignals();
  tools::Pty pty;
  std::string err = tools::OpenPty(&pty);
  if (!err.empty()) {
    Note(err);
    return tools::kExitRuntime;
  }
  Link made;
  if (!r.link.empty()) {
    err = MakeLink(r.link, pty.path);
    // A run-time failure, not a usage error: the path is sound, the
    // directory or the file in its way is not.
    if (!err.empty()) {
      Note("--link " + err);
      return tools::kExitRuntime;
    }
    made.path = r.link;
    made.target = pty.path;
  }
  // The terminal's path is what a user or a script reads first: a run that
  // cannot tell it ends here, with exit 3, or quietly as a stop when its
  // reader went away.
  std::printf("%s\n", pty.path.c_str());
  tools::OutputCheck output;
  if (!output.Flush(stdout)) return output.Exit(kProgram, tools::kExitOk);

  Responder responder(r, std::move(script), pty);
  Run(pty.master, &responder);
  Finish(pty);
  return tools::kExitOk;
}
