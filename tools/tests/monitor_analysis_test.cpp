// SPDX-License-Identifier: MIT
// The monitor's analysis without a line: timestamped chunks fed to it, one
// after the other, and the events each gives, judged by the shipped driver
// loaded as the monitor loads it. No pty, no clock: the same input gives the
// same events on every machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_oracle.h"
#include "tools/common/frame_view.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/host/driver.h"
#include "tools/monitor/analyzer.h"
#include "tools/monitor/output.h"
#include "tools/monitor/pcap.h"
#include "tools/monitor/stats.h"

namespace {

using monitor::Event;
using tools::Channel;

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kWaitTickUs = 200 * kMs;  // a timeout 1.2 s after the poll's last byte

const std::string kPoll = oracle::Poll(0x2001);
const std::string kReply = oracle::Reading(0x2001, 0, 2374);

// A frame whose CR a LF stands in for.
std::string EndedByLf(std::string frame) {
  frame.back() = '\n';
  return frame;
}

std::string Corrupted(std::string frame) {
  char& digit = frame[frame.size() - 2];
  digit = digit == '0' ? '1' : '0';
  return frame;
}

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// An event in one line: kind@ms, address, result, response ms, reading,
// noise bytes, and the first failed check or the no_reply's note.
std::string Describe(const Event& e) {
  std::string s =
      std::string(monitor::KindName(e.kind)) + "@" + Fixed(static_cast<double>(e.first_us) / kMs, 1);
  if (e.address >= 0) s += " " + tools::AddressText(static_cast<std::uint16_t>(e.address));
  if (e.result != monitor::kNoResult) s += std::string(" ") + monitor::MonitorResultName(e.result);
  if (e.response_ms >= 0) s += " " + Fixed(e.response_ms, 1) + "ms";
  if (!std::isnan(e.temperature)) s += " " + tools::ShortestFloat(static_cast<float>(e.temperature)) + "C";
  if (e.kind == Event::kNoise) s += " " + std::to_string(e.bytes.size()) + "B";
  if (e.kind == Event::kNoiseOnly)
    s += " " + std::to_string(e.noise_bytes) + "B to " + Fixed(static_cast<double>(e.last_us) / kMs, 1);
  if ((e.kind == Event::kReply || e.kind == Event::kOther) && !e.view.sound())
    s += " [" + e.view.problems[0] + "]";
  if (e.kind == Event::kNoReply && !e.note.empty()) s += " [" + e.note + "]";
  return s;
}

// One chunk and what it gives up to the next chunk (a frame ending in CR
// waits the hold time for a LF, a wait its six ticks), or (bytes empty)
// watching stopped then.
struct Step {
  std::int64_t us;
  Channel channel;
  std::string bytes;
  std::vector<std::string> events;
};

struct Stream {
  const char* name;
  std::vector<Step> steps;
  // Per address 0x2001 at the end: polls, replies, ok, bad, incomplete,
  // timeout, still waiting; noise runs of the line.
  std::vector<long> counts;
  long unanswered;
};

class MonitorAnalysis : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(driver_.Load(T0225_DRIVER), ""); }
  host::Driver driver_;
};

const std::string kAwaitsLf = "ends in LF, no end character CR: the driver waits for more";
const std::string kNoEnd = "a frame arrived without its end character CR";
const std::string kNoiseBytes = std::string("\xFF\x00\x55", 3);

TEST_F(MonitorAnalysis, ChunksGiveTheirEventsInTimeOrder) {
  const std::vector<Stream> cases = {
      {"a sound reply",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs, Channel::kBus, kReply, {"reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {100 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 0},
       0},
      // The frame is shown when its LF arrives, with the poll's address and
      // its response time, and the poll's timeout says what stood in it.
      {"a reply a LF ends, not a CR",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs,
         Channel::kBus,
         EndedByLf(kReply),
         {"reply@30.0 0x2001 incomplete 30.0ms [" + kAwaitsLf + "]",
          "no_reply@1200.0 0x2001 timeout 1200.0ms [" + kNoEnd + "]"}},
        {1500 * kMs, Channel::kBus, kPoll, {"poll@1500.0 0x2001"}},
        {1530 * kMs,
         Channel::kBus,
         EndedByLf(kReply),
         {"reply@1530.0 0x2001 incomplete 30.0ms [" + kAwaitsLf + "]"}},
        {1600 * kMs,
         Channel::kBus,
         kPoll,
         {"no_reply@1600.0 0x2001 incomplete 100.0ms [" + kNoEnd + "]", "poll@1600.0 0x2001"}},
        {1630 * kMs,
         Channel::kBus,
         EndedByLf(kReply),
         {"reply@1630.0 0x2001 incomplete 30.0ms [" + kAwaitsLf + "]",
          "no_reply@2800.0 0x2001 timeout 1200.0ms [" + kNoEnd + "]"}},
        {3000 * kMs, Channel::kBus, "", {}}},
       // Each poll once: three polls, three replies, none counted twice.
       {3, 3, 0, 0, 1, 2, 0, 0},
       3},
      {"a reply split over reads, its LF in the next",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs, Channel::kBus, kReply.substr(0, 10), {}},
        {32 * kMs, Channel::kBus, kReply.substr(10), {}},
        {33 * kMs, Channel::kBus, "\n", {"reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {100 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 0},
       0},
      // After a refused frame the wait goes on and the reply behind it is
      // read: the poll is ok, and counted once.
      {"another device's reading first, the reply in the same read",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs,
         Channel::kBus,
         oracle::Reading(0x2002, 0, 1999) + kReply,
         {"reply@30.0 0x2002 bad 30.0ms", "reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {2000 * kMs, Channel::kBus, "", {}}},
       {1, 2, 1, 0, 0, 0, 0, 0},
       0},
      // A frame with a correct checksum sets the driver's wait count back:
      // the wait outlasts its first 1.2 s, and the reply at 1.5 s is read.
      {"another device's frame late in the wait gives it six ticks more",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {1000 * kMs, Channel::kBus, oracle::Reading(0x2002, 0, 1999), {"reply@1000.0 0x2002 bad 1000.0ms"}},
        {1500 * kMs, Channel::kBus, kReply, {"reply@1500.0 0x2001 ok 1500.0ms 23.74C"}},
        {3000 * kMs, Channel::kBus, "", {}}},
       {1, 2, 1, 0, 0, 0, 0, 0},
       0},
      // A frame ending in CR waits the hold time for a LF; the driver has
      // it at its CR, 4 ms before the timeout: an answer, not a timeout
      // with an unsolicited reply behind it.
      {"a reply whose CR comes just before the timeout, no LF",
       {{50 * kMs, Channel::kBus, kPoll, {"poll@50.0 0x2001"}},
        {1246 * kMs, Channel::kBus, kReply, {"reply@1246.0 0x2001 ok 1196.0ms 23.74C"}},
        {1500 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 0},
       0},
      // At the sixth tick itself the driver declares the timeout: the reply
      // shows it, and the poll ends there, once.
      {"a reply with CR LF at the timeout",
       {{50 * kMs, Channel::kBus, kPoll, {"poll@50.0 0x2001"}},
        {1250 * kMs, Channel::kBus, kReply + "\n", {"reply@1250.0 0x2001 timeout 1200.0ms"}},
        {1500 * kMs, Channel::kBus, "", {}}},
       {1, 1, 0, 0, 0, 1, 0, 0},
       1},
      {"a reply with its CR at the timeout, no LF",
       {{50 * kMs, Channel::kBus, kPoll, {"poll@50.0 0x2001"}},
        {1250 * kMs, Channel::kBus, kReply, {"reply@1250.0 0x2001 timeout 1200.0ms"}},
        {1500 * kMs, Channel::kBus, "", {}}},
       {1, 1, 0, 0, 0, 1, 0, 0},
       1},
      {"only a refused frame: bad, no no_reply",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs,
         Channel::kBus,
         Corrupted(kReply),
         {"reply@30.0 0x2001 bad 30.0ms [CHKSUM " + Corrupted(kReply).substr(23, 4) + ", expected " +
          kReply.substr(23, 4) + "]"}},
        {2000 * kMs, Channel::kBus, "", {}}},
       {1, 1, 0, 1, 0, 0, 0, 0},
       1},
      {"the next poll ends a silent wait",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {500 * kMs, Channel::kBus, kPoll, {"no_reply@500.0 0x2001 incomplete 500.0ms", "poll@500.0 0x2001"}},
        {530 * kMs, Channel::kBus, kReply, {"reply@530.0 0x2001 ok 30.0ms 23.74C"}},
        {600 * kMs, Channel::kBus, "", {}}},
       {2, 1, 1, 0, 1, 0, 0, 0},
       1},
      // Watching stopped while a poll waits: not answered, not timed out.
      {"stopped while a poll waits",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}}, {400 * kMs, Channel::kBus, "", {}}},
       {1, 0, 0, 0, 0, 0, 1, 0},
       1},
      // Noise in a wait, one read or three: the same run, judged by the
      // driver read by read as the host judges it.
      {"noise in three reads",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {20 * kMs, Channel::kBus, kNoiseBytes.substr(0, 1), {}},
        {21 * kMs, Channel::kBus, kNoiseBytes.substr(1, 1), {}},
        {22 * kMs, Channel::kBus, kNoiseBytes.substr(2, 1), {}},
        {30 * kMs, Channel::kBus, kReply, {"noise@20.0 0x2001 3B", "reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {100 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 1},
       0},
      {"noise in one read",
       {{0, Channel::kBus, kPoll, {"poll@0.0 0x2001"}},
        {20 * kMs, Channel::kBus, kNoiseBytes, {}},
        {30 * kMs, Channel::kBus, kReply, {"noise@20.0 0x2001 3B", "reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {100 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 1},
       0},
      // A run ends after a quiet gap, at a frame's start, and at the end of
      // its wait, before the no_reply.
      {"noise runs end after a gap, at a frame, with their wait",
       {{0, Channel::kBus, kNoiseBytes, {"noise@0.0 3B"}},
        {150 * kMs, Channel::kBus, "ab", {}},
        {200 * kMs, Channel::kBus, kPoll, {"noise@150.0 2B", "poll@200.0 0x2001"}},
        {1350 * kMs,
         Channel::kBus,
         "cd",
         {"noise@1350.0 0x2001 2B", "no_reply@1400.0 0x2001 timeout 1200.0ms"}},
        {1500 * kMs, Channel::kBus, "", {}}},
       {1, 0, 0, 0, 0, 1, 0, 3},
       1},
      // A wrong baud rate: noise at every poll, never a frame. Named once,
      // at the first noise 3 s after the first; a frame clears it.
      {"noise only on the line",
       {{0, Channel::kBus, kNoiseBytes, {"noise@0.0 3B"}},
        {1000 * kMs, Channel::kBus, kNoiseBytes, {"noise@1000.0 3B"}},
        {2000 * kMs, Channel::kBus, kNoiseBytes, {"noise@2000.0 3B"}},
        {3000 * kMs, Channel::kBus, kNoiseBytes, {"noise_only@0.0 12B to 3000.0", "noise@3000.0 3B"}},
        {4000 * kMs, Channel::kBus, kNoiseBytes, {"noise@4000.0 3B"}},
        {4500 * kMs, Channel::kBus, kPoll, {"poll@4500.0 0x2001"}},
        {4530 * kMs, Channel::kBus, kReply, {"reply@4530.0 0x2001 ok 30.0ms 23.74C"}},
        {5000 * kMs, Channel::kBus, kNoiseBytes, {"noise@5000.0 3B"}},
        {7900 * kMs, Channel::kBus, kNoiseBytes, {"noise@7900.0 3B"}},
        {8100 * kMs, Channel::kBus, "", {}}},
       {1, 1, 1, 0, 0, 0, 0, 7},
       0},
      {"a frame on the line between the noise: no hint",
       {{0, Channel::kBus, kNoiseBytes, {"noise@0.0 3B"}},
        {2000 * kMs, Channel::kBus, oracle::Reading(0x2002, 0, 1999), {"reply@2000.0 0x2002 unsolicited"}},
        {3500 * kMs, Channel::kBus, kNoiseBytes, {"noise@3500.0 3B"}},
        {4000 * kMs, Channel::kBus, "", {}}},
       {0, 0, 0, 0, 0, 0, 0, 2},
       0},
      // On a tap: the poll on tx, what reaches the unit on rx; a frame on rx
      // with no poll waiting is unsolicited, any other on tx is other.
      {"a tap, one wire each way",
       {{0, Channel::kTx, kPoll, {"poll@0.0 0x2001"}},
        {30 * kMs, Channel::kRx, kReply, {"reply@30.0 0x2001 ok 30.0ms 23.74C"}},
        {500 * kMs, Channel::kRx, kReply, {"reply@500.0 0x2001 unsolicited"}},
        {600 * kMs,
         Channel::kTx,
         "~20014642F00201FD34\r",
         {"other@600.0 0x2001 [LENGTH F002: LCHKSUM F, expected E for LENID 2]"}},
        {700 * kMs, Channel::kTx, "", {}}},
       {1, 2, 1, 0, 0, 0, 0, 0},
       0},
  };
  for (const Stream& c : cases) {
    SCOPED_TRACE(c.name);
    monitor::MonitorOptions o;
    o.wait_tick_us = kWaitTickUs;
    monitor::Analyzer a(driver_, o);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("at " + Fixed(static_cast<double>(s.us) / kMs, 1) + " ms");
      std::vector<Event> events;
      if (s.bytes.empty()) {
        a.Finish(s.us, &events);
      } else {
        a.Feed(tools::CaptureChunk{s.us, s.channel, s.bytes}, &events);
        // And all that falls due before the next chunk.
        if (i + 1 < c.steps.size()) a.Advance(c.steps[i + 1].us - 1, &events);
      }
      std::vector<std::string> got;
      for (const Event& e : events) got.push_back(Describe(e));
      EXPECT_EQ(got, s.events);
    }
    EXPECT_EQ(a.wait_state(), monitor::WaitState::kIdle);
    const monitor::MonitorTotals& t = a.totals();
    const auto found = t.by_address.find(0x2001);
    const monitor::AddressTotals none;
    const monitor::AddressTotals& x = found != t.by_address.end() ? found->second : none;
    using monitor::PollOutcome;
    const std::vector<long> counts = {x.polls,
                                      x.replies,
                                      x.Outcome(PollOutcome::kOk),
                                      x.Outcome(PollOutcome::kBad),
                                      x.Outcome(PollOutcome::kIncomplete),
                                      x.Outcome(PollOutcome::kTimeout),
                                      x.waiting,
                                      t.noise_runs};
    EXPECT_EQ(counts, c.counts) << "polls, replies, ok, bad, incomplete, timeout, waiting, noise runs";
    EXPECT_EQ(t.polls_unanswered, c.unanswered);
  }
}

// The states a wait passes through, as each chunk leaves it.
TEST_F(MonitorAnalysis, TheWaitsStates) {
  using monitor::WaitState;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, WaitState>>
        steps;  // a chunk 10 ms after the one before, the state after it
  };
  const std::vector<Case> cases = {
      {"answered", {{kPoll, WaitState::kAwaiting}, {kReply, WaitState::kIdle}}},
      {"a frame without its CR, then the reply",
       {{kPoll, WaitState::kAwaiting},
        {EndedByLf(kReply), WaitState::kUnterminated},
        {kReply, WaitState::kIdle}}},
      {"refused, then unterminated: still refused",
       {{kPoll, WaitState::kAwaiting},
        {Corrupted(kReply), WaitState::kRefused},
        {EndedByLf(kReply), WaitState::kRefused}}},
      {"unterminated, then refused",
       {{kPoll, WaitState::kAwaiting},
        {EndedByLf(kReply), WaitState::kUnterminated},
        {oracle::Reading(0x2002, 0, 1), WaitState::kRefused}}},
      {"the next poll starts a new wait",
       {{kPoll, WaitState::kAwaiting},
        {Corrupted(kReply), WaitState::kRefused},
        {kPoll, WaitState::kAwaiting}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor::MonitorOptions o;
    o.wait_tick_us = kWaitTickUs;
    monitor::Analyzer a(driver_, o);
    std::vector<Event> events;
    std::int64_t us = 0;
    for (const auto& s : c.steps) {
      us += 10 * kMs;
      // A CR waits for its LF the hold time: the frame is judged after it.
      a.Feed(tools::CaptureChunk{us, Channel::kBus, s.first}, &events);
      a.Advance(us + o.hold_us, &events);
      EXPECT_EQ(monitor::WaitStateName(a.wait_state()), std::string(monitor::WaitStateName(s.second)))
          << tools::Escape(s.first);
    }
  }
}

// A poll by the frame view's one answer (FrameView::poll), on every
// channel: on the bus or tx it starts a wait for its own address, on rx
// it is the unit's poll on the port for what reaches the unit, counted. A
// frame of the poll's shape but not its bytes is neither.
TEST_F(MonitorAnalysis, APollIsTheFrameViewsPoll) {
  std::string lower = kPoll;
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
  struct Case {
    const char* name;
    Channel channel;
    std::string frame;
    std::string event;
    long polls_on_rx;
  };
  const std::vector<Case> cases = {
      {"on the bus", Channel::kBus, kPoll, "poll@10.0 0x2001", 0},
      {"on tx", Channel::kTx, kPoll, "poll@10.0 0x2001", 0},
      {"another address", Channel::kBus, oracle::Poll(0x2002), "poll@10.0 0x2002", 0},
      {"on rx", Channel::kRx, kPoll, "reply@10.0 0x2001 unsolicited", 1},
      {"lower case on the bus", Channel::kBus, lower, "other@10.0 0x2001", 0},
      {"lower case on rx", Channel::kRx, lower, "reply@10.0 0x2001 unsolicited", 0},
      {"CR LF on the bus", Channel::kBus, kPoll + "\n", "other@10.0 0x2001", 0},
      {"a wrong CHKSUM on tx", Channel::kTx, Corrupted(kPoll),
       "other@10.0 0x2001 [CHKSUM FC20, expected FC2B]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor::MonitorOptions o;
    o.wait_tick_us = kWaitTickUs;
    monitor::Analyzer a(driver_, o);
    std::vector<Event> events;
    a.Feed(tools::CaptureChunk{10 * kMs, c.channel, c.frame}, &events);
    a.Advance(10 * kMs + o.hold_us, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Describe(events[0]), c.event);
    EXPECT_EQ(events[0].view.poll, events[0].kind == Event::kPoll || c.polls_on_rx > 0);
    EXPECT_EQ(a.totals().polls_on_rx, c.polls_on_rx);
  }
}

// The summary's figures in fixed space: min and max exact, the median from
// its bin, however many values.
TEST(ResponseTimes, MinMedianMaxFromFixedBins) {
  struct Case {
    std::vector<std::int64_t> us;
    double min, median, max;
  };
  const std::vector<Case> cases = {
      {{14730}, 14.73, 14.73, 14.73},
      {{11500, 16200, 13200, 18300},
       11.5,
       14.65,
       18.3},  // the middle two on their bins' upper edges, taken at the middles 13.15 and 16.15
      {{30000, 30040, 1200000}, 30.0, 30.05, 1200.0},  // the middle one's bin, (30.0, 30.1]
      {{30000, 30001, 30100}, 30.0, 30.05, 30.1},      // a bin's first microsecond and its last, its edge
      {{250000000, 5000, 9999900}, 5.0, 9999.5, 250000.0},
  };
  for (const Case& c : cases) {
    tools::ResponseTimes r;
    for (std::int64_t v : c.us) r.Add(v);
    SCOPED_TRACE(::testing::PrintToString(c.us));
    EXPECT_EQ(r.count(), static_cast<long>(c.us.size()));
    // Within a few units in the last place, as an x87 FPU divides: the
    // bins are 0.1 ms apart.
    EXPECT_DOUBLE_EQ(r.min(), c.min);
    EXPECT_DOUBLE_EQ(r.max(), c.max);
    EXPECT_DOUBLE_EQ(r.Median(), c.median);
  }
  tools::ResponseTimes many;
  for (long i = 0; i < 100001; ++i) many.Add(10000 + 100 * (i % 100));
  EXPECT_EQ(many.count(), 100001);
  EXPECT_DOUBLE_EQ(many.Median(), 14.85) << "14.9 ms on its bin's upper edge: (14.8, 14.9]";
}

// A file that stops taking bytes in the middle of a run: a FIFO whose
// reader has gone. SIGPIPE is ignored meanwhile, so a write fails with
// EPIPE as a full disk fails with ENOSPC.
class GoneReader : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "t0225-writer-" + std::to_string(::getpid()) + ".fifo";
    ::unlink(path_.c_str());
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0) << std::strerror(errno);
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    Leave();
    ::signal(SIGPIPE, old_pipe_);
    ::unlink(path_.c_str());
  }
  void Leave() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  std::string Failed() const { return path_ + ": " + std::strerror(EPIPE); }

  std::string path_;
  int reader_ = -1;
  void (*old_pipe_)(int) = SIG_DFL;
};

const unsigned char kChunk[] = {'~', '2', '0'};

// --record: the first failure is kept, and End gives it.
TEST_F(GoneReader, CaptureWriterKeepsTheFirstFailure) {
  tools::CaptureWriter w;
  ASSERT_EQ(w.Open(path_, 0, std::chrono::milliseconds(200), "a test"), "");
  w.Add(1000, Channel::kBus, kChunk, sizeof kChunk);
  EXPECT_EQ(w.error(), "");
  Leave();
  w.Add(2000, Channel::kBus, kChunk, sizeof kChunk);
  EXPECT_EQ(w.error(), Failed());
  w.Add(3000, Channel::kBus, kChunk, sizeof kChunk);
  EXPECT_EQ(w.End(4000), Failed());
}

// --pcap: the first failure is kept, and Close gives it.
TEST_F(GoneReader, PcapWriterKeepsTheFirstFailure) {
  monitor::PcapWriter w;
  ASSERT_EQ(w.Open(path_), "");
  w.Add(1000, Channel::kBus, kPoll);
  Leave();
  w.Add(2000, Channel::kRx, kReply);
  w.Add(3000, Channel::kBus, kPoll);
  EXPECT_EQ(w.Close(), Failed());
}

// While the reader stays, every write succeeds and nothing is reported.
TEST_F(GoneReader, WritersReportNothingWhileTheReaderStays) {
  tools::CaptureWriter c;
  ASSERT_EQ(c.Open(path_, 0, std::chrono::milliseconds(200), "a test"), "");
  c.Add(1000, Channel::kBus, kChunk, sizeof kChunk);
  EXPECT_EQ(c.End(2000), "");
  monitor::PcapWriter p;
  ASSERT_EQ(p.Open(path_), "");
  p.Add(1000, Channel::kBus, kPoll);
  EXPECT_EQ(p.Close(), "");
}

// The hint for a line of noise only names the likely causes, once.
TEST(MonitorOutput, NoiseOnlyHintNamesTheCauses) {
  Event e;
  e.kind = Event::kNoiseOnly;
  e.first_us = 1000 * kMs;
  e.last_us = 4200 * kMs;
  e.noise_bytes = 57;
  EXPECT_EQ(monitor::NoiseOnlyText("frame-tool", e, 9600),
            "frame-tool: only noise on the line for 3.2 s (57 bytes, no frame): a wrong baud rate (-b 9600 "
            "now) or A "
            "and B swapped?\n");
  EXPECT_EQ(monitor::NoiseOnlyText("frame-tool", e, 0),
            "frame-tool: only noise on the line for 3.2 s (57 bytes, no frame): a wrong baud rate or A and B "
            "swapped?\n");
}

// ---------------------------------------------------------------------------
// The wait's clock to the microsecond: what each boundary is measured from,
// and the event exactly at it and one microsecond either side.

// An event with its times in microseconds: kind@first[-last], address,
// result, response ms to the microsecond, reading, noise bytes, note.
std::string Exact(const Event& e) {
  std::string s = std::string(monitor::KindName(e.kind)) + "@" + std::to_string(e.first_us);
  if (e.last_us != e.first_us) s += "-" + std::to_string(e.last_us);
  if (e.address >= 0) s += " " + tools::AddressText(static_cast<std::uint16_t>(e.address));
  if (e.result != monitor::kNoResult) s += std::string(" ") + monitor::MonitorResultName(e.result);
  if (e.response_ms >= 0) s += " " + Fixed(e.response_ms, 3) + "ms";
  if (e.gap_ms >= 0) s += " gap " + Fixed(e.gap_ms, 3);
  if (!std::isnan(e.temperature)) s += " " + tools::ShortestFloat(static_cast<float>(e.temperature)) + "C";
  if (e.kind == Event::kNoise) s += " " + std::to_string(e.bytes.size()) + "B";
  if (e.kind == Event::kNoiseOnly) s += " " + std::to_string(e.noise_bytes) + "B";
  if (e.kind == Event::kNoReply && !e.note.empty()) s += " [" + e.note + "]";
  return s;
}

// Feed a chunk, Advance to a time, or Finish there; and the events that
// step gives, exactly.
struct Act {
  enum What { kFeed, kAdvance, kFinish };
  What what;
  std::int64_t us;
  std::string bytes;
  std::vector<std::string> events;
  Channel channel = Channel::kBus;
};

struct Timed {
  std::string name;
  std::vector<Act> acts;
  // 0x2001 at the end: polls, replies, ok, bad, incomplete, timeout,
  // waiting, noise bytes; the line's noise runs and frames, and the polls
  // unanswered.
  std::vector<long> counts;
};

Act FeedAt(std::int64_t us, std::string bytes, std::vector<std::string> events = {},
           Channel ch = Channel::kBus) {
  return Act{Act::kFeed, us, std::move(bytes), std::move(events), ch};
}
Act AdvanceTo(std::int64_t us, std::vector<std::string> events = {}) {
  return Act{Act::kAdvance, us, "", std::move(events)};
}
Act FinishAt(std::int64_t us, std::vector<std::string> events = {}) {
  return Act{Act::kFinish, us, "", std::move(events)};
}

class MonitorTiming : public MonitorAnalysis {
 protected:
  void Check(const std::vector<Timed>& cases, const monitor::MonitorOptions& o) {
    for (const Timed& c : cases) {
      SCOPED_TRACE(c.name);
      monitor::Analyzer a(driver_, o);
      for (const Act& act : c.acts) {
        SCOPED_TRACE("at " + std::to_string(act.us) + " us");
        std::vector<Event> events;
        if (act.what == Act::kFeed) a.Feed(tools::CaptureChunk{act.us, act.channel, act.bytes}, &events);
        if (act.what == Act::kAdvance) a.Advance(act.us, &events);
        if (act.what == Act::kFinish) a.Finish(act.us, &events);
        std::vector<std::string> got;
        for (const Event& e : events) got.push_back(Exact(e));
        EXPECT_EQ(got, act.events);
      }
      const monitor::MonitorTotals& t = a.totals();
      const auto found = t.by_address.find(0x2001);
      const monitor::AddressTotals none;
      const monitor::AddressTotals& x = found != t.by_address.end() ? found->second : none;
      using monitor::PollOutcome;
      const std::vector<long> counts = {x.polls,
                                        x.replies,
                                        x.Outcome(PollOutcome::kOk),
                                        x.Outcome(PollOutcome::kBad),
                                        x.Outcome(PollOutcome::kIncomplete),
                                        x.Outcome(PollOutcome::kTimeout),
                                        x.waiting,
                                        x.noise_bytes,
                                        t.noise_runs,
                                        t.frames,
                                        t.polls_unanswered};
      EXPECT_EQ(counts, c.counts) << "polls, replies, ok, bad, incomplete, timeout, waiting, noise bytes of "
                                     "0x2001; noise runs, frames, polls unanswered";
    }
  }
};

// The poll is on the unit's transmit wire of a tap: complete at its CR, no
// hold for a LF, so its event comes with the chunk.
const Channel kTx = Channel::kTx;
const Channel kRx = Channel::kRx;

TEST_F(MonitorTiming, TheWaitRunsFromThePollsLastByte) {
  const std::int64_t p = 50 * kMs;  // the poll's last byte
  const std::string head = kPoll.substr(0, 5), tail = kPoll.substr(5);
  // Replies end CR LF: complete at their LF, with no hold for one.
  const std::string reply = kReply + "\n", other = oracle::Reading(0x2002, 0, 1999) + "\n";
  const std::string rhead = reply.substr(0, 10), rtail = reply.substr(10);
  monitor::MonitorOptions o;
  o.wait_tick_us = kWaitTickUs;
  const std::vector<Timed> cases = {
      // A poll read in two pieces: the response time and the six ticks from
      // its last byte; a reply read in two from its first.
      {"a poll and a reply each in two reads",
       {FeedAt(10 * kMs, head, {}, kTx), FeedAt(p, tail, {"poll@10000-50000 0x2001"}, kTx),
        FeedAt(p + 30 * kMs, rhead, {}, kRx),
        FeedAt(p + 35 * kMs, rtail, {"reply@80000-85000 0x2001 ok 30.000ms gap 30.000 23.74C"}, kRx),
        FinishAt(2000 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0}},
      // The sixth tick after the poll's last byte: 1 us before, nothing.
      {"silence: the timeout at the sixth tick, not a microsecond before",
       {FeedAt(10 * kMs, head, {}, kTx), FeedAt(p, tail, {"poll@10000-50000 0x2001"}, kTx),
        AdvanceTo(p + 1200 * kMs - 1),
        AdvanceTo(p + 1200 * kMs, {"no_reply@1250000 0x2001 timeout 1200.000ms"}), FinishAt(2000 * kMs)},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}},
      {"Finish a microsecond before the sixth tick: still waiting",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx), FinishAt(p + 1200 * kMs - 1)},
       {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1}},
      {"Finish at the sixth tick: the timeout",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FinishAt(p + 1200 * kMs, {"no_reply@1250000 0x2001 timeout 1200.000ms"})},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}},
      // The driver judges a reply at its last byte: the one that comes with
      // the sixth tick is too late, one a microsecond before is read.
      {"a reply's last byte 1 us before the sixth tick",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx), FeedAt(p + 1100 * kMs, rhead, {}, kRx),
        FeedAt(p + 1200 * kMs - 1, rtail, {"reply@1150000-1249999 0x2001 ok 1100.000ms gap 1100.000 23.74C"},
               kRx),
        FinishAt(3000 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0}},
      {"a reply's last byte at the sixth tick",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx), FeedAt(p + 1100 * kMs, rhead, {}, kRx),
        FeedAt(p + 1200 * kMs, rtail, {"reply@1150000-1250000 0x2001 timeout 1100.000ms gap 1100.000"}, kRx),
        FinishAt(3000 * kMs)},
       {1, 1, 0, 0, 0, 1, 0, 0, 0, 2, 1}},
      // Another device's frame with a correct checksum sets wait_count back
      // to 0 at the tick it came in: six more ticks from the fifth.
      {"another device's frame at the fifth tick: the reply 1 us before the eleventh",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FeedAt(p + 1000 * kMs, other, {"reply@1050000 0x2002 bad 1000.000ms gap 1000.000"}, kRx),
        FeedAt(p + 2200 * kMs - 1, reply, {"reply@2249999 0x2001 ok 2199.999ms gap 1199.999 23.74C"}, kRx),
        FinishAt(3000 * kMs)},
       {1, 2, 1, 0, 0, 0, 0, 0, 0, 3, 0}},
      {"another device's frame at the fifth tick: the reply at the eleventh",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FeedAt(p + 1000 * kMs, other, {"reply@1050000 0x2002 bad 1000.000ms gap 1000.000"}, kRx),
        FeedAt(p + 2200 * kMs, reply, {"reply@2250000 0x2001 timeout 2200.000ms gap 1200.000"}, kRx),
        FinishAt(3000 * kMs)},
       // The host's rule: a wait that saw a refused frame and none accepted is bad.
       {1, 2, 0, 1, 0, 0, 0, 0, 0, 3, 1}},
      // 1 us before the fifth tick it came in the fourth: six more from there.
      {"another device's frame 1 us before the fifth tick: silence ends the wait at the tenth",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FeedAt(p + 1000 * kMs - 1, other, {"reply@1049999 0x2002 bad 999.999ms gap 999.999"}, kRx),
        AdvanceTo(p + 2000 * kMs - 1), AdvanceTo(p + 2000 * kMs),
        FeedAt(p + 2000 * kMs + 1, reply, {"reply@2050001 0x2001 unsolicited gap 1000.002"}, kRx),
        FinishAt(3000 * kMs)},
       {1, 2, 0, 1, 0, 0, 0, 0, 0, 3, 1}},
      // What the unit sends is no reply: another command of its own, or noise
      // on its own wire, does not enter recv_buf, and the wait runs on.
      {"the unit's own frame and noise on its wire in a wait",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FeedAt(p + 100 * kMs, "~20014642F00201FD34\r", {"other@150000 0x2001 gap 100.000"}, kTx),
        FeedAt(p + 200 * kMs, "0123456789abcdefghij\r", {}, kTx),
        FeedAt(p + 400 * kMs, reply,
               {"noise@250000 0x2001 gap 100.000 21B", "reply@450000 0x2001 ok 400.000ms gap 300.000 23.74C"},
               kRx),
        FinishAt(3000 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 21, 1, 3, 0}},
      // A frame whose fields cannot be read is still in the wait of the
      // poll: shown and counted as the polled address's, refused.
      {"a frame without fields in the wait, then the reply",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx),
        FeedAt(p + 30 * kMs, "~2001000200G" + kReply.substr(12) + "\n",
               {"reply@80000 0x2001 bad 30.000ms gap 30.000"}, kRx),
        FeedAt(p + 60 * kMs, reply, {"reply@110000 0x2001 ok 60.000ms gap 30.000 23.74C"}, kRx),
        FinishAt(3000 * kMs)},
       {1, 2, 1, 0, 0, 0, 0, 0, 0, 3, 0}},
      // The next poll ends the wait at its first byte.
      {"the next poll, read in two, ends the wait at its first byte",
       {FeedAt(p, kPoll, {"poll@50000 0x2001"}, kTx), FeedAt(p + 500 * kMs, head, {}, kTx),
        FeedAt(p + 510 * kMs, tail,
               {"no_reply@550000 0x2001 incomplete 500.000ms", "poll@550000-560000 0x2001 gap 500.000"}, kTx),
        FinishAt(p + 510 * kMs + 1200 * kMs, {"no_reply@1760000 0x2001 timeout 1200.000ms"})},
       {2, 0, 0, 0, 1, 1, 0, 0, 0, 2, 2}},
  };
  Check(cases, o);
}

// A frame ending in CR on a shared line waits the hold time for a LF: it is
// shown then, unless the wait ends first (the driver has its CR already).
TEST_F(MonitorTiming, AFrameEndingInCrIsHeldForItsLf) {
  monitor::MonitorOptions o;
  o.wait_tick_us = kWaitTickUs;
  const std::int64_t h = o.hold_us;
  ASSERT_EQ(h, 5 * kMs) << "a few character times at 9600 baud";
  const std::vector<Timed> cases = {
      {"a poll held for its LF the hold time",
       {FeedAt(0, kPoll), AdvanceTo(h - 1), AdvanceTo(h, {"poll@0 0x2001"}), FeedAt(30 * kMs, kReply),
        AdvanceTo(30 * kMs + h - 1),
        AdvanceTo(30 * kMs + h, {"reply@30000 0x2001 ok 30.000ms gap 30.000 23.74C"}), FinishAt(100 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0}},
      // A poll ending CR LF is not the frame CMDSend_0225 lays out.
      {"a LF at the end of the hold belongs to the frame",
       {FeedAt(0, kPoll), FeedAt(h, "\n", {"other@0-5000 0x2001"}), FinishAt(2000 * kMs)},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      // The poll was shown at the end of the hold: the LF is noise, in its wait.
      {"a LF 1 us after the hold is noise in the wait",
       {FeedAt(0, kPoll), FeedAt(h + 1, "\n", {"poll@0 0x2001"}),
        FinishAt(2000 * kMs,
                 {"noise@5001 0x2001 gap 5.001 1B", "no_reply@1200000 0x2001 timeout 1200.000ms"})},
       {1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1}},
      // On the unit's own transmit wire its frames end at the CR.
      {"the unit's wire: no hold",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FinishAt(10 * kMs)},
       {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1}},
      {"what reaches the unit: held",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FeedAt(30 * kMs, kReply, {}, kRx),
        AdvanceTo(30 * kMs + h - 1),
        AdvanceTo(30 * kMs + h, {"reply@30000 0x2001 ok 30.000ms gap 30.000 23.74C"}), FinishAt(100 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0}},
  };
  Check(cases, o);
}

// A run of noise ends after kNoiseGapUs without a byte, counted from its
// last byte; at 4096 bytes; and the line is named noisy 3 s after its first
// byte of noise.
TEST_F(MonitorTiming, NoiseRunsSplitAtTheGapAndAtAFullRecvBuf) {
  monitor::MonitorOptions o;
  o.wait_tick_us = kWaitTickUs;
  const std::int64_t g = monitor::kNoiseGapUs;
  ASSERT_EQ(g, 100 * kMs);
  const std::string n3 = kNoiseBytes;
  const std::vector<Timed> cases = {
      {"noise 1 us inside the gap: one run",
       {FeedAt(0, n3), FeedAt(g - 1, n3), FinishAt(g + g, {"noise@0-99999 6B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"noise at the gap: two runs",
       {FeedAt(0, n3), FeedAt(g, n3, {"noise@0 3B"}), FinishAt(g + g, {"noise@100000 3B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
      // From the run's last byte, not its first.
      {"the gap from the run's last byte",
       {FeedAt(0, n3), FeedAt(60 * kMs, n3), FeedAt(60 * kMs + g - 1, n3), AdvanceTo(60 * kMs + 2 * g - 2),
        AdvanceTo(60 * kMs + 2 * g - 1, {"noise@0-159999 9B"}), FinishAt(1000 * kMs)},
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      // recv_buf's capacity: a run is shown once it holds 4096 bytes.
      {"4095 bytes, then one more, then one",
       {FeedAt(0, std::string(4095, 'x')), FeedAt(10 * kMs, "x", {"noise@0-10000 4096B"}),
        FeedAt(20 * kMs, "x"), FinishAt(30 * kMs, {"noise@20000 1B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
      // In a wait the driver refuses noise as it comes, full recv_buf or
      // not; the run is counted for the poll, the poll once, bad, with no
      // no_reply; the reply after it is read.
      {"a full recv_buf of noise in a wait, then the reply",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FeedAt(10 * kMs, std::string(4095, 'x'), {}, kRx),
        FeedAt(20 * kMs, "x", {"noise@10000-20000 0x2001 bad gap 10.000 4096B"}, kRx),
        FeedAt(30 * kMs, kReply + "\n", {"reply@30000 0x2001 ok 30.000ms gap 30.000 23.74C"}, kRx),
        FinishAt(2000 * kMs)},
       {1, 1, 1, 0, 0, 0, 0, 4096, 1, 2, 0}},
      // Noise of a frame's length up to a CR: the driver refuses it.
      {"noise alone in a wait, refused: bad once, no no_reply",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FeedAt(10 * kMs, "0123456789abcdefghij\r", {}, kRx),
        FeedAt(1300 * kMs, oracle::Reading(0x2001, 0, 100) + "\n",
               {"noise@10000 0x2001 bad gap 10.000 21B", "reply@1300000 0x2001 unsolicited gap 1300.000"},
               kRx),
        FinishAt(2000 * kMs)},
       {1, 1, 0, 1, 0, 0, 0, 21, 1, 2, 1}},
      // Noise the driver waits on: the gap ends its run inside the wait,
      // and the wait ends in a timeout of its own.
      {"a run the gap ends inside a wait, then the timeout",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FeedAt(10 * kMs, n3, {}, kRx), AdvanceTo(10 * kMs + g - 1),
        AdvanceTo(10 * kMs + g, {"noise@10000 0x2001 gap 10.000 3B"}),
        FinishAt(2000 * kMs, {"no_reply@1200000 0x2001 timeout 1200.000ms"})},
       {1, 0, 0, 0, 0, 1, 0, 3, 1, 1, 1}},
      // The end of the wait ends the run in it, before the no_reply.
      {"a run the wait's end ends",
       {FeedAt(0, kPoll, {"poll@0 0x2001"}, kTx), FeedAt(1150 * kMs, n3, {}, kRx),
        AdvanceTo(1200 * kMs,
                  {"noise@1150000 0x2001 gap 1150.000 3B", "no_reply@1200000 0x2001 timeout 1200.000ms"}),
        FeedAt(1210 * kMs, n3, {}, kRx), FinishAt(2000 * kMs, {"noise@1210000 gap 1210.000 3B"})},
       {1, 0, 0, 0, 0, 1, 0, 3, 2, 1, 1}},
  };
  Check(cases, o);
}

TEST_F(MonitorTiming, NoiseOnlyIsNamedThreeSecondsAfterItsFirstByte) {
  monitor::MonitorOptions o;
  o.wait_tick_us = kWaitTickUs;
  ASSERT_EQ(o.noise_only_us, 3000 * kMs);
  const std::string n3 = kNoiseBytes;
  const std::vector<Timed> cases = {
      {"noise 1 us short of 3 s after the first",
       {FeedAt(500 * kMs, n3, {}), FeedAt(1500 * kMs, n3, {"noise@500000 3B"}),
        FeedAt(3500 * kMs - 1, n3, {"noise@1500000 3B"}), FinishAt(4000 * kMs, {"noise@3499999 3B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}},
      {"noise 3 s after the first: named once",
       {FeedAt(500 * kMs, n3, {}), FeedAt(1500 * kMs, n3, {"noise@500000 3B"}),
        FeedAt(3500 * kMs, n3, {"noise@1500000 3B", "noise_only@500000-3500000 9B"}),
        FeedAt(6600 * kMs, n3, {"noise@3500000 3B"}), FinishAt(7000 * kMs, {"noise@6600000 3B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}},
      // A frame clears it: counted again from the next noise.
      {"a frame between: from the noise after it",
       {FeedAt(500 * kMs, n3, {}), FeedAt(1500 * kMs, "~20014642F00201FD34\r", {"noise@500000 3B"}),
        FeedAt(2000 * kMs, n3, {"other@1500000 0x2001"}),
        FeedAt(4999 * kMs, n3, {"noise@2000000 gap 500.000 3B"}),
        FeedAt(5000 * kMs, n3, {"noise_only@2000000-5000000 9B"}),
        FinishAt(6000 * kMs, {"noise@4999000-5000000 gap 3499.000 6B"})},
       {0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0}},
  };
  Check(cases, o);
}

// ---------------------------------------------------------------------------
// The output whole: a crafted line through the analysis and the printer,
// against its golden text in every format.

constexpr std::int64_t kStartUnixUs = 1797823799476114;  // 2026-12-21T03:29:59.476114Z

// What the printer wrote, read back from a temporary file.
std::string Printed(const std::vector<Event>& events, tools::OutputFormat f, bool two_channels) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "tmpfile: " + std::string(std::strerror(errno));
  monitor::EventPrinter printer(file, f, kStartUnixUs, two_channels);
  for (const Event& e : events) printer.Print(e);
  std::rewind(file);
  std::string text;
  char b[4096];
  for (std::size_t n; (n = std::fread(b, 1, sizeof b, file)) > 0;) text.append(b, n);
  std::fclose(file);
  return text;
}

class MonitorOutputWhole : public MonitorAnalysis {
 protected:
  // Every event of the chunks, with watching stopped at end_us.
  std::vector<Event> Events(const std::vector<tools::CaptureChunk>& chunks, std::int64_t end_us) {
    monitor::MonitorOptions o;
    o.wait_tick_us = kWaitTickUs;
    monitor::Analyzer a(driver_, o);
    std::vector<Event> events;
    for (const tools::CaptureChunk& c : chunks) a.Feed(c, &events);
    a.Finish(end_us, &events);
    totals_ = a.totals();
    return events;
  }
  monitor::MonitorTotals totals_;
};

// Noise that holds what csv quotes and jsonl escapes, and more than the 32
// bytes shown.
const std::string kQuotingNoise = std::string("a,\"b\"\\ \x01") + std::string(30, 'z');

std::vector<tools::CaptureChunk> BusLine() {
  return {
      {500000, Channel::kBus, kPoll},
      {530000, Channel::kBus, kReply},
      {1500000, Channel::kBus, kPoll},
      {1511000, Channel::kBus, Corrupted(kReply)},
      {2500000, Channel::kBus, kPoll},
      {2510000, Channel::kBus, kQuotingNoise},
      {2600000, Channel::kBus, oracle::Reading(0x2001, 1, 0) + "\n"},
      {3500000, Channel::kBus, kPoll},
      {3530000, Channel::kBus, EndedByLf(kReply)},
      {5000000, Channel::kBus, oracle::Reading(0x2002, 0, 1999)},
      {5100000, Channel::kBus, "~20014642F00201FD34\r"},
  };
}

std::vector<tools::CaptureChunk> TapLine() {
  return {
      {0, Channel::kTx, kPoll},
      {20000, Channel::kRx, kReply + "\n"},
      {1000000, Channel::kTx, kPoll},
      {1010000, Channel::kRx, kNoiseBytes},
      {2500000, Channel::kRx, oracle::Reading(0x2001, 0, 2000)},
      {2600000, Channel::kTx, "~20014642F00201FD34\r"},
  };
}

// A shared line: a sound reply, a bad checksum (a comma in the verdict),
// noise that holds a comma, double quotes, a backslash and a control byte
// and runs past the 32 bytes shown, an accepted reply without a reading
// (status 1, CR LF), a reply a LF ends and its poll's no_reply, a reading
// nobody asked for, another command.
TEST_F(MonitorOutputWhole, EveryFormatOfASharedLine) {
  const std::vector<Event> events = Events(BusLine(), 6000000);
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kJsonl, false),
      R"golden({"time":"2026-12-21T03:29:59.976Z","t":0.500000,"t_end":0.500000,"gap_ms":null,"channel":"bus","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:00.006Z","t":0.530000,"t_end":0.530000,"gap_ms":30.000,"channel":"bus","kind":"reply","address":"0x2001","bytes":28,"frame":"~20010002600A0000000946FBB1\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0000000946","chksum":"FBB1","verdict":"sound","response_ms":30.000,"result":"ok","status":0,"temperature":23.74}
{"time":"2026-12-21T03:30:00.976Z","t":1.500000,"t_end":1.500000,"gap_ms":970.000,"channel":"bus","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:00.987Z","t":1.511000,"t_end":1.511000,"gap_ms":11.000,"channel":"bus","kind":"reply","address":"0x2001","bytes":28,"frame":"~20010002600A0000000946FBB0\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0000000946","chksum":"FBB0","verdict":"CHKSUM FBB0, expected FBB1","response_ms":11.000,"result":"bad","status":null,"temperature":null}
{"time":"2026-12-21T03:30:01.976Z","t":2.500000,"t_end":2.500000,"gap_ms":989.000,"channel":"bus","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:01.986Z","t":2.510000,"t_end":2.510000,"gap_ms":10.000,"channel":"bus","kind":"noise","address":"0x2001","bytes":38,"frame":"a,\"b\"\\\\ \\x01zzzzzzzzzzzzzzzzzzzzzzzz...","ver":null,"adr":null,"cid1":null,"cid2":null,"length":null,"info":null,"chksum":null,"verdict":null,"response_ms":null,"result":"bad","status":null,"temperature":null}
{"time":"2026-12-21T03:30:02.076Z","t":2.600000,"t_end":2.600000,"gap_ms":100.000,"channel":"bus","kind":"reply","address":"0x2001","bytes":29,"frame":"~20010002600A0100000000FBC3\\r\\n","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0100000000","chksum":"FBC3","verdict":"sound","response_ms":100.000,"result":"ok","status":1,"temperature":null}
{"time":"2026-12-21T03:30:02.976Z","t":3.500000,"t_end":3.500000,"gap_ms":900.000,"channel":"bus","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:03.006Z","t":3.530000,"t_end":3.530000,"gap_ms":30.000,"channel":"bus","kind":"reply","address":"0x2001","bytes":28,"frame":"~20010002600A0000000946FBB1\\n","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0000000946","chksum":"FBB1","verdict":"ends in LF, no end character CR: the driver waits for more","response_ms":30.000,"result":"incomplete","status":null,"temperature":null}
{"time":"2026-12-21T03:30:04.176Z","t":4.700000,"t_end":4.700000,"gap_ms":null,"channel":"bus","kind":"no_reply","address":"0x2001","bytes":null,"frame":null,"ver":null,"adr":null,"cid1":null,"cid2":null,"length":null,"info":null,"chksum":null,"verdict":"a frame arrived without its end character CR","response_ms":1200.000,"result":"timeout","status":null,"temperature":null}
{"time":"2026-12-21T03:30:04.476Z","t":5.000000,"t_end":5.000000,"gap_ms":1470.000,"channel":"bus","kind":"reply","address":"0x2002","bytes":28,"frame":"~20020002600A00000007CFFB93\\r","ver":"20","adr":"02","cid1":"00","cid2":"02","length":"600A","info":"00000007CF","chksum":"FB93","verdict":"sound","response_ms":null,"result":"unsolicited","status":null,"temperature":null}
{"time":"2026-12-21T03:30:04.576Z","t":5.100000,"t_end":5.100000,"gap_ms":100.000,"channel":"bus","kind":"other","address":"0x2001","bytes":20,"frame":"~20014642F00201FD34\\r","ver":"20","adr":"01","cid1":"46","cid2":"42","length":"F002","info":"01","chksum":"FD34","verdict":"LENGTH F002: LCHKSUM F, expected E for LENID 2","response_ms":null,"result":null,"status":null,"temperature":null}
)golden");
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kCsv, false),
      R"golden(time,t,t_end,gap_ms,channel,kind,address,bytes,frame,ver,adr,cid1,cid2,length,info,chksum,verdict,response_ms,result,status,temperature
2026-12-21T03:29:59.976Z,0.500000,0.500000,,bus,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:30:00.006Z,0.530000,0.530000,30.000,bus,reply,0x2001,28,~20010002600A0000000946FBB1\r,20,01,00,02,600A,0000000946,FBB1,sound,30.000,ok,0,23.74
2026-12-21T03:30:00.976Z,1.500000,1.500000,970.000,bus,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:30:00.987Z,1.511000,1.511000,11.000,bus,reply,0x2001,28,~20010002600A0000000946FBB0\r,20,01,00,02,600A,0000000946,FBB0,"CHKSUM FBB0, expected FBB1",11.000,bad,,
2026-12-21T03:30:01.976Z,2.500000,2.500000,989.000,bus,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:30:01.986Z,2.510000,2.510000,10.000,bus,noise,0x2001,38,"a,""b""\\ \x01zzzzzzzzzzzzzzzzzzzzzzzz...",,,,,,,,,,bad,,
2026-12-21T03:30:02.076Z,2.600000,2.600000,100.000,bus,reply,0x2001,29,~20010002600A0100000000FBC3\r\n,20,01,00,02,600A,0100000000,FBC3,sound,100.000,ok,1,
2026-12-21T03:30:02.976Z,3.500000,3.500000,900.000,bus,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:30:03.006Z,3.530000,3.530000,30.000,bus,reply,0x2001,28,~20010002600A0000000946FBB1\n,20,01,00,02,600A,0000000946,FBB1,"ends in LF, no end character CR: the driver waits for more",30.000,incomplete,,
2026-12-21T03:30:04.176Z,4.700000,4.700000,,bus,no_reply,0x2001,,,,,,,,,,a frame arrived without its end character CR,1200.000,timeout,,
2026-12-21T03:30:04.476Z,5.000000,5.000000,1470.000,bus,reply,0x2002,28,~20020002600A00000007CFFB93\r,20,02,00,02,600A,00000007CF,FB93,sound,,unsolicited,,
2026-12-21T03:30:04.576Z,5.100000,5.100000,100.000,bus,other,0x2001,20,~20014642F00201FD34\r,20,01,46,42,F002,01,FD34,"LENGTH F002: LCHKSUM F, expected E for LENID 2",,,,
)golden");
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kTable, false),
      R"golden(time                 t   gap_ms kind     address  resp_ms result      temperature status  verdict: frame
03:29:59.976     0.500        - poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:30:00.006     0.530     30.0 reply    0x2001      30.0 ok              23.74 C      0  sound: ~20010002600A0000000946FBB1\r
03:30:00.976     1.500    970.0 poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:30:00.987     1.511     11.0 reply    0x2001      11.0 bad                   -      -  CHKSUM FBB0, expected FBB1: ~20010002600A0000000946FBB0\r
03:30:01.976     2.500    989.0 poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:30:01.986     2.510     10.0 noise    0x2001         - bad                   -      -  38 bytes: a,"b"\\ \x01zzzzzzzzzzzzzzzzzzzzzzzz...
03:30:02.076     2.600    100.0 reply    0x2001     100.0 ok                    -      1  sound: ~20010002600A0100000000FBC3\r\n
03:30:02.976     3.500    900.0 poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:30:03.006     3.530     30.0 reply    0x2001      30.0 incomplete            -      -  ends in LF, no end character CR: the driver waits for more: ~20010002600A0000000946FBB1\n
03:30:04.176     4.700        - no_reply 0x2001    1200.0 timeout               -      -  no reply after 1200.0 ms; a frame arrived without its end character CR
03:30:04.476     5.000   1470.0 reply    0x2002         - unsolicited           -      -  sound: ~20020002600A00000007CFFB93\r
03:30:04.576     5.100    100.0 other    0x2001         - -                     -      -  LENGTH F002: LCHKSUM F, expected E for LENID 2: ~20014642F00201FD34\r
)golden");
  EXPECT_EQ(monitor::MonitorSummary("frame-tool", totals_, 6.0),
            R"golden(frame-tool: 10 frames (1 other), 1 noise run (38 bytes) in 6.00 s
frame-tool: 0x2001: 4 polls, 4 replies: ok 2, bad 1, incomplete 0, timeout 1, unsolicited 0; noise 38 bytes; response ms min 11.0, median 29.9, max 100.0
frame-tool: 0x2002: 0 polls, 1 reply: ok 0, bad 0, incomplete 0, timeout 0, unsolicited 1; noise 0 bytes; no response times
frame-tool: 1 poll answered without a reading (status 1, no temperature, or the poll's own echo)
)golden");
}

// A tap: the channel of each, the no_reply on the wire of what reaches the
// unit, the table's channel column.
TEST_F(MonitorOutputWhole, EveryFormatOfATap) {
  const std::vector<Event> events = Events(TapLine(), 3000000);
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kJsonl, true),
      R"golden({"time":"2026-12-21T03:29:59.476Z","t":0.000000,"t_end":0.000000,"gap_ms":null,"channel":"tx","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:29:59.496Z","t":0.020000,"t_end":0.020000,"gap_ms":20.000,"channel":"rx","kind":"reply","address":"0x2001","bytes":29,"frame":"~20010002600A0000000946FBB1\\r\\n","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0000000946","chksum":"FBB1","verdict":"sound","response_ms":20.000,"result":"ok","status":0,"temperature":23.74}
{"time":"2026-12-21T03:30:00.476Z","t":1.000000,"t_end":1.000000,"gap_ms":980.000,"channel":"tx","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:00.486Z","t":1.010000,"t_end":1.010000,"gap_ms":10.000,"channel":"rx","kind":"noise","address":"0x2001","bytes":3,"frame":"\\xFF\\x00U","ver":null,"adr":null,"cid1":null,"cid2":null,"length":null,"info":null,"chksum":null,"verdict":null,"response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:01.676Z","t":2.200000,"t_end":2.200000,"gap_ms":null,"channel":"rx","kind":"no_reply","address":"0x2001","bytes":null,"frame":null,"ver":null,"adr":null,"cid1":null,"cid2":null,"length":null,"info":null,"chksum":null,"verdict":null,"response_ms":1200.000,"result":"timeout","status":null,"temperature":null}
{"time":"2026-12-21T03:30:01.976Z","t":2.500000,"t_end":2.500000,"gap_ms":1500.000,"channel":"rx","kind":"reply","address":"0x2001","bytes":28,"frame":"~20010002600A00000007D0FBA9\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"00000007D0","chksum":"FBA9","verdict":"sound","response_ms":null,"result":"unsolicited","status":null,"temperature":null}
{"time":"2026-12-21T03:30:02.076Z","t":2.600000,"t_end":2.600000,"gap_ms":100.000,"channel":"tx","kind":"other","address":"0x2001","bytes":20,"frame":"~20014642F00201FD34\\r","ver":"20","adr":"01","cid1":"46","cid2":"42","length":"F002","info":"01","chksum":"FD34","verdict":"LENGTH F002: LCHKSUM F, expected E for LENID 2","response_ms":null,"result":null,"status":null,"temperature":null}
)golden");
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kCsv, true),
      R"golden(time,t,t_end,gap_ms,channel,kind,address,bytes,frame,ver,adr,cid1,cid2,length,info,chksum,verdict,response_ms,result,status,temperature
2026-12-21T03:29:59.476Z,0.000000,0.000000,,tx,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:29:59.496Z,0.020000,0.020000,20.000,rx,reply,0x2001,29,~20010002600A0000000946FBB1\r\n,20,01,00,02,600A,0000000946,FBB1,sound,20.000,ok,0,23.74
2026-12-21T03:30:00.476Z,1.000000,1.000000,980.000,tx,poll,0x2001,26,~20010002800800000000FC2B\r,20,01,00,02,8008,00000000,FC2B,sound,,,,
2026-12-21T03:30:00.486Z,1.010000,1.010000,10.000,rx,noise,0x2001,3,\xFF\x00U,,,,,,,,,,,,
2026-12-21T03:30:01.676Z,2.200000,2.200000,,rx,no_reply,0x2001,,,,,,,,,,,1200.000,timeout,,
2026-12-21T03:30:01.976Z,2.500000,2.500000,1500.000,rx,reply,0x2001,28,~20010002600A00000007D0FBA9\r,20,01,00,02,600A,00000007D0,FBA9,sound,,unsolicited,,
2026-12-21T03:30:02.076Z,2.600000,2.600000,100.000,tx,other,0x2001,20,~20014642F00201FD34\r,20,01,46,42,F002,01,FD34,"LENGTH F002: LCHKSUM F, expected E for LENID 2",,,,
)golden");
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kTable, true),
      R"golden(time                 t   gap_ms ch  kind     address  resp_ms result      temperature status  verdict: frame
03:29:59.476     0.000        - tx  poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:29:59.496     0.020     20.0 rx  reply    0x2001      20.0 ok              23.74 C      0  sound: ~20010002600A0000000946FBB1\r\n
03:30:00.476     1.000    980.0 tx  poll     0x2001         - -                     -      -  sound: ~20010002800800000000FC2B\r
03:30:00.486     1.010     10.0 rx  noise    0x2001         - -                     -      -  3 bytes: \xFF\x00U
03:30:01.676     2.200        - rx  no_reply 0x2001    1200.0 timeout               -      -  no reply after 1200.0 ms
03:30:01.976     2.500   1500.0 rx  reply    0x2001         - unsolicited           -      -  sound: ~20010002600A00000007D0FBA9\r
03:30:02.076     2.600    100.0 tx  other    0x2001         - -                     -      -  LENGTH F002: LCHKSUM F, expected E for LENID 2: ~20014642F00201FD34\r
)golden");
  EXPECT_EQ(monitor::MonitorSummary("frame-tool", totals_, 3.0),
            R"golden(frame-tool: 5 frames (1 other), 1 noise run (3 bytes) in 3.00 s
frame-tool: 0x2001: 2 polls, 2 replies: ok 1, bad 0, incomplete 0, timeout 1, unsolicited 1; noise 3 bytes; response ms min 20.0, median 20.0, max 20.0
)golden");
}

// On a tap the reply may come in the microsecond of the poll's last byte:
// a gap and a response time of 0 are times, shown as 0, never as none.
TEST_F(MonitorOutputWhole, AReplyInThePollsLastMicrosecondTakesNoTime) {
  const std::vector<Event> events =
      Events({{1000000, Channel::kTx, kPoll}, {1000000, Channel::kRx, kReply + "\n"}}, 2000000);
  EXPECT_EQ(
      Printed(events, tools::OutputFormat::kJsonl, true),
      R"golden({"time":"2026-12-21T03:30:00.476Z","t":1.000000,"t_end":1.000000,"gap_ms":null,"channel":"tx","kind":"poll","address":"0x2001","bytes":26,"frame":"~20010002800800000000FC2B\\r","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"8008","info":"00000000","chksum":"FC2B","verdict":"sound","response_ms":null,"result":null,"status":null,"temperature":null}
{"time":"2026-12-21T03:30:00.476Z","t":1.000000,"t_end":1.000000,"gap_ms":0.000,"channel":"rx","kind":"reply","address":"0x2001","bytes":29,"frame":"~20010002600A0000000946FBB1\\r\\n","ver":"20","adr":"01","cid1":"00","cid2":"02","length":"600A","info":"0000000946","chksum":"FBB1","verdict":"sound","response_ms":0.000,"result":"ok","status":0,"temperature":23.74}
)golden");
  const std::string csv = Printed(events, tools::OutputFormat::kCsv, true);
  EXPECT_EQ(
      csv.substr(csv.rfind('\n', csv.size() - 2) + 1),
      "2026-12-21T03:30:00.476Z,1.000000,1.000000,0.000,rx,reply,0x2001,29,~20010002600A0000000946FBB1\\r\\n,"
      "20,01,00,02,600A,0000000946,FBB1,sound,0.000,ok,0,23.74\n");
  const std::string table = Printed(events, tools::OutputFormat::kTable, true);
  EXPECT_EQ(
      table.substr(table.rfind('\n', table.size() - 2) + 1),
      "03:30:00.476     1.000      0.0 rx  reply    0x2001       0.0 ok              23.74 C      0  sound: "
      "~20010002600A0000000946FBB1\\r\\n\n");
  EXPECT_EQ(
      monitor::MonitorSummary("frame-tool", totals_, 2.0),
      "frame-tool: 2 frames (0 other), 0 noise runs (0 bytes) in 2.00 s\n"
      "frame-tool: 0x2001: 1 poll, 1 reply: ok 1, bad 0, incomplete 0, timeout 0, unsolicited 0; noise 0 "
      "bytes; response ms min 0.0, median 0.0, max 0.0\n");
}

// A csv cell is quoted when it holds a comma, a double quote or a line
// break (RFC 4180), its double quotes doubled; any other is left bare. The
// same text in jsonl is escaped as JSON.
TEST(MonitorOutput, CsvQuotesWhatItsReaderSplitsOn) {
  const struct {
    std::string note, csv, json;
  } cases[] = {
      {"plain words", "plain words", R"("plain words")"}, {"a, b", R"("a, b")", R"("a, b")"},
      {R"(say "x")", R"("say ""x""")", R"("say \"x\"")"}, {"\"", R"("""")", R"("\"")"},
      {"one\ntwo", "\"one\ntwo\"", R"("one\u000atwo")"},  {"one\rtwo", "\"one\rtwo\"", R"("one\u000dtwo")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tools::Escape(c.note));
    Event e;
    e.kind = Event::kNoReply;
    e.first_us = e.last_us = 1200 * kMs;
    e.address = 0x2001;
    e.result = 4;
    e.response_ms = 1200;
    e.status = e.temperature = std::nan("");
    e.note = c.note;
    const std::string csv = Printed({e}, tools::OutputFormat::kCsv, false);
    const std::string row = csv.substr(csv.find('\n') + 1);
    EXPECT_EQ(row, "2026-12-21T03:30:00.676Z,1.200000,1.200000,,bus,no_reply,0x2001,,,,,,,,,," + c.csv +
                       ",1200.000,timeout,,\n");
    const std::string jsonl = Printed({e}, tools::OutputFormat::kJsonl, false);
    EXPECT_NE(jsonl.find(",\"verdict\":" + c.json + ",\"response_ms\":1200.000,"), std::string::npos)
        << jsonl;
  }
}

// The summary's labels, each count in its own place: every figure differs.
TEST(MonitorOutput, SummaryNamesEachCountInItsPlace) {
  monitor::MonitorTotals t;
  t.frames = 41;
  t.other = 3;
  t.noise_runs = 2;
  t.noise_bytes = 57;
  monitor::AddressTotals& a = t.by_address[0x2001];
  a.polls = 15;
  a.replies = 17;
  a.outcomes[0] = 1;  // ok
  a.outcomes[1] = 2;  // bad
  a.outcomes[2] = 3;  // incomplete
  a.outcomes[3] = 4;  // timeout
  a.waiting = 5;
  a.unsolicited = 6;
  a.noise_bytes = 7;
  for (const std::int64_t us : {11500, 16200, 13200, 18300}) a.response.Add(us);
  monitor::AddressTotals& one = t.by_address[0x2002];
  one.polls = 1;
  one.replies = 1;
  one.noise_bytes = 1;
  monitor::AddressTotals& none = t.by_address[-1];
  none.replies = 2;
  none.unsolicited = 2;
  t.answered_without_reading = 2;
  EXPECT_EQ(
      monitor::MonitorSummary("frame-tool", t, 6.5),
      "frame-tool: 41 frames (3 other), 2 noise runs (57 bytes) in 6.50 s\n"
      "frame-tool: no address: 0 polls, 2 replies: ok 0, bad 0, incomplete 0, timeout 0, unsolicited 2; "
      "noise 0 bytes; no response times\n"
      "frame-tool: 0x2001: 15 polls, 17 replies: ok 1, bad 2, incomplete 3, timeout 4, still waiting 5, "
      "unsolicited 6; noise 7 bytes; response ms min 11.5, median 14.7, max 18.3\n"
      "frame-tool: 0x2002: 1 poll, 1 reply: ok 0, bad 0, incomplete 0, timeout 0, unsolicited 0; noise 1 "
      "byte; no response times\n"
      "frame-tool: 2 polls answered without a reading (status 1, no temperature, or the poll's own echo)\n");
  t.answered_without_reading = 0;
  t.frames = 1;
  t.other = 0;
  t.noise_runs = 1;
  t.noise_bytes = 1;
  t.by_address.clear();
  EXPECT_EQ(monitor::MonitorSummary("frame-tool", t, 0.004),
            "frame-tool: 1 frame (0 other), 1 noise run (1 byte) in 0.00 s\n");
}

// The bins' edges: 0.1 ms wide up to 1 s, 1 ms up to 10 s, 100 ms up to
// 400 s, each holding what lies above its lower edge up to and on its upper
// one, the last what lies beyond. A median between a minimum of 0 and a
// large maximum is its bin's middle.
TEST(ResponseTimes, TheBinsEdges) {
  const struct {
    std::int64_t us;
    double median_ms;
  } cases[] = {
      {0, 0.05},
      {99, 0.05},
      {100, 0.05},
      {101, 0.15},
      {999999, 999.95},
      {1000000, 999.95},
      {1000001, 1000.5},
      {1001000, 1000.5},
      {1001001, 1001.5},
      {9999999, 9999.5},
      {10000000, 9999.5},
      {10000001, 10050.0},
      {10100000, 10050.0},
      {10100001, 10150.0},
      {399999999, 399950.0},
      {400000000, 399950.0},
      {450000000, 399950.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    tools::ResponseTimes r;
    for (const std::int64_t v : {std::int64_t{0}, c.us, std::int64_t{500000000}}) r.Add(v);
    EXPECT_DOUBLE_EQ(r.Median(), c.median_ms);
    EXPECT_DOUBLE_EQ(r.min(), 0.0);
    EXPECT_DOUBLE_EQ(r.max(), 500000.0);
    EXPECT_EQ(r.sum_us(), c.us + 500000000);
  }
  // Counted up to each tier's edge to the microsecond, the edge itself in.
  // (edge, the edge of the bin below it)
  for (const auto& [edge, below] : {std::pair<std::int64_t, std::int64_t>{1000000, 999900},
                                    std::pair<std::int64_t, std::int64_t>{10000000, 9999000}}) {
    SCOPED_TRACE(edge);
    tools::ResponseTimes r;
    r.Add(edge - 1);
    r.Add(edge);
    r.Add(edge + 1);
    EXPECT_EQ(r.CountAtMost(edge), 2);
    EXPECT_EQ(r.CountAtMost(below), 0);
    EXPECT_EQ(r.CountAtMost(edge + 100000), 3);
  }
  tools::ResponseTimes top;
  top.Add(399999999);
  top.Add(400000000);
  EXPECT_EQ(top.CountAtMost(399900000), 0);
  EXPECT_EQ(top.CountAtMost(400000000), 2) << "the last bin holds what lies beyond it";
  tools::ResponseTimes empty;
  EXPECT_EQ(empty.CountAtMost(1000), 0);
  EXPECT_EQ(empty.Median(), 0.0);
  EXPECT_EQ(tools::ResponseTimes::Bins(), 10000u + 9000u + 3900u);
  // Above the last tier: every value; at or below 0: none.
  tools::ResponseTimes r;
  r.Add(0);
  r.Add(5);
  EXPECT_EQ(r.CountAtMost(0), 0);
  EXPECT_EQ(r.CountAtMost(400000001), 2);
  EXPECT_DOUBLE_EQ(r.Median(), 0.005) << "both in the first bin, its middle clamped to the max";
}

// A pcapng file read back field by field: the section header, one
// interface per channel in the order first seen (USER0, snap length 4096,
// named by the channel), and each packet's interface, time in microseconds
// in two 32-bit halves, lengths, bytes padded to 4, and on a tap its
// direction as the unit sees it (epb_flags: 2 outbound, 1 inbound).
TEST(MonitorPcap, EveryFieldAsWritten) {
  const std::string path = ::testing::TempDir() + "t0225-pcap-" + std::to_string(::getpid()) + ".pcapng";
  const std::int64_t t0 = kStartUnixUs;
  const std::string big(5000, 'x');
  {
    monitor::PcapWriter w;
    ASSERT_EQ(w.Open(path), "");
    w.Add(t0, Channel::kTx, kPoll);
    w.Add(t0 + 30001, Channel::kRx, kReply);
    w.Add(t0 + 40000, Channel::kBus, "abc");
    w.Add(t0 + 50000, Channel::kTx, big);
    ASSERT_EQ(w.Close(), "");
  }
  std::string f;
  {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, in)) > 0;) f.append(b, n);
    std::fclose(in);
    ::unlink(path.c_str());
  }
  auto u32 = [&f](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(f.at(at + static_cast<std::size_t>(i)));
    return v;
  };
  auto u16 = [&f](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(f.at(at)) |
                                      (static_cast<unsigned char>(f.at(at + 1)) << 8));
  };
  // Section header: type, length 28, byte-order magic, version 1.0, length unknown.
  ASSERT_GE(f.size(), 28u);
  EXPECT_EQ(u32(0), 0x0A0D0D0Au);
  EXPECT_EQ(u32(4), 28u);
  EXPECT_EQ(u32(8), 0x1A2B3C4Du);
  EXPECT_EQ(u16(12), 1u);
  EXPECT_EQ(u16(14), 0u);
  EXPECT_EQ(u32(16), 0xFFFFFFFFu);
  EXPECT_EQ(u32(20), 0xFFFFFFFFu);
  EXPECT_EQ(u32(24), 28u);
  struct Block {
    std::uint32_t type;
    std::size_t body;  // offset of the body
    std::uint32_t length;
  };
  std::vector<Block> blocks;
  for (std::size_t at = 28; at < f.size();) {
    const std::uint32_t len = u32(at + 4);
    ASSERT_EQ(len % 4, 0u) << at;
    ASSERT_LE(at + len, f.size());
    EXPECT_EQ(u32(at + len - 4), len) << "the length at both ends";
    blocks.push_back(Block{u32(at), at + 8, len});
    at += len;
  }
  // idb tx, epb, idb rx, epb, idb bus, epb, epb.
  std::vector<std::uint32_t> types;
  for (const Block& b : blocks) types.push_back(b.type);
  ASSERT_EQ(types, (std::vector<std::uint32_t>{1, 6, 1, 6, 1, 6, 6}));
  const char* names[] = {"tx", "rx", "bus"};
  const char* descriptions[] = {"what the unit sends", "what reaches the unit",
                                "the shared line, both directions"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Block& b = blocks[2 * i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(u16(b.body), 147u) << "LINKTYPE_USER0";
    EXPECT_EQ(u16(b.body + 2), 0u);
    EXPECT_EQ(u32(b.body + 4), 4096u) << "snap length";
    std::size_t at = b.body + 8;
    EXPECT_EQ(u16(at), 2u) << "if_name";
    EXPECT_EQ(f.substr(at + 4, u16(at + 2)), names[i]);
    at += 4 + (u16(at + 2) + 3) / 4 * 4;
    EXPECT_EQ(u16(at), 3u) << "if_description";
    EXPECT_EQ(f.substr(at + 4, u16(at + 2)), descriptions[i]);
    at += 4 + (u16(at + 2) + 3) / 4 * 4;
    EXPECT_EQ(u32(at), 0u) << "opt_endofopt";
    EXPECT_EQ(at + 4 + 4, b.body - 8 + b.length);
  }
  const struct {
    std::uint32_t interface;
    std::int64_t unix_us;
    std::string bytes;
    std::uint32_t flags;  // 0: none given
  } packets[] = {
      {0, t0, kPoll, 2}, {1, t0 + 30001, kReply, 1}, {2, t0 + 40000, "abc", 0}, {0, t0 + 50000, big, 2}};
  const std::size_t epbs[] = {1, 3, 5, 6};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const Block& b = blocks[epbs[i]];
    const auto& p = packets[i];
    EXPECT_EQ(u32(b.body), p.interface);
    const auto ts = static_cast<std::uint64_t>(p.unix_us);
    EXPECT_EQ(u32(b.body + 4), static_cast<std::uint32_t>(ts >> 32));
    EXPECT_EQ(u32(b.body + 8), static_cast<std::uint32_t>(ts & 0xFFFFFFFFu));
    const std::uint32_t captured = u32(b.body + 12);
    EXPECT_EQ(captured, std::min<std::size_t>(p.bytes.size(), 4096));
    EXPECT_EQ(u32(b.body + 16), p.bytes.size()) << "the original length";
    EXPECT_EQ(f.substr(b.body + 20, captured), p.bytes.substr(0, captured));
    std::size_t at = b.body + 20 + (captured + 3) / 4 * 4;
    for (std::size_t pad = b.body + 20 + captured; pad < at; ++pad) EXPECT_EQ(f[pad], '\0');
    if (p.flags != 0) {
      EXPECT_EQ(u16(at), 2u) << "epb_flags";
      EXPECT_EQ(u16(at + 2), 4u);
      EXPECT_EQ(u32(at + 4), p.flags);
      EXPECT_EQ(u32(at + 8), 0u);
      at += 12;
    }
    EXPECT_EQ(at + 4, b.body - 8 + b.length) << "nothing else in the block";
  }
}

// A run of noise shown up to 32 bytes, the rest as "..."; its time is its
// first byte's, t_end its last's.
TEST(MonitorOutput, NoiseShownUpTo32Bytes) {
  for (const std::size_t n : {std::size_t{32}, std::size_t{33}}) {
    SCOPED_TRACE(n);
    Event e;
    e.kind = Event::kNoise;
    e.first_us = 1000 * kMs;
    e.last_us = 1250 * kMs + 1;
    e.gap_ms = 12.5;
    e.bytes = std::string(n, 'z');
    e.status = e.temperature = std::nan("");
    const std::string shown = std::string(32, 'z') + (n > 32 ? "..." : "");
    EXPECT_EQ(
        Printed({e}, tools::OutputFormat::kJsonl, false),
        R"({"time":"2026-12-21T03:30:00.476Z","t":1.000000,"t_end":1.250001,"gap_ms":12.500,"channel":"bus","kind":"noise","address":null,"bytes":)" +
            std::to_string(n) + R"(,"frame":")" + shown +
            R"(","ver":null,"adr":null,"cid1":null,"cid2":null,"length":null,"info":null,"chksum":null,"verdict":null,"response_ms":null,"result":null,"status":null,"temperature":null})"
            "\n");
    const std::string table = Printed({e}, tools::OutputFormat::kTable, false);
    EXPECT_EQ(table.substr(table.find('\n') + 1),
              "03:30:00.476     1.000     12.5 noise    -              - -                     -      -  " +
                  std::to_string(n) + " bytes: " + shown + "\n");
  }
}

}  // namespace
