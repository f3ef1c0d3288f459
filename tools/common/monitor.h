// What a passive monitor makes of a line: frames and noise, each poll of
// the driver and the reply to it, judged by the shipped driver itself.
//
// For every address seen polled the analysis keeps records of its own, as
// the unit does. At a poll it calls CMDSend_0225 on them, and from the
// poll's last byte on it stores what reaches the unit in recv_buf, as the
// unit's host would, and calls DataAnalyse_0225 at the end of every frame.
// Every wait tick after the poll raises wait_count; at the sixth the driver
// declares the timeout, and a poll that had no frame back by then is
// reported as "no_reply" with the driver's answer. A poll that comes sooner
// ends the wait: "no_reply" with what the driver answers at that moment.
// After a rejected frame the wait goes on, recv_buf started afresh from the
// next start character, until a frame is accepted or the wait ends: what
// host-sim does on a bus. Records, poll and restart are the host library's
// (tools/host/exchange.h), as host-sim's are.
//
// A frame with no poll waiting is no business of the driver's: the unit
// does not hand it over (host-sim flushes the line before each poll). A
// reply (on the unit's receive wire, or a reading reply's shape on a shared
// line) is reported with the result "unsolicited"; any other frame is
// "other".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/capture.h"
#include "tools/common/fields.h"
#include "tools/common/frame_view.h"
#include "tools/common/splitter.h"
#include "tools/host/driver.h"
#include "tools/host/exchange.h"
#include "tools/host/records.h"

namespace tools {

struct MonitorOptions {
  std::int64_t wait_tick_us = 200000;
  // How long a frame ending in CR waits for a LF: a few character times.
  std::int64_t hold_us = 5000;
};

// The driver's results (driver::ReplyResult, 1 to 4), none, and the
// monitor's own for a frame nobody asked for.
enum MonitorResult : int { kNoResult = 0, kResultUnsolicited = 5 };
const char* MonitorResultName(int result);  // "ok", "bad", "incomplete", "timeout", "unsolicited"; "" for none

struct Event {
  enum Kind { kPoll, kReply, kOther, kNoise, kNoReply };
  Kind kind = kNoise;
  Channel channel = Channel::kBus;
  std::int64_t first_us = 0;  // a no_reply: when the wait ended
  std::int64_t last_us = 0;
  double gap_ms = -1;           // since the previous frame's last byte; negative: none before
  std::string bytes;            // a frame or noise as it came
  FrameView view;               // a frame's fields and checks, as frame-tool decode judges them
  long address = -1;            // the address word; -1: none
  int result = kNoResult;       // a reply's, a no_reply's; bad on noise the driver refused
  double response_ms = -1;      // a reply: its first byte after the poll's last; a no_reply: the wait
  double status = 0;            // after an accepted reply; NaN: none
  double temperature = 0;       // NaN: none
};
const char* KindName(Event::Kind k);  // "poll", "reply", "other", "noise", "no_reply"

// Totals per address word, and for the line.
struct AddressTotals {
  long polls = 0;
  long replies = 0;
  long results[6] = {0, 0, 0, 0, 0, 0};  // by MonitorResult, no_reply included
  long noise_bytes = 0;
  std::vector<double> response_ms;
};
struct MonitorTotals {
  std::map<long, AddressTotals> by_address;
  long frames = 0;
  long other = 0;
  long noise_runs = 0;
  long noise_bytes = 0;   // all of it
  long polls_without_ok = 0;
};

class Analyzer {
 public:
  Analyzer(const host::Driver& d, const MonitorOptions& o);
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // A chunk as it arrived; first everything due before it.
  void Feed(const CaptureChunk& c, std::vector<Event>* out);
  // Everything due by now (deadlines at or before it).
  void Advance(std::int64_t now_us, std::vector<Event>* out);
  // The next time Advance has something to do; -1: none.
  std::int64_t NextDeadline() const;
  // Watching stopped at end_us: what is due by then, and the pieces pending.
  void Finish(std::int64_t end_us, std::vector<Event>* out);

  const MonitorTotals& totals() const { return totals_; }

 private:
  struct Waiting {
    long address = -1;
    Channel replies_on = Channel::kBus;
    std::int64_t last_us = 0;  // the poll's last byte
    int verdict = kNoResult;   // the first result other than incomplete
    std::unique_ptr<host::Exchange> poll;
  };

  void Take(Channel ch, std::vector<Piece>* pieces, std::vector<Event>* out);
  void OnPiece(Channel ch, const Piece& p, std::vector<Event>* out);
  void EndWait(std::int64_t at_us, bool timed_out, std::vector<Event>* out);
  // Bytes that reached the unit at at_us, handed to the poll waiting, the
  // wait ticks before them passed first. *rejected: some of it refused.
  int Feed(const std::string& bytes, std::int64_t at_us, bool* rejected);
  // The wait ticks passed by at_us.
  std::int64_t TicksBy(std::int64_t at_us) const;
  host::Records& DeviceFor(long address);
  Splitter& SplitterFor(Channel ch);
  void Count(const Event& e);

  const host::Driver& driver_;
  MonitorOptions options_;
  std::map<long, std::unique_ptr<host::Records>> devices_;
  std::map<int, Splitter> splitters_;
  Waiting waiting_;
  std::int64_t last_frame_us_ = -1;
  MonitorTotals totals_;
};

// Output, as host-sim's: one line per event.
class EventPrinter {
 public:
  EventPrinter(std::FILE* out, OutputFormat f, std::int64_t start_unix_us, bool two_channels)
      : out_(out), format_(f), start_unix_us_(start_unix_us), channels_(two_channels) {}
  void Print(const Event& e);

 private:
  std::FILE* out_;
  OutputFormat format_;
  std::int64_t start_unix_us_;
  bool channels_;
  bool header_done_ = false;
};

// The summary: one line for the line, one for each address.
std::string MonitorSummary(const char* program, const MonitorTotals& t, double seconds);

}  // namespace tools
