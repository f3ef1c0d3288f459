// SPDX-License-Identifier: MIT
#include "tools/monitor/analyzer.h"

#include <algorithm>
#include <cmath>

#include "driver/host_interface.h"

namespace monitor {
namespace {

using namespace driver;
using tools::Piece;

// A run of noise is shown once it holds this much: recv_buf's capacity, a
// pcap packet's largest.
constexpr std::size_t kNoiseRunBytes = 4096;
constexpr char kLf = '\n';

const double kNone = std::nan("");

std::size_t Index(Channel ch) { return static_cast<std::size_t>(ch); }

PollOutcome OutcomeOf(int result) {
  switch (result) {
    case REPLY_OK: return PollOutcome::kOk;
    case REPLY_BAD: return PollOutcome::kBad;
    case REPLY_TIMEOUT: return PollOutcome::kTimeout;
    default: return PollOutcome::kIncomplete;
  }
}

// A frame a LF ended where its CR should be: judged as the bytes before
// the LF, and told why the driver waits on.
tools::FrameView ViewEndedByLf(const std::string& bytes) {
  tools::FrameView v = tools::ViewFrame(bytes.substr(0, bytes.size() - 1), false);
  v.text = bytes;
  std::vector<std::string> problems = {std::string("ends in LF, ") + kNoEndCharacter};
  for (const std::string& p : v.problems) {
    if (p.find("no end character CR") == std::string::npos) problems.push_back(p);
  }
  v.problems = problems;
  return v;
}

}  // namespace

const char* MonitorResultName(int result) {
  if (result == kResultUnsolicited) return "unsolicited";
  const char* name = ReplyResultName(result);  // the driver's answers, named as host-sim names them
  return name != nullptr ? name : "";
}

const char* WaitStateName(WaitState s) {
  switch (s) {
    case WaitState::kAwaiting: return "awaiting";
    case WaitState::kUnterminated: return "unterminated";
    case WaitState::kRefused: return "refused";
    case WaitState::kIdle: break;
  }
  return "idle";
}

const char* KindName(Event::Kind k) {
  switch (k) {
    case Event::kPoll: return "poll";
    case Event::kReply: return "reply";
    case Event::kOther: return "other";
    case Event::kNoReply: return "no_reply";
    case Event::kNoiseOnly: return "noise_only";
    case Event::kNoise: break;
  }
  return "noise";
}

Analyzer::Analyzer(const host::Driver& d, const MonitorOptions& o) : driver_(d), options_(o) {}
Analyzer::~Analyzer() = default;

// The unit's records for one address word, set up as host-sim sets up its own.
host::Records& Analyzer::DeviceFor(long address) {
  std::unique_ptr<host::Records>& slot = devices_[address];
  if (!slot) {
    slot = std::make_unique<host::Records>(static_cast<std::uint16_t>(address),
                                           static_cast<std::int32_t>(devices_.size()));
  }
  return *slot;
}

tools::Splitter& Analyzer::SplitterFor(Channel ch) {
  const int key = static_cast<int>(ch);
  auto it = splitters_.find(key);
  if (it == splitters_.end()) {
    // The unit's frames end at their CR; what reaches it may carry a LF.
    it = splitters_.emplace(key, tools::Splitter(ch == Channel::kTx ? 0 : options_.hold_us)).first;
  }
  return it->second;
}

std::int64_t Analyzer::TicksBy(std::int64_t at_us) const {
  return (at_us - wait_.last_us) / options_.wait_tick_us;
}

int Analyzer::Deliver(const std::string& bytes, std::int64_t at_us, bool* rejected) {
  host::Exchange& poll = *wait_.poll;
  poll.TicksPassed(TicksBy(at_us));
  const long refused = poll.refused();
  poll.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  *rejected = poll.refused() > refused;
  return poll.last();
}

std::int64_t Analyzer::NextDeadline() const {
  std::int64_t next = -1;
  auto consider = [&next](std::int64_t d) {
    if (d >= 0 && (next < 0 || d < next)) next = d;
  };
  for (const auto& s : splitters_) consider(s.second.Deadline());
  for (const Run& r : runs_) {
    if (r.open) consider(r.event.last_us + kNoiseGapUs);
  }
  if (waiting()) {
    // The driver's timeout rule (driver/host_interface.h), the link reset
    // counted in ticks_to_timeout().
    const host::Exchange& poll = *wait_.poll;
    consider(wait_.last_us + (poll.ticks() + poll.ticks_to_timeout()) * options_.wait_tick_us);
  }
  return next;
}

void Analyzer::Advance(std::int64_t now_us, std::vector<Event>* out) {
  for (;;) {
    const std::int64_t due = NextDeadline();
    if (due < 0 || due > now_us) return;
    // A frame completes before the wait it may answer ends, and a run of
    // noise ends before it.
    bool done = false;
    std::vector<Piece> pieces;
    for (auto& s : splitters_) {
      if (s.second.Deadline() == due) {
        s.second.Expire(due, &pieces);
        Take(static_cast<Channel>(s.first), &pieces, out);
        done = true;
      }
    }
    if (done) continue;
    for (Run& r : runs_) {
      if (r.open && r.event.last_us + kNoiseGapUs == due) {
        FlushNoise(out);
        done = true;
        break;
      }
    }
    if (done) continue;
    // The wait's deadline: a frame held for its LF came before it, and is
    // judged before the wait ends.
    for (auto& s : splitters_) {
      s.second.ReleaseHeld(due, &pieces);
      if (!pieces.empty()) done = true;
      Take(static_cast<Channel>(s.first), &pieces, out);
    }
    if (!done) EndWait(due, true, out);
  }
}

void Analyzer::Feed(const tools::CaptureChunk& c, std::vector<Event>* out) {
  Advance(c.us - 1, out);
  std::vector<Piece> pieces;
  // A frame held on another channel came first: it is taken before this.
  for (auto& s : splitters_) {
    if (s.first == static_cast<int>(c.channel)) continue;
    s.second.Release(&pieces);
    Take(static_cast<Channel>(s.first), &pieces, out);
  }
  tools::Splitter& splitter = SplitterFor(c.channel);
  splitter.Feed(c.us, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &pieces);
  Take(c.channel, &pieces, out);
  // The host judges every read as it comes: noise too, not only once the
  // next start character ends it.
  splitter.ReleaseNoise(&pieces);
  Take(c.channel, &pieces, out);
}

void Analyzer::Finish(std::int64_t end_us, std::vector<Event>* out) {
  Advance(end_us, out);
  for (auto& s : splitters_) {
    std::vector<Piece> pieces;
    s.second.Finish(&pieces);
    Take(static_cast<Channel>(s.first), &pieces, out);
  }
  FlushNoise(out);
  if (waiting()) {
    // Cut short: neither answered nor timed out.
    wait_.poll->End();
    ++totals_.by_address[wait_.address].waiting;
    ++totals_.polls_unanswered;
    wait_ = Wait{};
  }
}

void Analyzer::Take(Channel ch, std::vector<Piece>* pieces, std::vector<Event>* out) {
  for (const Piece& p : *pieces) {
    if (p.kind == Piece::kNoise) {
      OnNoise(ch, p, out);
    } else {
      OnFrame(ch, p, out);
    }
  }
  pieces->clear();
}

void Analyzer::FlushNoise(std::vector<Event>* out) {
  for (;;) {
    Run* first = nullptr;
    for (Run& r : runs_) {
      if (r.open && (first == nullptr || r.event.first_us < first->event.first_us)) first = &r;
    }
    if (first == nullptr) return;
    const Event& e = first->event;
    ++totals_.noise_runs;
    totals_.noise_bytes += static_cast<long>(e.bytes.size());
    if (e.address >= 0) totals_.by_address[e.address].noise_bytes += static_cast<long>(e.bytes.size());
    out->push_back(e);
    first->open = false;
  }
}

void Analyzer::Emit(Event e, std::vector<Event>* out) {
  FlushNoise(out);
  switch (e.kind) {
    case Event::kPoll:
      ++totals_.frames;
      ++totals_.by_address[e.address].polls;
      break;
    case Event::kOther:
      ++totals_.frames;
      ++totals_.other;
      break;
    case Event::kReply: ++totals_.frames; break;
    case Event::kNoise:
    case Event::kNoReply:
    case Event::kNoiseOnly: break;
  }
  out->push_back(std::move(e));
}

void Analyzer::Outcome(PollOutcome o) {
  ++totals_.by_address[wait_.address].outcomes[static_cast<int>(o)];
  if (o != PollOutcome::kOk) ++totals_.polls_unanswered;
}

void Analyzer::Stored(const host::Outcome& o) {
  if (o.result != REPLY_OK) return;
  AddressTotals& t = totals_.by_address[wait_.address];
  if (o.temperature_read) {
    ++t.readings;
    return;
  }
  // Accepted, but no reading: host-sim's cycle fails on it, and so does
  // the run here.
  ++totals_.answered_without_reading;
  if (o.status_read && o.status == driver::kStatusNoReading) {
    ++t.status_one;
  } else {
    ++t.no_temperature;
  }
}

void Analyzer::EndWait(std::int64_t at_us, bool timed_out, std::vector<Event>* out) {
  if (!waiting()) return;
  FlushNoise(out);
  host::Exchange& poll = *wait_.poll;
  if (timed_out) {
    // Tick by tick, as the host raises wait_count and asks again.
    while (!poll.done()) poll.Tick();
  } else {
    poll.TicksPassed(TicksBy(at_us));
    poll.Judge();
  }
  // The host's one rule: bad when the wait saw only refused frames.
  const host::Outcome o = poll.End();
  const int result = o.result;
  Stored(o);
  Outcome(OutcomeOf(result));
  if (wait_.state != WaitState::kRefused) {
    Event e;
    e.kind = Event::kNoReply;
    e.channel = wait_.replies_on;
    e.first_us = e.last_us = at_us;
    e.address = wait_.address;
    e.result = result;
    e.response_ms = static_cast<double>(at_us - wait_.last_us) / 1000.0;
    e.status = e.temperature = kNone;
    if (wait_.state == WaitState::kUnterminated) e.note = kArrivedWithoutEnd;
    Emit(std::move(e), out);
  }
  wait_ = Wait{};
}

void Analyzer::OnNoise(Channel ch, const Piece& p, std::vector<Event>* out) {
  Run& run = runs_[Index(ch)];
  if (run.open && p.first_us - run.event.last_us >= kNoiseGapUs) FlushNoise(out);
  if (!run.open) {
    run.open = true;
    run.event = Event{};
    run.event.kind = Event::kNoise;
    run.event.channel = ch;
    run.event.first_us = p.first_us;
    run.event.gap_ms = last_frame_us_ >= 0 ? static_cast<double>(p.first_us - last_frame_us_) / 1000.0 : -1;
    run.event.address = wait_.address;
    run.event.status = run.event.temperature = kNone;
  }
  run.event.last_us = p.last_us;
  run.event.bytes += p.bytes;
  if (waiting() && ch != Channel::kTx) {
    // In recv_buf, as the host stores every byte that reaches it.
    bool rejected = false;
    Deliver(p.bytes, p.last_us, &rejected);
    if (rejected) {
      run.event.result = REPLY_BAD;
      wait_.state = WaitState::kRefused;
    }
  }

  const long n = static_cast<long>(p.bytes.size());
  if (line_.state == LineState::kClear) {
    line_ = Line{LineState::kNoisy, p.first_us, n};
  } else {
    line_.noise_bytes += n;
    if (line_.state == LineState::kNoisy && p.last_us - line_.noise_since_us >= options_.noise_only_us) {
      line_.state = LineState::kNoiseOnly;
      Event e;
      e.kind = Event::kNoiseOnly;
      e.channel = ch;
      e.first_us = line_.noise_since_us;
      e.last_us = p.last_us;
      e.noise_bytes = line_.noise_bytes;
      e.status = e.temperature = kNone;
      out->push_back(e);
    }
  }
  if (run.event.bytes.size() >= kNoiseRunBytes) FlushNoise(out);
}

void Analyzer::OnFrame(Channel ch, const Piece& p, std::vector<Event>* out) {
  line_ = Line{};
  Event e;
  e.channel = ch;
  e.first_us = p.first_us;
  e.last_us = p.last_us;
  e.bytes = p.bytes;
  e.status = e.temperature = kNone;
  e.gap_ms = last_frame_us_ >= 0 ? static_cast<double>(p.first_us - last_frame_us_) / 1000.0 : -1;
  last_frame_us_ = p.last_us;
  const bool to_unit = ch != Channel::kTx;  // bytes the unit's host stores in recv_buf
  // Judged as frame-tool decode and the driver's reply path judge a frame:
  // CR LF accepted, a frame cut short incomplete.
  e.view = p.lf_end && p.bytes.size() > 1 && p.bytes.back() == kLf ? ViewEndedByLf(p.bytes)
                                                                   : tools::ViewFrame(p.bytes, false);
  e.address = e.view.fields ? static_cast<long>(e.view.address_word) : -1;

  // A poll as the frame view tells it (FrameView::poll), never a frame cut
  // short (its CR is last). The loaded driver's CMDSend_0225 then starts the
  // wait on the address's records, and its DataAnalyse_0225 judges what
  // reaches the unit.
  if (ch != Channel::kRx && e.view.poll) {
    EndWait(p.first_us, false, out);
    e.kind = Event::kPoll;
    wait_.state = WaitState::kAwaiting;
    wait_.address = e.address;
    wait_.replies_on = ch == Channel::kTx ? Channel::kRx : Channel::kBus;
    wait_.last_us = p.last_us;
    wait_.poll = std::make_unique<host::Exchange>(driver_, &DeviceFor(e.address));
    Emit(std::move(e), out);
    return;
  }

  if (waiting() && to_unit) {
    e.kind = Event::kReply;
    if (e.address < 0) e.address = wait_.address;
    e.response_ms = static_cast<double>(p.first_us - wait_.last_us) / 1000.0;
    bool rejected = false;
    e.result = Deliver(p.bytes, p.last_us, &rejected);
    // Refused, and nothing of it left to wait for.
    if (rejected && e.result == REPLY_INCOMPLETE) e.result = REPLY_BAD;
    int result = REPLY_INCOMPLETE;
    // The frame's last byte came with the sixth wait tick: the driver has
    // declared the timeout, and the wait ends here, once.
    const bool timed_out = e.result == REPLY_TIMEOUT;
    if (e.result == REPLY_OK || timed_out) {
      const host::Outcome o = wait_.poll->End();
      result = o.result;
      // What this reply brought: none of it left from before.
      if (o.status_read) e.status = o.status;
      if (o.temperature_read) e.temperature = o.temperature;
      Stored(o);
    }
    // Counted for the poll it answers, whatever address it carries.
    AddressTotals& t = totals_.by_address[wait_.address];
    ++t.replies;
    t.response.Add(p.first_us - wait_.last_us);
    const bool ended = e.result == REPLY_OK || timed_out;
    if (ended) {
      Outcome(OutcomeOf(result));
    } else if (rejected || e.result == REPLY_BAD) {
      wait_.state = WaitState::kRefused;
    } else if (p.cut && wait_.state == WaitState::kAwaiting) {
      wait_.state = WaitState::kUnterminated;
    }
    Emit(std::move(e), out);
    if (ended) wait_ = Wait{};
    return;
  }

  const bool reading_shape = e.view.fields && e.view.cid1 == kReadingCid1 && e.view.cid2 == kReadingCode &&
                             e.view.info.size() == kReadingInfoLen;
  if (ch == Channel::kRx || (ch == Channel::kBus && reading_shape)) {
    e.kind = Event::kReply;
    e.result = kResultUnsolicited;
    AddressTotals& t = totals_.by_address[e.address];
    ++t.replies;
    ++t.unsolicited;
    if (ch == Channel::kRx && e.view.poll) ++totals_.polls_on_rx;
  } else {
    e.kind = Event::kOther;
  }
  Emit(std::move(e), out);
}

}  // namespace monitor
