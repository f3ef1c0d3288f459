/*
 * Turns captured bytes into a list of events with running totals, and prints both. Each chunk goes
 * to the Splitter of its channel, and every piece that comes out is classed as a poll, a reply,
 * another frame or noise, counted, and appended to the caller's list. A recognised poll opens a
 * wait, kept in waiting_, and the bytes that then reach the host are fed to its host::Exchange,
 * whose answer becomes the result. No clock is read: time is the microseconds the caller passes
 * in, so chunks must come in time order, with Finish after the last one.
 */
#include "tools/common/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host_interface.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"

namespace tools {
namespace {

using namespace driver;

// Noise is shown up to this many bytes.
constexpr std::size_t kNoiseShown = 32;

// Stands for "no value" in status and temperature. NaN is unequal even to itself, so it has to be
// tested with std::isnan, not with ==.
const double kNone = std::nan("");

// digits is a minimum width: 0xA with 2 digits gives "0A", while a longer value is not cut.
std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// An address word, or nothing where the event has none.
std::string AddressOf(long a) { return a < 0 ? std::string() : AddressText(static_cast<std::uint16_t>(a)); }

// The temperature the driver stores is a float widened: its shortest float
// text reads back to the same double.
std::string TemperatureText(double v) {
  return std::isnan(v) ? std::string(kJsonNone) : ShortestFloat(static_cast<float>(v));
}

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Noise and a missing reply have no parsed view. Its empty problem list would read as "sound", so
// they are sorted out first.
std::string Verdict(const Event& e) {
  if (e.kind == Event::kNoise || e.kind == Event::kNoReply) return {};
  if (e.view.sound()) return "sound";
  std::string v;
  for (const std::string& p : e.view.problems) v += (v.empty() ? "" : "; ") + p;
  return v;
}

// Cut by raw bytes before escaping, so an escape sequence is never split; the text itself may be
// longer than kNoiseShown.
std::string Shown(const Event& e) {
  if (e.kind == Event::kNoise && e.bytes.size() > kNoiseShown) {
    return Escape(e.bytes.substr(0, kNoiseShown)) + "...";
  }
  return Escape(e.bytes);
}

}  // namespace

// kResultUnsolicited is the monitor's own addition, so it is named here before the driver's names
// are asked. An unknown result gives an empty string, never null.
const char* MonitorResultName(int result) {
  if (result == kResultUnsolicited) return "unsolicited";
  const char* name = ReplyResultName(result);  // the driver's answers, named as host-sim names them
  return name != nullptr ? name : "";
}

const char* KindName(Event::Kind k) {
  switch (k) {
    case Event::kPoll: return "poll";
    case Event::kReply: return "reply";
    case Event::kOther: return "other";
    case Event::kNoReply: return "no_reply";
    case Event::kNoise: break;
  }
  return "noise";
}

Analyzer::Analyzer(const host::Driver& d, const MonitorOptions& o) : driver_(d), options_(o) {}
Analyzer::~Analyzer() = default;

// The unit's records for one address word, set up as host-sim sets up its own.
host::Records& Analyzer::DeviceFor(long address) {
  // The lookup inserts an empty slot before size() is read, so the first device gets the number 1,
  // the second 2. The unique_ptr keeps each Records at a fixed address while devices_ grows, which
  // matters because an Exchange is handed a pointer to it.
  std::unique_ptr<host::Records>& slot = devices_[address];
  if (!slot) {
    slot = std::make_unique<host::Records>(static_cast<std::uint16_t>(address),
                                           static_cast<std::int32_t>(devices_.size()));
  }
  return *slot;
}

Splitter& Analyzer::SplitterFor(Channel ch) {
  const int key = static_cast<int>(ch);
  auto it = splitters_.find(key);
  if (it == splitters_.end()) {
    // The unit's frames end at their CR; what reaches it may carry a LF.
    it = splitters_.emplace(key, Splitter(ch == Channel::kTx ? 0 : options_.hold_us)).first;
  }
  return it->second;
}

// Whole ticks since the last byte of the poll, rounded down: with a tick of 100000 us, 250000 us
// make 2. wait_tick_us must not be 0.
std::int64_t Analyzer::TicksBy(std::int64_t at_us) const { return (at_us - waiting_.last_us) / options_.wait_tick_us; }

// Needs a waiting poll. The elapsed ticks are passed before the bytes, so the bytes meet the wait
// as it stands at their time. The refusal counter is read between the two, so *rejected covers
// these bytes alone; last() may answer incomplete although something was refused.
int Analyzer::Feed(const std::string& bytes, std::int64_t at_us, bool* rejected) {
  host::Exchange& poll = *waiting_.poll;
  poll.TicksPassed(TicksBy(at_us));
  const long refused = poll.refused();
  poll.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  *rejected = poll.refused() > refused;
  return poll.last();
}

// The earliest of the splitters' deadlines and the end of the wait, or -1 when nothing is pending.
std::int64_t Analyzer::NextDeadline() const {
  std::int64_t next = -1;
  for (const auto& s : splitters_) {
    const std::int64_t d = s.second.Deadline();
    if (d >= 0 && (next < 0 || d < next)) next = d;
  }
  if (waiting_.address >= 0) {
    // The driver declares the timeout when wait_count reaches six; a frame
    // with a correct checksum resets it, and the wait goes on.
    const host::Exchange& poll = *waiting_.poll;
    // Counted from the poll, not from now: 2 ticks passed and 4 to go, at 100000 us each, put the
    // timeout 600000 us after the poll. If the count was reset at tick 2, six are to go and it
    // moves to 800000 us.
    const std::int64_t d = waiting_.last_us + (poll.ticks() + poll.ticks_to_timeout()) * options_.wait_tick_us;
    if (next < 0 || d < next) next = d;
  }
  return next;
}

// Handles one deadline at a time, earliest first, and works out the next one afresh on each pass,
// because an expired piece can open or end a wait and so move the deadlines that follow.
void Analyzer::Advance(std::int64_t now_us, std::vector<Event>* out) {
  for (;;) {
    const std::int64_t due = NextDeadline();
    if (due < 0 || due > now_us) return;
    // A frame completes before the wait it may answer ends.
    bool frame = false;
    std::vector<Piece> pieces;
    for (auto& s : splitters_) {
      // Splitters due later are left for a following pass, which keeps the events in time order.
      if (s.second.Deadline() == due) {
        s.second.Expire(due, &pieces);
        Take(static_cast<Channel>(s.first), &pieces, out);
        frame = true;
      }
    }
    // No splitter was due, so this deadline is the timeout of the wait.
    if (!frame) EndWait(due, true, out);
  }
}

void Analyzer::Feed(const CaptureChunk& c, std::vector<Event>* out) {
  // One microsecond short of the chunk, so a deadline falling exactly on its time has not passed
  // yet: with one at 5000 and a chunk at 5000, only what is due by 4999 expires, and the chunk can
  // still complete a held frame or answer the poll.
  Advance(c.us - 1, out);
  std::vector<Piece> pieces;
  // A frame held or noise pending on another channel came first: it is
  // taken before this.
  for (auto& s : splitters_) {
    if (s.first == static_cast<int>(c.channel)) continue;
    s.second.Release(&pieces);
    Take(static_cast<Channel>(s.first), &pieces, out);
  }
  Splitter& splitter = SplitterFor(c.channel);
  splitter.Feed(c.us, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &pieces);
  Take(c.channel, &pieces, out);
  // While a poll waits, the host judges every read as it comes: noise too,
  // not only once the next start character ends it.
  if (waiting_.address >= 0 && c.channel != Channel::kTx) {
    splitter.ReleaseNoise(&pieces);
    Take(c.channel, &pieces, out);
  }
}

// Flushes what the splitters still hold. A wait whose timeout lies after end_us is not timed out
// here, so its poll gets no no_reply event.
void Analyzer::Finish(std::int64_t end_us, std::vector<Event>* out) {
  Advance(end_us, out);
  for (auto& s : splitters_) {
    std::vector<Piece> pieces;
    s.second.Finish(&pieces);
    Take(static_cast<Channel>(s.first), &pieces, out);
  }
}

// Empties the list afterwards, so callers can reuse it without handling a piece twice.
void Analyzer::Take(Channel ch, std::vector<Piece>* pieces, std::vector<Event>* out) {
  for (const Piece& p : *pieces) OnPiece(ch, p, out);
  pieces->clear();
}

// timed_out is true when Advance reaches the timeout and false when the next poll cuts the wait
// short. Does nothing when no poll waits.
void Analyzer::EndWait(std::int64_t at_us, bool timed_out, std::vector<Event>* out) {
  if (waiting_.address < 0) return;
  // An accepted reply ends the wait at once: this poll had none.
  ++totals_.polls_without_ok;
  host::Exchange& poll = *waiting_.poll;
  // A verdict means a refusal was already reported with an event of its own, so only a wait
  // without one produces a no_reply event. Incomplete replies set no verdict and still end up
  // here.
  if (waiting_.verdict == kNoResult) {
    if (timed_out) {
      // Tick by tick, as the host raises wait_count and asks again.
      while (!poll.done()) poll.Tick();
    } else {
      // The next poll came first: only the whole ticks up to its first byte count, not the rest of
      // the timeout.
      poll.TicksPassed(TicksBy(at_us));
      poll.Judge();
    }
    Event e;
    e.kind = Event::kNoReply;
    e.channel = waiting_.replies_on;
    e.first_us = e.last_us = at_us;
    e.address = waiting_.address;
    // What the driver refused while it waited was there, and refused.
    e.result = poll.End().result;
    // With no reply to time, this is how long the wait lasted.
    e.response_ms = static_cast<double>(at_us - waiting_.last_us) / 1000.0;
    e.status = e.temperature = kNone;
    Count(e);
    out->push_back(e);
  } else {
    poll.End();
  }
  // Destroys the Exchange that poll refers to, so its result must have been taken before this.
  waiting_ = Waiting{};
}

// The order of the tests matters: noise first, then a poll, then an answer to the waiting poll,
// then a frame nobody asked for. On a shared bus the host's next poll would otherwise be fed to
// the previous one as its answer.
void Analyzer::OnPiece(Channel ch, const Piece& p, std::vector<Event>* out) {
  Event e;
  e.channel = ch;
  e.first_us = p.first_us;
  e.last_us = p.last_us;
  e.bytes = p.bytes;
  e.status = e.temperature = kNone;
  // From the end of the last frame to the start of this piece. Noise gets a gap too but does not
  // move last_frame_us_. The -1 before the first frame is printed as no value.
  e.gap_ms = last_frame_us_ >= 0 ? static_cast<double>(p.first_us - last_frame_us_) / 1000.0 : -1;
  const bool to_unit = ch != Channel::kTx;  // bytes the unit's host stores in recv_buf
  if (p.kind == Piece::kNoise) {
    e.kind = Event::kNoise;
    e.address = waiting_.address;
    if (waiting_.address >= 0 && to_unit) {
      // In recv_buf, as the host stores every byte that reaches it.
      bool rejected = false;
      Feed(p.bytes, p.last_us, &rejected);
      if (rejected) {
        e.result = REPLY_BAD;
        // The first verdict of a wait stays; later refusals are still counted but do not replace
        // it.
        if (waiting_.verdict == kNoResult) waiting_.verdict = REPLY_BAD;
        // Added here because Count books only the bytes for noise, not a result.
        ++totals_.by_address[waiting_.address].results[REPLY_BAD];
      }
    }
    Count(e);
    out->push_back(e);
    return;
  }

  last_frame_us_ = p.last_us;
  // Judged as frame-tool decode and the driver's reply path judge a frame:
  // CR LF accepted, a frame cut short incomplete.
  e.view = ViewFrame(p.bytes, false);
  e.address = e.view.fields ? static_cast<long>(e.view.address_word) : -1;

  // A poll: exactly the frame CMDSend_0225 lays out for its address word.
  if (ch != Channel::kRx && e.view.sound() && !p.cut && PollFrame(e.view.address_word) == p.bytes) {
    // Closes the previous wait before the new Exchange is built, so two are never open at once and
    // the old poll's no_reply event precedes this one.
    EndWait(p.first_us, false, out);
    auto poll = std::make_unique<host::Exchange>(driver_, &DeviceFor(e.address));
    const std::size_t n = poll->request_size();
    // A second test, against the request the Exchange itself holds. If the two differ, the
    // Exchange is ended and the piece goes on as an ordinary frame; the earlier wait stays closed.
    if (n == p.bytes.size() && std::memcmp(poll->request(), p.bytes.data(), n) == 0) {
      e.kind = Event::kPoll;
      waiting_.address = e.address;
      waiting_.replies_on = ch == Channel::kTx ? Channel::kRx : Channel::kBus;
      // Response times and ticks count from the last byte of the poll, not its first.
      waiting_.last_us = p.last_us;
      waiting_.poll = std::move(poll);
      Count(e);
      out->push_back(e);
      return;
    }
    poll->End();
  }

  if (waiting_.address >= 0 && to_unit) {
    e.kind = Event::kReply;
    // A reply too damaged to show an address is listed under the polled one. A readable address is
    // kept even if it differs.
    if (e.address < 0) e.address = waiting_.address;
    e.response_ms = static_cast<double>(p.first_us - waiting_.last_us) / 1000.0;
    bool rejected = false;
    e.result = Feed(p.bytes, p.last_us, &rejected);
    // Refused, and nothing of it left to wait for.
    if (rejected && e.result == REPLY_INCOMPLETE) e.result = REPLY_BAD;
    if (e.result == REPLY_OK) {
      // The outcome has to be read now: the reset of waiting_ a few lines down destroys the
      // Exchange.
      const host::Outcome o = waiting_.poll->End();
      if (o.status_read) {
        e.status = o.status;
        e.temperature = o.temperature;
      }
    }
    // Copied because an accepted reply clears waiting_ before the totals are booked.
    const long polled = waiting_.address;
    // Incomplete is not final, as more bytes may follow, so it leaves the verdict open for
    // EndWait.
    if (e.result != REPLY_INCOMPLETE && waiting_.verdict == kNoResult) waiting_.verdict = e.result;
    if (e.result == REPLY_OK) waiting_ = Waiting{};
    Count(e);
    // Counted for the poll it answers, whatever address it carries.
    AddressTotals& t = totals_.by_address[polled];
    ++t.replies;
    ++t.results[e.result];
    // Every reply adds a time, refused and incomplete ones included, so the summary's figures are
    // not limited to accepted replies.
    t.response_ms.push_back(e.response_ms);
    out->push_back(e);
    return;
  }

  // A shared bus does not tell who sent a frame, so there only one shaped like a reading passes
  // for a reply. On kRx the direction is known and the shape does not matter.
  const bool reading_shape = e.view.fields && e.view.cid1 == kReadingCid1 && e.view.cid2 == kReadingCode &&
                             e.view.info.size() == kReadingInfoLen;
  if (ch == Channel::kRx || (ch == Channel::kBus && reading_shape)) {
    e.kind = Event::kReply;
    e.result = kResultUnsolicited;
    // The address is -1 when the fields could not be read; such replies gather in an entry of
    // their own, which the summary calls "no address".
    AddressTotals& t = totals_.by_address[e.address];
    ++t.replies;
    ++t.results[kResultUnsolicited];
  } else {
    e.kind = Event::kOther;
  }
  Count(e);
  out->push_back(e);
}

// Books what depends on the event alone. For a reply that is just the frame count: OnPiece books
// the rest, since an answer counts for the polled address, which may not be e.address. A missing
// reply is no frame and adds only its result.
void Analyzer::Count(const Event& e) {
  switch (e.kind) {
    case Event::kNoise:
      ++totals_.noise_runs;
      totals_.noise_bytes += static_cast<long>(e.bytes.size());
      if (e.address >= 0) totals_.by_address[e.address].noise_bytes += static_cast<long>(e.bytes.size());
      break;
    case Event::kPoll:
      ++totals_.frames;
      ++totals_.by_address[e.address].polls;
      break;
    case Event::kNoReply:
      ++totals_.by_address[e.address].results[e.result];
      break;
    case Event::kOther:
      ++totals_.frames;
      ++totals_.other;
      break;
    case Event::kReply:
      ++totals_.frames;
      break;
  }
}

void EventPrinter::Print(const Event& e) {
  const bool frame = e.kind != Event::kNoise && e.kind != Event::kNoReply;
  const bool fields = frame && e.view.fields;
  const double t = static_cast<double>(e.first_us) / 1e6;
  const double t_end = static_cast<double>(e.last_us) / 1e6;
  const std::string time =
      IsoTime(WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
          std::chrono::microseconds(start_unix_us_ + e.first_us))));
  const std::string verdict = Verdict(e);
  const char* result = MonitorResultName(e.result);
  // Negative values are the "not set" marks of gap_ms and response_ms, so they print like NaN, as
  // no value.
  auto num = [](double v, int decimals) { return v < 0 || std::isnan(v) ? std::string(kJsonNone) : Fixed(v, decimals); };
  std::string info;
  for (std::uint8_t b : e.view.info) info += Hex(b, 2);

  if (format_ == OutputFormat::kTable) {
    // Written with the first event, so a run without events prints no header.
    if (!header_done_) {
      std::fprintf(out_, "%-12s %9s %8s %s%-8s %-7s %8s %-11s %11s %6s  %s\n", "time", "t", "gap_ms",
                   channels_ ? "ch  " : "", "kind", "address", "resp_ms", "result", "temperature", "status",
                   "verdict: frame");
      header_done_ = true;
    }
    // Relies on the ISO layout: ten characters of date and a separator are skipped, then twelve
    // kept for hh:mm:ss.mmm.
    const std::string clock = time.substr(11, 12);
    auto dash = [](const std::string& s) { return s == kJsonNone || s.empty() ? std::string(kTableNone) : s; };
    const std::string temp = std::isnan(e.temperature) ? kTableNone : Fixed(e.temperature, 2) + " C";
    const std::string status = std::isnan(e.status) ? kTableNone : Fixed(e.status, 0);
    std::string tail;
    if (e.kind == Event::kNoise) {
      tail = std::to_string(e.bytes.size()) + " bytes: " + Shown(e);
    } else if (e.kind == Event::kNoReply) {
      tail = "no reply after " + Fixed(e.response_ms, 1) + " ms";
    } else {
      tail = verdict + ": " + Shown(e);
    }
    // The channel name is padded and cut to four characters to line up with "ch  " in the header.
    // The strings behind the c_str() calls are temporaries that live until the end of this
    // statement, so the pointers hold for the call.
    std::fprintf(out_, "%-12s %9s %8s %s%-8s %-7s %8s %-11s %11s %6s  %s\n", clock.c_str(), Fixed(t, 3).c_str(),
                 dash(num(e.gap_ms, 1)).c_str(), channels_ ? (std::string(ChannelName(e.channel)) + "  ").substr(0, 4).c_str() : "",
                 KindName(e.kind), dash(AddressOf(e.address)).c_str(), dash(num(e.response_ms, 1)).c_str(),
                 dash(result).c_str(), temp.c_str(), status.c_str(), tail.c_str());
    // Flushed for each event, so a reader at the end of a pipe sees it as it happens.
    std::fflush(out_);
    return;
  }

  // jsonl and csv: the same keys in the same order.
  struct Value {
    const char* key;
    std::string json;  // "null", a number, or a quoted string
    std::string csv;
  };
  // str quotes text for JSON and turns an empty string into null; raw passes a number through
  // unquoted. In CSV, str leaves the cell empty and raw writes kCsvNone.
  auto str = [](const std::string& s) { return Value{nullptr, s.empty() ? kJsonNone : JsonString(s), s}; };
  auto raw = [](const std::string& s) { return Value{nullptr, s, s == kJsonNone ? std::string(kCsvNone) : s}; };
  // Paired with kKeys by position alone, so a new column needs its value and its key at the same
  // place. The address word is split into two bytes: 0x2001 gives ver "20" and adr "01".
  std::vector<Value> values = {
      str(time),
      raw(Fixed(t, 6)),
      raw(Fixed(t_end, 6)),
      raw(num(e.gap_ms, 3)),
      str(ChannelName(e.channel)),
      str(KindName(e.kind)),
      str(AddressOf(e.address)),
      raw(e.kind == Event::kNoReply ? kJsonNone : std::to_string(e.bytes.size())),
      str(e.kind == Event::kNoReply ? "" : Shown(e)),
      str(fields ? Hex(e.view.address_word >> 8, 2) : ""),
      str(fields ? Hex(e.view.address_word & 0xFFu, 2) : ""),
      str(fields ? Hex(e.view.cid1, 2) : ""),
      str(fields ? Hex(e.view.cid2, 2) : ""),
      str(fields ? Hex(e.view.length, 4) : ""),
      str(fields ? info : ""),
      str(fields ? e.view.checksum : ""),
      str(verdict),
      raw(num(e.response_ms, 3)),
      str(result),
      raw(std::isnan(e.status) ? kJsonNone : ShortestNumber(e.status)),
      raw(TemperatureText(e.temperature)),
  };
  static const char* const kKeys[] = {"time",   "t",    "t_end",   "gap_ms",   "channel",     "kind",  "address",
                                      "bytes",  "frame", "ver",    "adr",      "cid1",        "cid2",  "length",
                                      "info",   "chksum", "verdict", "response_ms", "result", "status", "temperature"};
  // Counts the keys only. The number of values and their order have to be kept in step by hand, as
  // the loops below index kKeys by the size of values.
  static_assert(sizeof kKeys / sizeof kKeys[0] == 21, "one key for each value");
  std::string line;
  if (format_ == OutputFormat::kJsonl) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      line += (i == 0 ? "{\"" : ",\"") + std::string(kKeys[i]) + "\":" + values[i].json;
    }
    line += "}";
  } else {
    if (!header_done_) {
      std::string header;
      for (const char* k : kKeys) header += (header.empty() ? "" : ",") + std::string(k);
      std::fprintf(out_, "%s\n", header.c_str());
      header_done_ = true;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string cell = values[i].csv;
      // A cell with a comma or a quote is wrapped in quotes and its inner quotes are doubled:
      // a,"b" becomes "a,""b""".
      if (cell.find_first_of(",\"") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell = quoted + "\"";
      }
      line += (i == 0 ? "" : ",") + cell;
    }
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

std::string MonitorSummary(const char* program, const MonitorTotals& t, double seconds) {
  char b[512];
  std::snprintf(b, sizeof b, "%s: %ld frames (%ld other), %ld noise runs (%ld bytes) in %.2f s\n", program, t.frames,
                t.other, t.noise_runs, t.noise_bytes, seconds);
  std::string s = b;
  for (const auto& entry : t.by_address) {
    const AddressTotals& a = entry.second;
    std::string response = "no response times";
    if (!a.response_ms.empty()) {
      // A sorted copy, as the totals are const and keep the times in order of arrival.
      std::vector<double> r = a.response_ms;
      std::sort(r.begin(), r.end());
      const std::size_t m = r.size() / 2;
      // An even count takes the mean of the middle two: 10, 12, 20, 40 gives m = 2 and (12 + 20) /
      // 2 = 16. An odd count takes r[m].
      const double median = r.size() % 2 != 0 ? r[m] : (r[m - 1] + r[m]) / 2;
      response = "response ms min " + Fixed(r.front(), 1) + ", median " + Fixed(median, 1) + ", max " + Fixed(r.back(), 1);
    }
    // Reuses b, whose earlier text is already copied into s. snprintf cuts a line that would not
    // fit.
    std::snprintf(b, sizeof b,
                  "%s: %s: %ld polls, %ld replies: ok %ld, bad %ld, incomplete %ld, timeout %ld, unsolicited %ld; "
                  "noise %ld bytes; %s\n",
                  program, entry.first < 0 ? "no address" : AddressOf(entry.first).c_str(), a.polls, a.replies,
                  a.results[REPLY_OK], a.results[REPLY_BAD], a.results[REPLY_INCOMPLETE], a.results[REPLY_TIMEOUT],
                  a.results[kResultUnsolicited], a.noise_bytes, response.c_str());
    s += b;
  }
  return s;
}

}  // namespace tools
