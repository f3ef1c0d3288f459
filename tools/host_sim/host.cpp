// SPDX-License-Identifier: MIT
#include "tools/host_sim/host.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/host_sim/echo.h"
#include "tools/host_sim/schedule.h"

namespace host_sim {
namespace {

using namespace driver;

// How long the guard waits for a line that keeps talking.
constexpr auto kGuardLimit = std::chrono::seconds(1);
// Polls in a row whose write cannot finish before the line counts as lost.
constexpr int kWriteTimeoutsLost = 3;
// How often a lost line is tried again with --reconnect.
constexpr auto kReopenEvery = std::chrono::seconds(1);

std::string Lower(std::string s) {
  // std::tolower takes only unsigned char values or EOF; where char is signed, a byte above 0x7F
  // would reach it negative without the inner cast.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Seconds on the run's clock to the microsecond, as a capture writes them.
std::string SecondsText(std::int64_t us) {
  char b[32];
  // Whole seconds, then the rest padded to six digits: 2000005 gives 2.000005, which without the
  // padding would read 2.5.
  std::snprintf(b, sizeof b, "%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
  return b;
}

}  // namespace

int AlarmPointOf(const std::string& name) {
  const std::string n = Lower(name);
  for (int i = 0; i < 3; ++i) {
    const driver::AlarmPointName& p = driver::kAlarmPointNames[i];
    // p.key is compared as it stands, so a key in the table must be lower case to match; p.record
    // may be in any case, as it is lowered here.
    if (n == std::to_string(i) || n == p.key || n == Lower(p.record)) return i;
  }
  return -1;
}

std::string AlarmPointList(const char* driver::AlarmPointName::*name, const char* last_separator) {
  const driver::AlarmPointName* p = driver::kAlarmPointNames;
  return std::string(p[0].*name) + ", " + p[1].*name + last_separator + p[2].*name;
}

Host::Host(const host::Driver& d, const Options& o, tools::Port* port, const std::string& path,
           const tools::LineSettings& line)
    : driver_(d), options_(o), port_(port), path_(path), line_(line) {
  // options_ is this host's own copy, so the caller's Options stays as it was. From here on the
  // clock is not null, and the code below uses it unchecked. It may point into this object, so a
  // copied Host would still use the first one's clock.
  if (options_.clock == nullptr) options_.clock = &own_clock_;
  // Filled in the order of Options::devices, because one index i picks both a device and its
  // records.
  records_.reserve(o.devices.size());
  for (const DeviceSetup& s : o.devices) records_.emplace_back(s.address, s.device_no, o.alarms, line);
}

std::string TraceStamp(const tools::RunClock& clock) { return SecondsText(clock.Now()); }

void Host::Trace(std::uint16_t address, const char* dir, const unsigned char* data, std::size_t n,
                 std::int64_t us) const {
  if (!options_.trace) return;
  std::fprintf(stderr, "host-sim: %s %s %s %s\n", SecondsText(us).c_str(),
               tools::AddressText(address).c_str(), dir,
               n == 0 ? "(nothing)" : tools::Escape(data, n).c_str());
}

void Host::AddToRecord(tools::Channel channel, const unsigned char* data, std::size_t n) const {
  // Stamped at the call, so callers add bytes right after the write or read that moved them.
  if (options_.record != nullptr) options_.record->Add(options_.clock->Now(), channel, data, n);
}

void Host::ApplySettings(host::Records* r) {
  tools::LineSettings line;
  if (!r->TakeLineSettings(&line)) return;
  // A line that is away gets the settings when it is back.
  if (!port_->is_open()) {
    line_ = line;
    return;
  }
  // Said only when the line changes: after every timeout the driver asks
  // for the same settings again.
  const bool changed = tools::Describe(line) != tools::Describe(line_);
  // line_ follows only once the port has accepted the settings, because the guard time, the write
  // limit and the poll's last byte are computed from it. After a failure they go on with the
  // previous settings.
  const std::string err = tools::ApplyLine(port_->fd(), line);
  tools::LineSettings now;
  if (!err.empty()) {
    std::fprintf(stderr, "host-sim: the driver's line settings %s: %s\n", tools::Describe(line).c_str(),
                 err.c_str());
  } else {
    line_ = line;
    if (changed && tools::ReadLine(port_->fd(), &now).empty()) {
      std::fprintf(stderr, "host-sim: line set to %s from the driver's settings\n",
                   tools::Describe(now).c_str());
    }
  }
}

std::string Host::Quiet(std::uint16_t address) {
  // Input already queued is discarded unseen; only what arrives from here on is recorded and
  // traced.
  const int fd = port_->fd();
  ::tcflush(fd, TCIFLUSH);
  Guard guard(tools::Clock::now(), GuardTime(line_), kGuardLimit);
  std::string dropped;
  std::int64_t dropped_us = 0;  // the first dropped byte's arrival
  while (!tools::StopRequested()) {
    if (guard.Over(tools::Clock::now())) break;
    pollfd p{fd, POLLIN, 0};
    // A wait that ends without input goes back to the top, where the stop request and the guard
    // are looked at again.
    if (tools::WaitUntil(&p, 1, guard.wake()) <= 0) continue;
    unsigned char buf[512];
    const tools::ReadResult got = tools::ReadSome(fd, p.revents, buf, sizeof buf);
    if (got.status == tools::ReadStatus::kLost) return got.lost;
    if (got.status == tools::ReadStatus::kData) {
      AddToRecord(tools::Channel::kRx, buf, got.n);
      // Tested before the append, so later reads in the same guard time leave the first arrival
      // time alone.
      if (dropped.empty()) dropped_us = options_.clock->Now();
      dropped.append(reinterpret_cast<const char*>(buf), got.n);
      guard.Heard(tools::Clock::now());
    }
  }
  if (!dropped.empty()) {
    // Nothing reaches the driver in the guard time: told at its end, with
    // the time of its first byte.
    Trace(address, "<< dropped before the poll:", reinterpret_cast<const unsigned char*>(dropped.data()),
          dropped.size(), dropped_us);
  }
  return {};
}

bool Host::LineLost(const std::string& reason) {
  if (!options_.reconnect) return false;
  std::fprintf(stderr, "host-sim: line lost: %s: %s; reopening it once a second\n", path_.c_str(),
               reason.c_str());
  port_->Close();
  // The count belongs to the line just lost; once reopened, it again takes three unfinished writes
  // in a row to lose it.
  write_timeouts_ = 0;
  next_reopen_ = tools::Clock::now() + kReopenEvery;
  return true;
}

void Host::TryReopen() {
  if (tools::Clock::now() < next_reopen_) return;
  // Moved on before the attempt, so a failed one waits a second too. Failures print nothing. A
  // port that refuses the settings is closed again, since the other methods take an open port for
  // a usable line.
  next_reopen_ = tools::Clock::now() + kReopenEvery;
  if (!port_->Open(path_).empty()) return;
  const std::string err = tools::ApplyLine(port_->fd(), line_);
  if (!err.empty()) {
    port_->Close();
    return;
  }
  std::fprintf(stderr, "host-sim: line back: %s reopened at %s\n", path_.c_str(),
               tools::Describe(line_).c_str());
}

bool Host::Lost(const std::string& reason, Cycle* out) {
  if (LineLost(reason)) return false;
  out->end = CycleEnd::kLineLost;
  out->lost = reason;
  return true;
}

tools::Clock::time_point PollLastByte(tools::Clock::time_point write_start,
                                      tools::Clock::time_point write_end, std::size_t n,
                                      const tools::LineSettings& line) {
  // With a character time of 1 ms, 8 bytes need 8 ms: a write that returns after 0.2 ms gives
  // write_start + 8 ms, one that returns after 12 ms gives write_end.
  return std::max(write_end, write_start + tools::CharTime(line) * static_cast<long>(n));
}

void ResponseTimer::Take(const std::vector<tools::Piece>& pieces) {
  for (const tools::Piece& p : pieces) {
    // The echo is known by being byte for byte the request; a reply that differs in a single byte
    // is timed.
    if (p.kind == tools::Piece::kFrame && p.bytes != request_) times_.push_back(p.first_us);
  }
}

void ResponseTimer::Feed(std::int64_t us, const unsigned char* data, std::size_t n) {
  std::vector<tools::Piece> pieces;
  splitter_.Feed(us, data, n, &pieces);
  Take(pieces);
}

std::vector<std::int64_t> ResponseTimer::Finish() {
  std::vector<tools::Piece> pieces;
  splitter_.Finish(&pieces);
  Take(pieces);
  // Moves the times out of the member, so Finish is called once, after the last Feed.
  return std::move(times_);
}

bool Host::Prepare(std::uint16_t address, Cycle* out) {
  // Reopened before the quiet time, so that a line just back gets its guard time as well.
  if (!port_->is_open() && options_.reconnect) TryReopen();
  if (port_->is_open()) {
    const std::string gone = Quiet(address);
    if (!gone.empty() && Lost(gone, out)) return false;
  }
  // Quiet also returns an empty reason when a stop cuts it short, so the stop has to be caught
  // here, before the poll is written.
  if (tools::StopRequested()) {
    out->end = CycleEnd::kStopped;
    return false;
  }
  return true;
}

bool Host::Send(const host::Exchange& poll, std::uint16_t address, Cycle* out) {
  // A line that is away: the poll is not sent, and the driver's wait runs
  // to its timeout as on a silent line.
  if (!port_->is_open()) return true;
  const std::size_t send_len = poll.request_size();
  const unsigned char* send_buf = poll.request();
  const auto write_start = tools::Clock::now();
  const tools::WriteResult w = tools::WriteAll(port_->fd(), send_buf, send_len,
                                               tools::Clock::now() + tools::WriteTime(send_len, line_));
  switch (w.status) {
    case tools::WriteStatus::kDone:
      write_timeouts_ = 0;
      out->sent = true;
      // Set together with out->sent, which Collect checks before it uses sent_at_; a poll that was
      // not sent is therefore never timed against an earlier one.
      sent_at_ = PollLastByte(write_start, tools::Clock::now(), send_len, line_);
      AddToRecord(tools::Channel::kTx, send_buf, send_len);
      Trace(address, ">>", send_buf, send_len, options_.clock->Now());
      return true;
    case tools::WriteStatus::kStopped: out->end = CycleEnd::kStopped; return false;
    case tools::WriteStatus::kTimedOut:
      std::fprintf(stderr, "host-sim: %s %s\n", tools::AddressText(address).c_str(), w.error.c_str());
      // The first and second unfinished write in a row return true: the cycle goes on unsent and
      // the driver runs to its timeout. The third calls Lost, which ends the run, or with
      // --reconnect closes the port and lets this cycle go on too. The message is built before
      // LineLost resets the count, so it says 3.
      return ++write_timeouts_ < kWriteTimeoutsLost ||
             !Lost("the far end takes no bytes: " + std::to_string(write_timeouts_) +
                       " polls in a row not sent",
                   out);
    case tools::WriteStatus::kLost: return !Lost(w.error, out);
  }
  return true;
}

bool Host::Collect(host::Exchange* poll, std::size_t i, std::vector<unsigned char>* received, Cycle* out) {
  const std::uint16_t address = options_.devices[i].address;
  std::vector<unsigned char> fresh;
  EchoFilter echo(poll->request(), poll->request_size(), options_.discard_echo);
  ResponseTimer response(poll->request(), poll->request_size());
  TickClock ticks(tools::Clock::now(), options_.wait_tick);
  while (!poll->done()) {
    if (tools::StopRequested()) {
      out->end = CycleEnd::kStopped;
      return false;
    }
    const bool up = port_->is_open();
    auto until = ticks.next();
    // While the line is away the wait also ends when the next reopening is due, so a long tick
    // does not delay it.
    if (!up && options_.reconnect) until = std::min(until, next_reopen_);
    // recv_buf full: nothing more is read until the driver has judged it.
    const bool room = Get(records_[i].io(), port::recv_len) < port::recv_buf.size;
    // poll() skips a negative descriptor, so with the line away this is a plain sleep until the
    // deadline. With no events asked for it still reports a hangup or an error, so a full recv_buf
    // does not hide a lost line.
    pollfd p{up ? port_->fd() : -1, static_cast<short>(room ? POLLIN : 0), 0};
    if (tools::WaitUntil(&p, 1, until) > 0 && up) {
      // Two clocks are read for one arrival: this one is compared with sent_at_, while us below is
      // on the run's clock for the trace.
      const auto arrived = tools::Clock::now();
      unsigned char chunk[port::recv_buf.size];
      const tools::ReadResult got = tools::ReadSome(port_->fd(), p.revents, chunk, sizeof chunk);
      // With --reconnect Lost returns false after closing the port; the loop then goes on without
      // the line, and the driver's ticks still bring the wait to its end.
      if (got.status == tools::ReadStatus::kLost && Lost(got.lost, out)) return false;
      if (got.status == tools::ReadStatus::kData) {
        const std::int64_t us = options_.clock->Now();
        // The capture gets the bytes as read, before the echo filter takes any away.
        AddToRecord(tools::Channel::kRx, chunk, got.n);
        // EchoFilter::Feed appends, so the last read's bytes must go first. It can also leave
        // fresh empty, while it holds bytes that may still prove to be the echo.
        fresh.clear();
        // Each read traced as it arrives, before the driver judges it: its
        // console lines follow the bytes they are about.
        if (echo.Feed(chunk, got.n, &fresh))
          Trace(address, "<< echo dropped:", poll->request(), poll->request_size(), us);
        if (!fresh.empty()) Trace(address, "<<", fresh.data(), fresh.size(), us);
        received->insert(received->end(), fresh.begin(), fresh.end());
        if (out->sent && !fresh.empty()) {
          response.Feed(std::chrono::duration_cast<std::chrono::microseconds>(arrived - sent_at_).count(),
                        fresh.data(), fresh.size());
        }
        if (!fresh.empty()) poll->Feed(fresh.data(), fresh.size());
      }
    }
    if (!port_->is_open() && options_.reconnect) TryReopen();
    // Ticks come after the read, so bytes that arrived in this pass are judged before the wait
    // advances, and a poll they finished gets no further tick.
    if (!poll->done() && ticks.Passed(tools::Clock::now())) poll->Tick();
  }
  out->sample.response_us = response.Finish();
  return true;
}

Cycle Host::Poll(std::size_t i, long cycle, tools::Clock::time_point run_start) {
  host::Records& r = records_[i];
  const std::uint16_t address = options_.devices[i].address;
  const auto start = tools::Clock::now();
  Cycle out;
  if (!Prepare(address, &out)) return out;
  host::Exchange poll(driver_, &r);
  std::vector<unsigned char> received;  // everything that reached recv_buf, echo dropped
  // Once the exchange exists, each way out of this method goes through End(), here for a cycle cut
  // short and below for one with a sample.
  if (!Send(poll, address, &out) || !Collect(&poll, i, &received, &out)) {
    poll.End();
    return out;
  }
  // A wait that brought nothing says so at its end.
  if (received.empty()) Trace(address, "<<", nullptr, 0, options_.clock->Now());
  if (poll.last() == REPLY_TIMEOUT) ApplySettings(&r);

  const auto end = tools::Clock::now();
  Sample& s = out.sample;
  // The poll's own copy among what came (after noise, which the driver
  // refused, or first), and a frame accepted without a reading: the echo.
  const unsigned char* request = poll.request();
  // Searched for anywhere in received, since noise may come before the copy. This alone is not
  // enough: the copy may be followed by a real reply.
  s.echo =
      std::search(received.begin(), received.end(), request, request + poll.request_size()) != received.end();
  s.outcome = poll.End();
  // The temperature decides: a copy of the request followed by an accepted reading is no echo
  // sample, while a copy accepted with a status alone is one.
  s.echo = s.echo && s.outcome.result == REPLY_OK && !s.outcome.temperature_read;
  s.cycle = cycle;
  s.address = address;
  s.ms = tools::Millis(end - start);
  // ms counts from this cycle's start, guard time included, and at from the start of the run; both
  // use the same end.
  s.at = std::chrono::duration<double>(end - run_start).count();
  s.time = std::chrono::system_clock::now();
  return out;
}

}  // namespace host_sim
