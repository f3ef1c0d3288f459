// SPDX-License-Identifier: MIT
// One poll of one device, as the acquisition host runs it, from
// CMDSend_0225 to the poll's result:
//   1. CMDSend_0225 with request kind 0 leaves the poll in send_buf.
//   2. Received bytes are appended to recv_buf and DataAnalyse_0225 is
//      called after each arrival (Feed). While it answers REPLY_INCOMPLETE
//      the host waits; every wait tick that passes raises wait_count by one,
//      up to 0xFF, and asks again (Tick): the driver's timeout rule,
//      driver/host_interface.h.
//   3. A rejected frame does not end the wait: on a shared bus another
//      device's frame may come first, and the right reply may follow it,
//      even in the same read. So recv_buf starts afresh from the next start
//      character after its first byte (everything, when there is none) and
//      is judged again, until the driver answers anything but REPLY_BAD.
//   4. The poll's result: ok when a frame was accepted; bad when something
//      was refused and none accepted (a window that saw only rejected
//      frames: what the device sent was there, and refused); else the
//      driver's last answer, a timeout or, where the wait was cut short,
//      incomplete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/host/driver.h"
#include "tools/host/records.h"

namespace host {

// The driver's answers by name; "unknown" for any other code.
const char* ResultName(int code);

// The poll's result from the driver's answers (rule 4 above).
int PollResult(bool accepted, bool rejected, int last_answer);

// What a poll left in its records.
struct Outcome {
  int result = driver::REPLY_INCOMPLETE;  // the poll's result
  int last = driver::REPLY_INCOMPLETE;    // the driver's last answer
  bool rejected = false;                  // a frame or noise was refused
  bool status_read = false;               // the accepted frame stored a status: a reading reply
  bool temperature_read = false;          // ... and a temperature: status other than 1, INFO long enough
  double status = 0;                      // as stored after the poll; NaN: none yet
  double temperature = 0;                 // as stored; NaN: none yet
  double alarm[3] = {0, 0, 0};            // UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM; -1.0 not yet evaluated
};

class Exchange {
 public:
  // Opens the poll: CMDSend_0225 with request kind 0 on r.
  Exchange(const Driver& d, Records* r);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The poll as CMDSend_0225 laid it out: send_buf, send_len bytes.
  const unsigned char* request() const;
  std::size_t request_size() const;

  // Bytes that reached the host, into recv_buf and judged (rule 3), as
  // often as recv_buf fills up; bytes after an accepted frame are left
  // unread. The driver's answer.
  int Feed(const unsigned char* data, std::size_t n);
  // One wait tick passed: wait_count raised and the driver asked again.
  int Tick();
  // For a host that counts ticks by time: ticks since the poll, each not
  // counted yet passed as Tick does, until the poll is done.
  int TicksPassed(std::int64_t ticks);
  // The driver asked again, nothing new.
  int Judge();

  // The driver has answered for this poll: ok or timeout.
  bool done() const { return last_ == driver::REPLY_OK || last_ == driver::REPLY_TIMEOUT; }
  int last() const { return last_; }
  bool rejected() const { return refused_ > 0; }
  // How often the driver refused what it was given: a frame, or noise.
  long refused() const { return refused_; }
  bool accepted() const { return last_ == driver::REPLY_OK; }
  // Wait ticks passed, and those still to pass before the driver declares
  // the timeout when nothing more arrives.
  std::int64_t ticks() const { return ticks_; }
  std::int64_t ticks_to_timeout() const;

  // Ends the poll: its result and what the records hold. The stored status
  // is the records' again where the poll read none.
  Outcome End();

 private:
  const Driver& driver_;
  Records* records_;
  double stored_status_;
  int last_ = driver::REPLY_INCOMPLETE;
  long refused_ = 0;
  std::int64_t ticks_ = 0;
};

}  // namespace host
