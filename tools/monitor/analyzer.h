// SPDX-License-Identifier: MIT
// What a passive monitor makes of a line: frames and noise, each poll of
// the driver and the reply to it, judged by the shipped driver itself.
//
// For every address seen polled the analysis keeps records of its own, as
// the unit does. At a poll it calls CMDSend_0225 on them, and from the
// poll's last byte on it stores what reaches the unit in recv_buf, as the
// unit's host would, and calls DataAnalyse_0225 at every arrival. The
// timeout is the driver's rule (driver/host_interface.h), its wait ticks
// counted on the chunks' times, wait_tick_us apart from the poll's last
// byte. After a rejected frame the wait goes on, recv_buf started afresh
// from the next start character, until a frame is accepted or the wait
// ends: what host-sim does on a bus. Records, poll, restart and the poll's
// result are the host library's (tools/host/exchange.h), as host-sim's are.
//
// The wait is a state machine:
//
//   Idle --poll--> Awaiting
//   Awaiting --frame without its CR--> Unterminated   (the driver waits for more)
//   Awaiting, Unterminated --frame or noise refused--> Refused
//   Awaiting, Unterminated, Refused --accepted reply--> Idle       (poll: ok)
//   Awaiting, Unterminated, Refused --the driver's timeout--> Idle (poll: timeout, or bad when Refused)
//   Awaiting, Unterminated, Refused --next poll--> Awaiting        (poll: the driver's answer then, or bad)
//   Awaiting, Unterminated, Refused --watching stops--> Idle       (poll: still waiting)
//
// A poll that ends without an accepted reply and without a refused frame is
// shown as "no_reply" with the driver's answer; Unterminated adds that a
// frame came without its end character. A frame with no poll waiting is no
// business of the driver's: the unit does not hand it over (host-sim
// flushes the line before each poll). A reply (on the unit's receive wire,
// or a reading reply's shape on a shared line) is reported with the result
// "unsolicited"; any other frame is "other".
//
// The line as a whole is a second machine, for a line that carries only
// noise (a wrong baud rate, A and B swapped):
//
//   Clear --noise--> Noisy (since its first byte) --noise 3 s or more later, no frame between--> NoiseOnly
//   Noisy, NoiseOnly --frame--> Clear
//
// entering NoiseOnly gives one "noise_only" event.
//
// Noise is judged by the driver chunk by chunk as it arrives, as the host
// judges every read; but a run of noise, as shown, does not depend on how
// reads split it: it ends at the next frame's start, when anything else is
// shown (a frame on another wire, the end of a wait), after kNoiseGapUs
// without a byte, at 4096 bytes, or when watching stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/capture.h"
#include "tools/common/frame_view.h"
#include "tools/common/splitter.h"
#include "tools/common/wait.h"
#include "tools/host/driver.h"
#include "tools/host/exchange.h"
#include "tools/host/records.h"
#include "tools/monitor/stats.h"

namespace monitor {

using tools::Channel;

struct MonitorOptions {
  std::int64_t wait_tick_us = std::chrono::microseconds(tools::kDefaultWaitTick).count();
  // How long a frame ending in CR waits for a LF: a few character times.
  // Only for display: the driver has the frame at its CR, so a wait that
  // ends within the hold judges the frame first.
  std::int64_t hold_us = 5000;
  // How long noise alone, with no frame, before the line is named noisy.
  std::int64_t noise_only_us = 3000000;
};

// A quiet gap that ends a run of noise: far longer than reads split a
// burst, far shorter than a poll cycle.
inline constexpr std::int64_t kNoiseGapUs = 100000;

// The driver's results (driver::ReplyResult, 1 to 4), none, and the
// monitor's own for a frame nobody asked for.
enum MonitorResult : int { kNoResult = 0, kResultUnsolicited = 5 };
const char* MonitorResultName(
    int result);  // "ok", "bad", "incomplete", "timeout", "unsolicited"; "" for none

enum class WaitState { kIdle, kAwaiting, kUnterminated, kRefused };
const char* WaitStateName(WaitState s);  // "idle", "awaiting", "unterminated", "refused"
enum class LineState { kClear, kNoisy, kNoiseOnly };

// What a frame without its end character is told by, in a reply and in the
// no_reply of its poll.
inline constexpr char kNoEndCharacter[] = "no end character CR: the driver waits for more";
inline constexpr char kArrivedWithoutEnd[] = "a frame arrived without its end character CR";

struct Event {
  enum Kind { kPoll, kReply, kOther, kNoise, kNoReply, kNoiseOnly };
  Kind kind = kNoise;
  Channel channel = Channel::kBus;
  std::int64_t first_us = 0;  // a no_reply: when the wait ended; noise_only: the first byte of the noise
  std::int64_t last_us = 0;
  double gap_ms = -1;       // since the previous frame's last byte; negative: none before
  std::string bytes;        // a frame or noise as it came
  long noise_bytes = 0;     // noise_only: the bytes of noise since the last frame
  tools::FrameView view;    // a frame's fields and checks, as frame-tool decode judges them
  long address = -1;        // the address word; -1: none
  int result = kNoResult;   // a reply's, a no_reply's; bad on noise the driver refused
  double response_ms = -1;  // a reply: its first byte after the poll's last; a no_reply: the wait
  double status = 0;        // after an accepted reply; NaN: none
  double temperature = 0;   // NaN: none
  std::string note;         // a no_reply: what stood in the wait
};
const char* KindName(Event::Kind k);  // "poll", "reply", "other", "noise", "no_reply", "noise_only"

class Analyzer {
 public:
  Analyzer(const host::Driver& d, const MonitorOptions& o);
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // A chunk as it arrived; first everything due before it.
  void Feed(const tools::CaptureChunk& c, std::vector<Event>* out);
  // Everything due by now (deadlines at or before it).
  void Advance(std::int64_t now_us, std::vector<Event>* out);
  // The next time Advance has something to do; -1: none.
  std::int64_t NextDeadline() const;
  // Watching stopped at end_us: what is due by then, and the pieces pending.
  void Finish(std::int64_t end_us, std::vector<Event>* out);

  const MonitorTotals& totals() const { return totals_; }
  WaitState wait_state() const { return wait_.state; }
  LineState line_state() const { return line_.state; }
  // The records of an address seen polled; null for any other.
  const host::Records* Device(long address) const {
    const auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second.get();
  }

 private:
  struct Wait {
    WaitState state = WaitState::kIdle;
    long address = -1;
    Channel replies_on = Channel::kBus;
    std::int64_t last_us = 0;  // the poll's last byte
    std::unique_ptr<host::Exchange> poll;
  };
  struct Line {
    LineState state = LineState::kClear;
    std::int64_t noise_since_us = 0;
    long noise_bytes = 0;
  };
  // A run of noise on one channel, not yet shown.
  struct Run {
    bool open = false;
    Event event;
  };

  bool waiting() const { return wait_.state != WaitState::kIdle; }
  void Take(Channel ch, std::vector<tools::Piece>* pieces, std::vector<Event>* out);
  void OnFrame(Channel ch, const tools::Piece& p, std::vector<Event>* out);
  void OnNoise(Channel ch, const tools::Piece& p, std::vector<Event>* out);
  void FlushNoise(std::vector<Event>* out);
  void Emit(Event e, std::vector<Event>* out);  // any event but noise: the runs before it first
  void EndWait(std::int64_t at_us, bool timed_out, std::vector<Event>* out);
  void Outcome(PollOutcome o);
  // What the waiting poll's accepted reply stored: a reading, or why none.
  void Stored(const host::Outcome& o);
  // Bytes that reached the unit at at_us, handed to the poll waiting, the
  // wait ticks before them passed first: the driver's answer to them.
  // *rejected: some of it refused.
  int Deliver(const std::string& bytes, std::int64_t at_us, bool* rejected);
  // The wait ticks passed by at_us.
  std::int64_t TicksBy(std::int64_t at_us) const;
  host::Records& DeviceFor(long address);
  tools::Splitter& SplitterFor(Channel ch);

  const host::Driver& driver_;
  MonitorOptions options_;
  std::map<long, std::unique_ptr<host::Records>> devices_;  // the addresses seen polled
  std::map<int, tools::Splitter> splitters_;
  Run runs_[3];  // by channel
  Wait wait_;
  Line line_;
  std::int64_t last_frame_us_ = -1;
  MonitorTotals totals_;
};

}  // namespace monitor
