#include "tools/monitor/analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/host_records.h"
#include "tools/common/receive.h"

namespace monitor {
namespace {

using namespace driver;
using tools::Piece;

// A wait tick counts in one byte.
constexpr std::int64_t kMaxWaitCount = 0xFF;
// A run of noise is shown once it holds this much: recv_buf's capacity, a
// pcap packet's largest.
constexpr std::size_t kNoiseRunBytes = 4096;
constexpr char kLf = '\n';

const double kNone = std::nan("");

std::size_t Index(Channel ch) { return static_cast<std::size_t>(ch); }

PollOutcome OutcomeOf(int result) {
  switch (result) {
    case kResultOk: return PollOutcome::kOk;
    case kResultBad: return PollOutcome::kBad;
    case kResultTimeout: return PollOutcome::kTimeout;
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
  const char* name = tools::ReplyResultName(result);  // the driver's answers, named as host-sim names them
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

// The unit's records for one address word.
struct Analyzer::Device {
  std::vector<std::uint64_t> dev = std::vector<std::uint64_t>((tools::kDeviceRecordBytes + 7) / 8);
  std::vector<std::uint64_t> io = std::vector<std::uint64_t>((tools::kIoRecordBytes + 7) / 8);
  std::vector<std::uint64_t> settings = std::vector<std::uint64_t>((tools::kSerialSettingsBytes + 7) / 8);
  DeviceRecord* d() { return reinterpret_cast<DeviceRecord*>(dev.data()); }
  IoRecord* i() { return reinterpret_cast<IoRecord*>(io.data()); }
  SerialSettings* s() { return reinterpret_cast<SerialSettings*>(settings.data()); }
};

Analyzer::Analyzer(const DriverEntries& d, const MonitorOptions& o) : driver_(d), options_(o) {}
Analyzer::~Analyzer() = default;

Analyzer::Device& Analyzer::DeviceFor(long address) {
  std::unique_ptr<Device>& slot = devices_[address];
  if (!slot) {
    slot = std::make_unique<Device>();
    DeviceRecord* dev = slot->d();
    Set(dev, device::address, static_cast<std::int32_t>(address));
    Set(dev, device::device_no, static_cast<std::int32_t>(devices_.size()));
    // Alarm points not yet evaluated; no reading yet.
    for (Point p : {UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM}) Set(dev, device::value, p, -1.0);
    Set(dev, device::value, TEMPERATURE, kNone);
    Set(slot->s(), serial::baud, std::uint32_t{9600});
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

std::function<int()> Analyzer::Analysis(Device& d, std::int64_t at_us) {
  return [this, &d, at_us] {
    const std::int64_t ticks = std::min(kMaxWaitCount, (at_us - wait_.last_us) / options_.wait_tick_us);
    Set(d.d(), device::wait_count, static_cast<std::uint8_t>(ticks));
    // A reading sets the status: none left from before.
    Set(d.d(), device::value, SENSOR_STATUS, kNone);
    return driver_.analyse(d.d(), d.i(), d.s(), nullptr);
  };
}

int Analyzer::Feed(Device& d, const std::string& bytes, std::int64_t at_us, bool* rejected) {
  return tools::FeedReceived(Analysis(d, at_us), d.i(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), rejected);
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
  if (waiting()) consider(wait_.last_us + std::int64_t{tools::kTicksPerTimeout} * options_.wait_tick_us);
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
    case Event::kReply:
      ++totals_.frames;
      break;
    case Event::kNoise:
    case Event::kNoReply:
    case Event::kNoiseOnly:
      break;
  }
  out->push_back(std::move(e));
}

void Analyzer::Outcome(PollOutcome o) {
  ++totals_.by_address[wait_.address].outcomes[static_cast<int>(o)];
  if (o != PollOutcome::kOk) ++totals_.polls_unanswered;
}

void Analyzer::EndWait(std::int64_t at_us, bool timed_out, std::vector<Event>* out) {
  if (!waiting()) return;
  FlushNoise(out);
  if (wait_.state == WaitState::kRefused) {
    // The wait saw frames, and the driver refused them all.
    Outcome(PollOutcome::kBad);
    wait_ = Wait{};
    return;
  }
  Device& d = DeviceFor(wait_.address);
  int code = kResultIncomplete;
  bool rejected = false;
  if (timed_out) {
    // Tick by tick, as the host raises wait_count and asks again.
    for (std::int64_t k = 1; k <= tools::kTicksPerTimeout && code == kResultIncomplete; ++k) {
      code = tools::JudgeReceived(Analysis(d, wait_.last_us + k * options_.wait_tick_us), d.i(), &rejected);
    }
  } else {
    code = tools::JudgeReceived(Analysis(d, at_us), d.i(), &rejected);
  }
  Event e;
  e.kind = Event::kNoReply;
  e.channel = wait_.replies_on;
  e.first_us = e.last_us = at_us;
  e.address = wait_.address;
  // What the driver refused while it waited was there, and refused.
  e.result = rejected && code != kResultOk ? kResultBad : code;
  e.response_ms = static_cast<double>(at_us - wait_.last_us) / 1000.0;
  e.status = e.temperature = kNone;
  if (wait_.state == WaitState::kUnterminated) e.note = kArrivedWithoutEnd;
  Outcome(OutcomeOf(e.result));
  Emit(std::move(e), out);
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
    Feed(DeviceFor(wait_.address), p.bytes, p.last_us, &rejected);
    if (rejected) {
      run.event.result = kResultBad;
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

  // A poll: exactly the frame CMDSend_0225 lays out for its address word.
  if (ch != Channel::kRx && e.view.sound() && !p.cut && tools::PollFrame(e.view.address_word) == p.bytes) {
    EndWait(p.first_us, false, out);
    Device& d = DeviceFor(e.address);
    driver_.cmd_send(tools::kPollRequest, d.d(), d.i());
    const std::uint32_t n = Get(d.i(), port::send_len);
    if (n == p.bytes.size() && std::memcmp(At(d.i(), port::send_buf), p.bytes.data(), n) == 0) {
      e.kind = Event::kPoll;
      wait_.state = WaitState::kAwaiting;
      wait_.address = e.address;
      wait_.replies_on = ch == Channel::kTx ? Channel::kRx : Channel::kBus;
      wait_.last_us = p.last_us;
      Emit(std::move(e), out);
      return;
    }
  }

  if (waiting() && to_unit) {
    Device& d = DeviceFor(wait_.address);
    e.kind = Event::kReply;
    if (e.address < 0) e.address = wait_.address;
    e.response_ms = static_cast<double>(p.first_us - wait_.last_us) / 1000.0;
    bool rejected = false;
    e.result = Feed(d, p.bytes, p.last_us, &rejected);
    // Refused, and nothing of it left to wait for.
    if (rejected && e.result == kResultIncomplete) e.result = kResultBad;
    if (e.result == kResultOk) {
      e.status = Get(d.d(), device::value, SENSOR_STATUS);
      if (!std::isnan(e.status)) e.temperature = Get(d.d(), device::value, TEMPERATURE);
    }
    // Counted for the poll it answers, whatever address it carries.
    AddressTotals& t = totals_.by_address[wait_.address];
    ++t.replies;
    t.response.Add(e.response_ms);
    const bool ok = e.result == kResultOk;
    if (ok) {
      Outcome(PollOutcome::kOk);
    } else if (rejected || e.result == kResultBad) {
      wait_.state = WaitState::kRefused;
    } else if (p.cut && wait_.state == WaitState::kAwaiting) {
      wait_.state = WaitState::kUnterminated;
    }
    Emit(std::move(e), out);
    if (ok) wait_ = Wait{};
    return;
  }

  const bool reading_shape = e.view.fields && e.view.cid1 == 0x00 && e.view.cid2 == 0x02 && e.view.info.size() == 5;
  if (ch == Channel::kRx || (ch == Channel::kBus && reading_shape)) {
    e.kind = Event::kReply;
    e.result = kResultUnsolicited;
    AddressTotals& t = totals_.by_address[e.address];
    ++t.replies;
    ++t.unsolicited;
  } else {
    e.kind = Event::kOther;
  }
  Emit(std::move(e), out);
}

}  // namespace monitor
