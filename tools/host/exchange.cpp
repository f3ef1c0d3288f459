// SPDX-License-Identifier: MIT
#include "tools/host/exchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/frame.h"

namespace host {
namespace {

using namespace driver;

// Rule 3: analyse is one DataAnalyse_0225 call on the records that hold io.
// Returns its last answer; REPLY_INCOMPLETE when the rejected bytes left
// nothing to wait for, and also for a full recv_buf in which no frame can
// end (it is started afresh as well). *refused counts the refusals.
template <typename Analyse>
int JudgeReceived(const Analyse& analyse, IoRecord* io, long* refused) {
  unsigned char* recv_buf = At(io, port::recv_buf);
  for (;;) {
    // Judged with a trailing byte after its CR, a frame loses that byte from
    // recv_len even when it is then rejected (another address): the byte may
    // be the next frame's start character, so the restart looks at all that
    // was received.
    const std::uint32_t len = Get(io, port::recv_len);
    const int code = analyse();
    // Full without a whole frame: no frame can end in it.
    const bool stuck = code == REPLY_INCOMPLETE && len == port::recv_buf.size;
    if (code != REPLY_BAD && !stuck) return code;
    if (code == REPLY_BAD) ++*refused;
    // Afresh from the next start character, if one came after the first.
    const unsigned char* next =
        len > 1 ? static_cast<const unsigned char*>(std::memchr(recv_buf + 1, codec::kSoi, len - 1))
                : nullptr;
    const std::uint32_t keep = next != nullptr ? static_cast<std::uint32_t>(recv_buf + len - next) : 0;
    if (keep > 0) std::memmove(recv_buf, next, keep);
    std::memset(recv_buf + keep, 0, len - keep);
    Set(io, port::recv_len, keep);
    if (keep == 0) return REPLY_INCOMPLETE;
  }
}

}  // namespace

const char* ResultName(int code) {
  const char* name = ReplyResultName(code);
  return name != nullptr ? name : "unknown";
}

int PollResult(bool accepted, bool rejected, int last_answer) {
  if (accepted) return REPLY_OK;
  if (rejected) return REPLY_BAD;
  return last_answer;
}

Exchange::Exchange(const Driver& d, Records* r)
    : driver_(d), records_(r), stored_status_(Get(r->dev(), device::value, SENSOR_STATUS)) {
  // The status is a reading's alone: NaN until this poll's reply stores
  // one, so that a reply without a status is told from one that repeats it.
  Set(r->dev(), device::value, SENSOR_STATUS, std::nan(""));
  driver_.CmdSend(kRequestPoll, r->dev(), r->io());
}

const unsigned char* Exchange::request() const { return At(records_->io(), port::send_buf); }
std::size_t Exchange::request_size() const { return Get(records_->io(), port::send_len); }

int Exchange::Judge() {
  if (done()) return last_;
  last_ =
      JudgeReceived([this] { return driver_.Analyse(records_->dev(), records_->io(), records_->settings()); },
                    records_->io(), &refused_);
  return last_;
}

int Exchange::Feed(const unsigned char* data, std::size_t n) {
  IoRecord* io = records_->io();
  unsigned char* recv_buf = At(io, port::recv_buf);
  while (n > 0 && !done()) {
    const std::uint32_t len = Get(io, port::recv_len);
    const std::size_t take = std::min<std::size_t>(n, port::recv_buf.size - len);
    std::memcpy(recv_buf + len, data, take);
    Set(io, port::recv_len, static_cast<std::uint32_t>(len + take));
    data += take;
    n -= take;
    // Bytes after an accepted frame answer nothing of ours.
    if (Judge() != REPLY_INCOMPLETE) break;
  }
  return last_;
}

int Exchange::Tick() {
  if (done()) return last_;
  ++ticks_;
  DeviceRecord* dev = records_->dev();
  const std::uint8_t waits = Get(dev, device::wait_count);
  if (waits < kMaxWaitCount) Set(dev, device::wait_count, static_cast<std::uint8_t>(waits + 1));
  return Judge();
}

int Exchange::TicksPassed(std::int64_t ticks) {
  while (ticks_ < ticks && !done()) Tick();
  return last_;
}

std::int64_t Exchange::ticks_to_timeout() const {
  const std::uint8_t waits = Get(records_->dev(), device::wait_count);
  return waits >= kTimeoutWaits ? 0 : kTimeoutWaits - waits;
}

Outcome Exchange::End() {
  Outcome o;
  o.last = last_;
  o.rejected = rejected();
  o.result = PollResult(accepted(), rejected(), last_);
  DeviceRecord* dev = records_->dev();
  o.status_read = accepted() && !std::isnan(Get(dev, device::value, SENSOR_STATUS));
  if (!o.status_read) Set(dev, device::value, SENSOR_STATUS, stored_status_);
  // The driver reads the temperature from a reading whose INFO reaches
  // past it, with any status but 1; recv_len is the accepted frame's.
  o.temperature_read = o.status_read && records_->status() != kStatusNoReading &&
                       Get(records_->io(), port::recv_len) >= kReadingChars;
  o.status = records_->status();
  o.temperature = records_->temperature();
  for (int i = 0; i < 3; ++i) o.alarm[i] = records_->alarm(i);
  return o;
}

}  // namespace host
