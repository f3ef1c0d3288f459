// SPDX-License-Identifier: MIT
// The monitor's figures in fixed space, however long it watches: counters
// per address word, and the response times in fixed bins
// (tools/common/response_times.h). Nothing is kept per poll.
#pragma once

#include <map>

#include "tools/common/response_times.h"

namespace monitor {

// The outcome of a poll's wait, each poll counted once.
enum class PollOutcome { kOk, kBad, kIncomplete, kTimeout };

struct AddressTotals {
  long polls = 0;
  long replies = 0;  // frames in this address's waits, and frames nobody asked for that carry it
  long outcomes[4] = {0, 0, 0, 0};  // by PollOutcome
  long unsolicited = 0;
  // The ok polls by what their accepted reply stored: a temperature, or none
  // (status 1, or a reply without the temperature).
  long readings = 0;
  long status_one = 0;
  long no_temperature = 0;
  long waiting = 0;      // polls still waiting when watching stopped
  long noise_bytes = 0;  // noise in this address's waits
  tools::ResponseTimes response;
  long Outcome(PollOutcome o) const { return outcomes[static_cast<int>(o)]; }
};

struct MonitorTotals {
  std::map<long, AddressTotals> by_address;  // at most one entry per address word
  long frames = 0;
  long other = 0;
  long noise_runs = 0;
  long noise_bytes = 0;               // all of it
  long polls_unanswered = 0;          // polls whose wait ended without an accepted reply, or had not ended
  long polls_on_rx = 0;               // the unit's polls on the channel of what reaches it: a tap swapped
  long answered_without_reading = 0;  // polls whose accepted reply had no reading (status 1, echo)
};

}  // namespace monitor
