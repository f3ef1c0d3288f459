// SPDX-License-Identifier: MIT
// The passive bus monitor. It opens its ports read only and never writes
// to them: a second adapter on the same RS-485 pair (one port, both
// directions), or one on each wire of a tap (two ports: first what the unit
// sends, then what reaches it).
#include "tools/monitor/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/common/capture.h"
#include "tools/common/cli.h"
#include "tools/common/exit_codes.h"
#include "tools/common/fields.h"
#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/signals.h"
#include "tools/common/text.h"
#include "tools/host/driver.h"
#include "tools/metrics/options.h"
#include "tools/monitor/analyzer.h"
#include "tools/monitor/monitor_metrics.h"
#include "tools/monitor/output.h"
#include "tools/monitor/pcap.h"

namespace monitor {
namespace {

constexpr char kProgram[] = "frame-tool";
// The unit's wait tick unless told (tools/common/wait.h).
constexpr std::chrono::microseconds kDefaultWaitTick = tools::kDefaultWaitTick;
constexpr std::size_t kReadBytes = 4096;
// Chunks replayed between two looks for a stop signal: a ppoll each time.
constexpr std::size_t kStopCheck = 1024;
// How often a lost port is tried again with --reconnect, as host-sim does.
constexpr auto kReopenEvery = std::chrono::seconds(1);

[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

// Two names of one device: the same path, or the same file behind both.
bool SamePort(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Why a run judged nothing, or empty when some poll was seen: a run without
// a poll cannot show that the unit is answered. The unit's polls on the
// port of what reaches it mean the tap's two ports were given the wrong way
// round.
std::string NothingToJudge(const MonitorTotals& t) {
  long polls = 0;
  for (const auto& entry : t.by_address) polls += entry.second.polls;
  if (polls > 0) return {};
  std::string why = "no poll seen: nothing to judge";
  if (t.polls_on_rx > 0) {
    why += "; the unit's polls (" + std::to_string(t.polls_on_rx) +
           ") came on the second port, rx, the one for what reaches the unit: the two ports look swapped, "
           "give first the port of what the unit sends";
  }
  return why;
}

int Failure(const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
  return tools::kExitRuntime;
}

// What the run needs whether it watches or replays.
struct Session {
  host::Console console;
  host::Driver driver;
  std::FILE* out = nullptr;
  tools::OutputFormat format = tools::OutputFormat::kJsonl;
  PcapWriter pcap;
  unsigned baud = 0;  // the line's, when watching
  tools::OutputCheck output;
  std::unique_ptr<metrics::MonitorMetrics> metrics;  // --metrics, --metrics-file
  const Analyzer* analyzer = nullptr;

  // The figures for Prometheus, once the analysis is set up; empty on
  // success.
  std::string StartMetrics(const char* tool, const metrics::Options& o, std::vector<std::string> tap_ports,
                           std::int64_t start_unix_us, const Analyzer& a) {
    analyzer = &a;
    metrics = std::make_unique<metrics::MonitorMetrics>(tool, driver, std::move(tap_ports));
    const std::string err = metrics->Start(o, start_unix_us);
    if (err.empty() && !metrics->url().empty())
      std::fprintf(stderr, "%s: metrics on %s\n", kProgram, metrics->url().c_str());
    return err;
  }

  // Loads the driver and sets up the output; empty on success. The pcap
  // file is opened once the line or the capture is (OpenPcap).
  std::string Start(const std::string& driver_path, const std::optional<tools::OutputFormat>& format_given) {
    format = tools::FormatFor(format_given, ::isatty(STDOUT_FILENO) != 0);
    std::string err = driver.Load(driver_path);
    if (!err.empty()) return err;
    // Standard output carries the events alone; the driver's console
    // messages go to standard error, as host-sim shows them.
    err = console.Capture(kProgram, &out);
    if (!err.empty()) return "cannot set up standard output: " + err;
    driver.RelayTo(&console);
    return {};
  }

  // --pcap, once the line or the capture is open, so that a port or a
  // capture that fails leaves no file behind; empty on success.
  std::string OpenPcap(const std::string& path) {
    if (path.empty()) return {};
    const std::string err = pcap.Open(path);
    if (err.empty()) return {};
    pcap.Discard();
    return "--pcap " + err;
  }

  void Show(EventPrinter& printer, std::int64_t start_unix_us, std::vector<Event>* events) {
    if (metrics) metrics->Take(*events, *analyzer);
    for (const Event& e : *events) {
      if (e.kind == Event::kNoiseOnly) {
        std::fflush(out);
        std::fputs(NoiseOnlyText(kProgram, e, baud).c_str(), stderr);
        continue;
      }
      if (!output.failed()) {
        printer.Print(e);
        output.Flush(out);
      }
      if (e.kind != Event::kNoReply) pcap.Add(start_unix_us + e.first_us, e.channel, e.bytes);
    }
    events->clear();
  }

  // Standard output takes no more: a watch ends there, a replay too.
  bool output_ended() const { return output.failed(); }

  // The summary; the exit code, a run-time failure when the pcap file, the
  // metrics' file or the capture (record_err, "FILE: reason") could not be
  // written, which wins over a failed poll. away: a line each for the ports
  // that were lost and reopened (--reconnect), a watch that cannot vouch for
  // that time. serve: the endpoint kept until a stop signal, after the
  // summary (a replay's figures, scraped once it has ended).
  int End(const MonitorTotals& totals, double seconds, const std::string& record_err = {},
          const std::vector<std::string>& away = {}, bool serve = false) {
    console.Relay();
    if (out != nullptr) output.Flush(out);
    std::fputs(MonitorSummary(kProgram, totals, seconds).c_str(), stderr);
    std::fprintf(stderr, "%s: driver %s\n", kProgram, driver.Describe().c_str());
    if (out != nullptr) output.Close(out);
    out = nullptr;
    int rc = totals.polls_unanswered > 0 || totals.answered_without_reading > 0 ? tools::kExitFailed
                                                                                : tools::kExitOk;
    const std::string nothing = NothingToJudge(totals);
    if (!nothing.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, nothing.c_str());
      rc = tools::kExitFailed;
    }
    for (const std::string& a : away) std::fprintf(stderr, "%s: %s\n", kProgram, a.c_str());
    if (!away.empty()) rc = tools::kExitFailed;
    if (serve && metrics) ServeUntilStopped();
    const std::string metrics_err = metrics ? metrics->Finish(*analyzer) : std::string();
    if (!metrics_err.empty()) rc = Failure(metrics_err);
    const std::string pcap_err = pcap.Close();
    if (!pcap_err.empty()) rc = Failure("--pcap " + pcap_err);
    if (!record_err.empty()) rc = Failure("--record " + record_err);
    return output.Exit(kProgram, rc);
  }

  // The endpoint keeps the figures as they stand until SIGINT, SIGTERM or
  // SIGHUP (caught since before the exporter's threads started, which took
  // over the mask that keeps the signals to the waits here).
  void ServeUntilStopped() {
    metrics->Publish(*analyzer);
    std::fprintf(stderr, "%s: the replay has ended; its figures stay on %s until stopped (Ctrl-C, SIGTERM)\n",
                 kProgram, metrics->url().c_str());
    while (!tools::StopRequested()) tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::hours(1));
  }
};

}  // namespace

Commands::Commands(CLI::App& app) {
  monitor_ = app.add_subcommand("monitor",
                                "Watch a line without writing to it: every frame, its timing and what "
                                "the driver makes of it; exit 0 when every poll brought an accepted "
                                "reading, 1 when not, when no poll was seen or a line was away "
                                "(--reconnect), 3 when the line is lost");
  monitor_
      ->add_option("-p,--port", ports_,
                   "The line: one port for RS-485 (both directions), or two for a tap, "
                   "first what the unit sends, then what reaches it; opened read only")
      ->type_name("PATH")
      ->required()
      ->expected(1, 2)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  tools::AddBaud(monitor_, "-b,--baud", &baud_, false, "Line speed, 8N1 (default 9600)");
  monitor_
      ->add_option("--record", record_, "Also write the bytes with their arrival times to this capture file")
      ->type_name("FILE");
  monitor_->add_flag("--reconnect", reconnect_,
                     "On a lost line keep watching, and reopen the port once a second until it is back "
                     "(default: end the watch, exit 3)");

  replay_ = app.add_subcommand("replay",
                               "Run a capture (monitor --record, host-sim --record) through the same "
                               "analysis, with the same output; with --metrics its figures stay served "
                               "once it has ended, until stopped (Ctrl-C, SIGTERM)");
  replay_->add_option("CAPTURE", capture_, "The capture file")->type_name("FILE")->required();

  for (CLI::App* c : {monitor_, replay_}) {
    tools::AddWaitTick(c, &wait_tick_, c == replay_ ? ", or the capture's" : "");
    tools::AddFormat(c, &format_);
    c->add_option("--pcap", pcap_,
                  "Also write the frames to this pcapng file (link type USER0, an "
                  "interface for each wire, for tools/wireshark/t0225.lua)")
        ->type_name("FILE");
    tools::AddDriver(c, &driver_);
    metrics::AddOptions(c, &metrics_);
  }
}

int Commands::Run() { return monitor_->parsed() ? Watch() : Replay(); }

int Commands::Replay() {
  // The command line first, then the driver, then the capture.
  const std::chrono::microseconds given = wait_tick_;
  Session s;
  std::string err = s.Start(driver_, format_);
  if (!err.empty()) return Failure(err);
  // A file is read twice, chunk by chunk, in constant space however long
  // the capture is: first checked whole and its channels seen, then
  // analysed. What can be read only once (a pipe) is read whole.
  struct stat st {};
  const bool file = ::stat(capture_.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  tools::Capture whole;
  tools::CaptureReader capture;
  bool channels = false;
  std::int64_t end = 0;
  if (file) {
    tools::CaptureReader check;
    if (!check.Open(capture_, &err)) return Failure(err);
    tools::CaptureChunk c;
    while (check.Next(&c, &err)) {
      channels = channels || c.channel != tools::Channel::kBus;
      end = c.us;
    }
    if (!err.empty()) return Failure(err);
    if (check.end_us() >= 0) end = check.end_us();
    if (!capture.Open(capture_, &err)) return Failure(err);
    whole.start_unix_us = capture.start_unix_us();
    whole.wait_tick = capture.wait_tick();
    whole.driver = capture.driver();
  } else {
    if (!tools::ReadCapture(capture_, &whole, &err)) return Failure(err);
    for (const tools::CaptureChunk& c : whole.chunks)
      channels = channels || c.channel != tools::Channel::kBus;
    if (!whole.chunks.empty()) end = whole.chunks.back().us;
    if (whole.end_us >= 0) end = whole.end_us;
  }
  std::size_t taken = 0;
  auto next = [&](tools::CaptureChunk* c) {
    if (file) return capture.Next(c, &err);
    if (taken == whole.chunks.size()) return false;
    *c = std::move(whole.chunks[taken++]);
    return true;
  };

  if (!whole.driver.empty() && whole.driver != s.driver.Describe()) {
    std::fprintf(stderr, "%s: the capture was recorded with the driver %s\n", kProgram, whole.driver.c_str());
  }
  MonitorOptions o;
  o.wait_tick_us = (given.count() > 0             ? given
                    : whole.wait_tick.count() > 0 ? whole.wait_tick
                                                  : kDefaultWaitTick)
                       .count();
  err = s.OpenPcap(pcap_);
  if (!err.empty()) return Failure(err);
  Analyzer analyzer(s.driver, o);
  // Before the exporter's threads start, which take over the signal mask:
  // a stop signal reaches this thread alone.
  tools::CatchStopSignals();
  err = s.StartMetrics("frame-tool replay", metrics_,
                       channels ? std::vector<std::string>{"tx", "rx"} : std::vector<std::string>{},
                       whole.start_unix_us, analyzer);
  if (!err.empty()) {
    s.pcap.Discard();
    return Failure(err);
  }
  EventPrinter printer(s.out, s.format, whole.start_unix_us, channels);
  std::vector<Event> events;
  tools::CaptureChunk c;
  bool stopped = false;
  // A reader that went away stops the lines, not the analysis: the summary
  // and the exit code are the whole capture's.
  for (std::size_t n = 1; next(&c); ++n) {
    analyzer.Feed(c, &events);
    s.Show(printer, whole.start_unix_us, &events);
    // A stop signal is let in every kStopCheck chunks, and ends the replay
    // there, with the summary of what was replayed.
    if (n % kStopCheck == 0) {
      tools::WaitUntil(nullptr, 0, tools::Clock::now());
      if (tools::StopRequested()) {
        stopped = true;
        end = c.us;
        break;
      }
    }
  }
  if (!err.empty()) return Failure(err);
  analyzer.Finish(end, &events);
  s.Show(printer, whole.start_unix_us, &events);
  // With --metrics the endpoint is what the replay was for: it stays until
  // stopped, unless a stop cut the replay short.
  const bool serve = !stopped && !s.metrics->url().empty();
  return s.End(analyzer.totals(), static_cast<double>(end) / 1e6, {}, {}, serve);
}

namespace {

// A port watched: its line lost and, with --reconnect, reopened.
struct Watched {
  tools::Port port;
  std::string path;
  tools::Channel channel = tools::Channel::kBus;
  bool away = false;
  tools::Clock::time_point next_reopen{};
  long losses = 0;
  std::int64_t away_since_us = 0;
  std::int64_t away_us = 0;  // before away_since_us
};

// Opens a port read only, the line's settings applied; empty or why not.
std::string OpenWatched(Watched* w, const tools::LineSettings& line) {
  // Read only: the monitor can never disturb the line. Held exclusively
  // as host-sim holds its port, its settings given back at the end.
  std::string err = w->port.Open(w->path, tools::Port::Access::kReadOnly);
  if (err.empty()) {
    err = tools::ApplyLine(w->port.fd(), line);
    if (!err.empty()) {
      w->port.Close();
      err = w->path + ": " + err;
    }
  }
  return err;
}

// "/dev/ttyUSB1 was lost 2 times, away 12.3 s in all: what it carried then is unseen"
std::string AwayText(const Watched& w, std::int64_t end_us) {
  const std::int64_t us = w.away_us + (w.away ? end_us - w.away_since_us : 0);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(us) / 1e6);
  return "line away: " + w.path + " was lost " + std::to_string(w.losses) +
         (w.losses == 1 ? " time" : " times") + ", away " + seconds + " s in all" +
         (w.away ? ", still away at the end" : "") + ": what it carried then is unseen";
}

}  // namespace

int Commands::Watch() {
  tools::LineSettings line;
  line.baud = baud_;
  if (ports_.size() > 2)
    Usage("--port: one port, or two for a tap (what the unit sends, then what reaches it)");
  for (const std::string& p : ports_) {
    if (p.empty()) Usage("--port: an empty path");
  }
  if (ports_.size() == 2 && SamePort(ports_[0], ports_[1])) {
    Usage("--port: " + tools::Escape(ports_[0]) + " and " + tools::Escape(ports_[1]) +
          " are the same port; a tap " +
          "takes two, one on each wire (what the unit sends, then what reaches it)");
  }
  MonitorOptions o;
  const std::chrono::microseconds tick = wait_tick_.count() > 0 ? wait_tick_ : kDefaultWaitTick;
  o.wait_tick_us = tick.count();

  Session s;
  std::string err = s.Start(driver_, format_);
  if (!err.empty()) return Failure(err);
  s.baud = line.baud;

  const bool tap = ports_.size() == 2;
  Watched watched[2];
  const std::size_t n = ports_.size();
  for (std::size_t i = 0; i < n; ++i) {
    watched[i].path = ports_[i];
    watched[i].channel = tap && i == 0 ? tools::Channel::kTx
                         : i == 0      ? tools::Channel::kBus
                                       : tools::Channel::kRx;
    err = OpenWatched(&watched[i], line);
    if (!err.empty()) return Failure(err);
  }

  // A reader that goes away (monitor | head) ends the watch like a stop,
  // with the capture's end and the ports' settings put back (frame-tool's
  // main takes SIGPIPE for EPIPE).
  tools::CatchStopSignals();
  tools::RunClock clock;
  tools::CaptureWriter record;
  std::string described;
  for (std::size_t i = 0; i < n; ++i) {
    described += std::string(i == 0 ? "" : ", ") + tools::ChannelName(watched[i].channel) + " " + ports_[i];
  }
  described += " at " + tools::Describe(line);
  if (!record_.empty()) {
    err = record.Open(record_, clock.start_unix_us(), tick, "frame-tool monitor: " + described,
                      s.driver.Describe());
    if (!err.empty()) {
      record.Discard();
      return Failure("--record " + err);
    }
  }
  err = s.OpenPcap(pcap_);
  if (!err.empty()) {
    record.Discard();
    return Failure(err);
  }
  std::fprintf(stderr, "%s: watching %s, wait tick %s ms\n", kProgram, described.c_str(),
               tools::MillisText(static_cast<long long>(tick.count())).c_str());

  Analyzer analyzer(s.driver, o);
  err = s.StartMetrics("frame-tool monitor", metrics_, tap ? ports_ : std::vector<std::string>{},
                       clock.start_unix_us(), analyzer);
  if (!err.empty()) {
    record.Discard();
    s.pcap.Discard();
    return Failure(err);
  }
  EventPrinter printer(s.out, s.format, clock.start_unix_us(), tap);
  std::vector<Event> events;
  std::string lost;
  while (!tools::StopRequested() && lost.empty() && !s.output_ended()) {
    const std::int64_t due = analyzer.NextDeadline();
    auto wake = due >= 0 ? clock.When(due) : tools::Clock::now() + std::chrono::seconds(1);
    // However long a poll's wait, the figures follow the analysis within
    // the snapshot's refresh.
    const auto refresh = s.metrics->RefreshAt();
    if (refresh) wake = std::min(wake, *refresh);
    pollfd fds[2];
    for (std::size_t i = 0; i < n; ++i) {
      fds[i] = pollfd{watched[i].away ? -1 : watched[i].port.fd(), POLLIN, 0};
      if (watched[i].away) wake = std::min(wake, watched[i].next_reopen);
    }
    tools::WaitUntil(fds, static_cast<nfds_t>(n), wake);
    // What the unit sent is taken before what came back to it.
    for (std::size_t i = 0; i < n && lost.empty(); ++i) {
      Watched& w = watched[i];
      if (w.away || fds[i].revents == 0) continue;
      unsigned char buf[kReadBytes];
      const tools::ReadResult got = tools::ReadSome(fds[i].fd, fds[i].revents, buf, sizeof buf);
      if (got.status == tools::ReadStatus::kLost) {
        if (!reconnect_) {
          lost = w.path + ": " + got.lost;
          continue;
        }
        // Watching goes on without it; what the other port of a tap
        // brings is still analysed, and a poll waiting meets its timeout.
        std::fprintf(stderr, "%s: line lost: %s: %s; reopening it once a second\n", kProgram, w.path.c_str(),
                     got.lost.c_str());
        w.port.Close();
        w.away = true;
        ++w.losses;
        w.away_since_us = clock.Now();
        w.next_reopen = tools::Clock::now() + kReopenEvery;
      }
      if (got.status != tools::ReadStatus::kData) continue;
      tools::CaptureChunk c;
      c.us = clock.Now();
      c.channel = w.channel;
      c.bytes.assign(reinterpret_cast<const char*>(buf), got.n);
      record.Add(c.us, c.channel, buf, got.n);
      analyzer.Feed(c, &events);
      s.Show(printer, clock.start_unix_us(), &events);
    }
    for (std::size_t i = 0; i < n; ++i) {
      Watched& w = watched[i];
      if (!w.away || tools::Clock::now() < w.next_reopen) continue;
      w.next_reopen = tools::Clock::now() + kReopenEvery;
      if (!OpenWatched(&w, line).empty()) continue;
      w.away = false;
      w.away_us += clock.Now() - w.away_since_us;
      std::fprintf(stderr, "%s: line back: %s reopened at %s\n", kProgram, w.path.c_str(),
                   tools::Describe(line).c_str());
    }
    analyzer.Advance(clock.Now(), &events);
    s.Show(printer, clock.start_unix_us(), &events);
  }
  const std::int64_t end = clock.Now();
  analyzer.Finish(end, &events);
  s.Show(printer, clock.start_unix_us(), &events);
  const std::string record_err = record.End(end);
  if (!lost.empty()) std::fprintf(stderr, "%s: line lost: %s\n", kProgram, lost.c_str());
  std::vector<std::string> away;
  for (std::size_t i = 0; i < n; ++i) {
    if (watched[i].losses > 0) away.push_back(AwayText(watched[i], end));
  }
  const int rc = s.End(analyzer.totals(), static_cast<double>(end) / 1e6, record_err, away);
  return lost.empty() ? rc : tools::kExitRuntime;
}

}  // namespace monitor
