// SPDX-License-Identifier: MIT
// What a watched line, or a host's polls, look like to Prometheus: the
// figures of one moment, and their text in the Prometheus text exposition
// format (version 0.0.4), every name with the prefix t0225_, base units
// (seconds, degrees Celsius, bytes), counters ending in _total, and labels
// for what a series is of (an address word, a result, an alarm point, a
// port), never names made of them.
//
// Every map here is bounded: addresses by kMaxAddresses, the address words
// of other devices' frames by kMaxForeignAddresses (the rest counted
// together under address="other"), so that a line of garbage cannot grow
// the number of series without end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/host_interface.h"
#include "tools/common/response_times.h"

namespace metrics {

// The response time histogram's upper bounds: from a few milliseconds (a
// sensor on a short line answers in about 10 ms) to past the driver's
// timeout (tools::kDefaultWait, or longer ticks). Each is an edge of the
// fixed bins of tools/common/response_times.h, so the buckets are read from
// them exactly.
inline constexpr std::int64_t kBucketUs[] = {2000,   5000,    10000,   20000,   50000,   100000,   200000,
                                             500000, 1000000, 1200000, 2000000, 5000000, 10000000, 30000000};
inline constexpr std::size_t kBuckets = sizeof kBucketUs / sizeof kBucketUs[0];

inline constexpr std::size_t kMaxAddresses = 256;
inline constexpr std::size_t kMaxForeignAddresses = 32;

// The results a reply, or a poll's wait, ends with: the driver's four by
// their codes, 1 to 4, with the names a host prints them with, and the
// monitor's own for a frame nobody asked for.
inline constexpr const char* kResults[5] = {driver::ReplyResultName(driver::REPLY_OK),
                                            driver::ReplyResultName(driver::REPLY_BAD),
                                            driver::ReplyResultName(driver::REPLY_INCOMPLETE),
                                            driver::ReplyResultName(driver::REPLY_TIMEOUT), "unsolicited"};
static_assert(driver::REPLY_OK == 1 && driver::REPLY_BAD == 2 && driver::REPLY_INCOMPLETE == 3 &&
                  driver::REPLY_TIMEOUT == 4,
              "kResults[code - 1]");

// Why a poll stored no temperature, as the tools' summaries tell it: its
// wait ended without an accepted reply (timeout, rejected: bad, incomplete),
// the reply was accepted without one (status 1, a reply without the
// temperature, the poll's own echo taken for the reply), or the wait was cut
// short (a stop, the lost line; the monitor: still waiting when watching
// stopped).
enum NoReading {
  kNoReadingTimeout,
  kNoReadingRejected,
  kNoReadingIncomplete,
  kNoReadingStatusOne,
  kNoReadingNoTemperature,
  kNoReadingEcho,
  kNoReadingCutShort
};
inline constexpr const char* kNoReadingReasons[7] = {"timeout",        "rejected", "incomplete", "status_1",
                                                     "no_temperature", "echo",     "cut_short"};

struct Response {
  long count = 0;
  std::int64_t sum_us = 0;
  long at_most[kBuckets] = {};  // values at or below each bound (Prometheus's le)
};
// The histogram as the fixed bins (tools/common/response_times.h) hold it.
Response ResponseOf(const tools::ResponseTimes& t);

struct AddressSeries {
  long polls = 0;
  long results[5] = {0, 0, 0, 0, 0};  // by kResults
  long readings = 0;                  // polls whose accepted reply stored a temperature
  long no_reading[7] = {};            // the other polls, by kNoReadingReasons
  bool has_noise = false;             // noise in this address's waits: the monitor's alone
  long noise_bytes = 0;
  Response response;
  // The last reading stored: absent until there is one.
  bool has_temperature = false;
  double temperature = 0;
  bool has_status = false;
  double status = 0;
  double reading_unix_s = -1;      // when the last temperature was stored; negative: none yet
  double alarm[3] = {-1, -1, -1};  // 1 in alarm, 0 normal, -1 not yet evaluated (absent)
};

// The address words of other devices' frames, counted by address word up
// to a cap, the rest together.
class ForeignAddresses {
 public:
  void Add(long address_word);
  const std::map<long, long>& counted() const { return counted_; }
  long rest() const { return rest_; }

 private:
  std::map<long, long> counted_;
  long rest_ = 0;
};

// One line's figures (the monitor's: one for a port, or for each of a tap's two).
struct LineSeries {
  std::string port;            // the label's value; empty: no port label (one port)
  long frames[3] = {0, 0, 0};  // by kind: poll, reply, other
  long noise_bytes = 0;
  long noise_runs = 0;
  ForeignAddresses foreign;
};
inline constexpr const char* kFrameKinds[3] = {"poll", "reply", "other"};

struct BuildInfo {
  std::string tool;  // "frame-tool monitor", "frame-tool replay", "host-sim"
  std::string version, commit, target;
  std::string driver_path, driver_ident, driver_sha256;
};
// This build's version, commit and target.
BuildInfo ThisBuild(const std::string& tool);

struct Series {
  BuildInfo build;
  std::map<long, AddressSeries> addresses;  // at most kMaxAddresses
  long addresses_not_shown = 0;             // polled addresses beyond the cap
  std::vector<LineSeries> lines;            // none for host-sim
  bool has_polls_waiting = false;
  long polls_waiting = 0;
  // Whether the tool tells the poll's own echo apart (host-sim, which sees
  // its own request come back); the monitor sees none.
  bool tells_echo = true;
};

// The text of the exposition format, ending in a line end.
std::string Render(const Series& s);

// A label value as the format writes it: backslash, double quote and line
// end escaped.
std::string LabelValue(const std::string& v);

}  // namespace metrics
