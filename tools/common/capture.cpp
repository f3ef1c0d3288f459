// SPDX-License-Identifier: MIT
#include "tools/common/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <fstream>

#include "tools/common/fields.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/common/wait.h"

namespace tools {
namespace {

// Stores timed serial chunks as lines of text and reads them back. Small helpers convert times
// between text and whole microseconds. A CaptureReader has to be opened first: Open consumes the
// header and keeps the first chunk's line in pending_, and Next starts from that line before it
// reads on from the stream. ReadCapture drives the same two calls to fill a Capture. On the
// writing side Open, Add and End share file_ and error_, and once an error is noted Add and End
// write no more lines.
constexpr std::int64_t kMicro = 1000000;

bool ChannelOf(const std::string& name, Channel* out) {
  for (Channel c : {Channel::kBus, Channel::kTx, Channel::kRx}) {
    if (name == ChannelName(c)) {
      *out = c;
      return true;
    }
  }
  return false;
}

// "12.345678": seconds with exactly six decimals, as written.
bool Seconds(const std::string& text, std::int64_t* us) {
  const std::size_t dot = text.find('.');
  // The fraction is read as a plain count of microseconds, so "12.5" has to be refused: it would
  // come out as 5, not 500000.
  if (dot == std::string::npos || dot == 0 || text.size() - dot - 1 != 6) return false;
  long long whole = 0, frac = 0;
  // The bound of 2^40 seconds keeps whole * kMicro near 1.1e18, inside 64 bits. The test for '-'
  // keeps out a fraction such as "-00000", which also fills six places.
  if (!ParseDecimal(text.substr(0, dot), 0, 1LL << 40, &whole) ||
      !ParseDecimal(text.substr(dot + 1), 0, 999999, &frac) || text[dot + 1] == '-') {
    return false;
  }
  *us = whole * kMicro + frac;
  return true;
}

// "2026-12-21T02:30:00.123456Z", as IsoTime writes it with six decimals.
bool UnixMicros(const std::string& text, std::int64_t* out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char frac[7] = {};
  char z = 0;
  // A fraction of fewer than six digits fails the strlen test; with a seventh digit, z holds that
  // digit instead of Z.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6[0-9]%c", &y, &mo, &d, &h, &mi, &s, frac, &z) !=
          8 ||
      z != 'Z' || std::strlen(frac) != 6) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm takes the fields as UTC, where mktime would apply the local zone. Its failure value is
  // also the second before 1970, so that second is refused too.
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  *out = static_cast<std::int64_t>(t) * kMicro + std::atoll(frac);
  return true;
}

// "200" or "166.666": milliseconds with at most three decimals, 1 to
// kLongestWaitTick.
bool WaitTickMicros(const std::string& text, std::chrono::microseconds* out) {
  const std::size_t dot = text.find('.');
  const std::string digits = dot == std::string::npos ? "000" : (text.substr(dot + 1) + "00").substr(0, 3);
  long long ms = 0, frac = 0;
  if (text.empty() || text[0] == '-' || !ParseDecimal(text.substr(0, dot), 0, kLongestWaitTick.count(), &ms))
    return false;
  if (dot != std::string::npos &&
      (text.size() - dot - 1 < 1 || text.size() - dot - 1 > 3 || text[dot + 1] == '-')) {
    return false;
  }
  if (!ParseDecimal(digits, 0, 999, &frac)) return false;
  const long long us = ms * 1000 + frac;
  if (us < 1000 || us > std::chrono::microseconds(kLongestWaitTick).count()) return false;
  *out = std::chrono::microseconds(us);
  return true;
}

// Six decimals are required, because UnixMicros refuses a start time with fewer or more.
std::string StartText(std::int64_t unix_us) {
  return IsoTime(WallClock::time_point(
                     std::chrono::duration_cast<WallClock::duration>(std::chrono::microseconds(unix_us))),
                 6);
}

}  // namespace

const char* ChannelName(Channel c) {
  switch (c) {
    case Channel::kTx: return "tx";
    case Channel::kRx: return "rx";
    case Channel::kBus: break;
  }
  return "bus";
}

// Reads the two clocks one after the other to pair time 0 with a wall time. Now uses the steady
// clock alone, so setting the wall clock during a run doesn't shift its times.
RunClock::RunClock() : start_(std::chrono::steady_clock::now()) {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  start_unix_us_ = std::chrono::duration_cast<std::chrono::microseconds>(wall).count();
}

std::int64_t RunClock::Now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

bool CaptureReader::Fail(const std::string& why, std::string* err) {
  *err = path_ + ":" + std::to_string(number_) + ": " + why;
  return false;
}

bool CaptureReader::Open(const std::string& path, std::string* err) {
  path_ = path;
  in_.open(path);
  if (!in_) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  bool started = false;
  while (std::getline(in_, pending_)) {
    ++number_;
    if (number_ == 1) {
      if (pending_ != kCaptureMagic) {
        return Fail("not a capture: the first line is not '" + std::string(kCaptureMagic) + "'", err);
      }
      continue;
    }
    if (pending_.rfind("# start ", 0) == 0) {
      if (!UnixMicros(pending_.substr(8), &start_unix_us_)) {
        return Fail("a start time not as 2026-12-21T02:30:00.123456Z", err);
      }
      started = true;
      continue;
    }
    if (pending_.rfind("# wait-tick ", 0) == 0) {
      if (!WaitTickMicros(pending_.substr(12), &wait_tick_)) {
        return Fail("a wait tick not 1 to " + std::to_string(kLongestWaitTick.count()) +
                        " ms, with at most three decimals",
                    err);
      }
      continue;
    }
    if (pending_.rfind("# driver ", 0) == 0) {
      driver_ = pending_.substr(9);
      continue;
    }
    if (pending_.empty() || pending_[0] == '#') continue;
    // The first chunk: the header is complete.
    has_pending_ = true;
    break;
  }
  if (number_ == 0) return Fail("empty: not a capture", err);
  if (!started) return Fail("no '# start' line before the first chunk", err);
  return true;
}

bool CaptureReader::Next(CaptureChunk* c, std::string* err) {
  // Callers tell the end from a fault by *err alone, so a message from an earlier call must not
  // remain.
  err->clear();
  for (;;) {
    std::string line;
    if (has_pending_) {
      line = std::move(pending_);
      has_pending_ = false;
    } else if (std::getline(in_, line)) {
      ++number_;
    } else {
      return false;
    }
    if (line.rfind("# start ", 0) == 0 || line.rfind("# wait-tick ", 0) == 0) {
      return Fail("a header line after the first chunk", err);
    }
    if (line.empty() || line[0] == '#') continue;
    // Comments and blank lines may still follow the end line; a chunk or a second end line may
    // not.
    if (end_us_ >= 0) return Fail("a chunk after the end line", err);
    const std::size_t sp = line.find(' ');
    std::int64_t us = 0;
    if (!Seconds(line.substr(0, sp), &us)) return Fail("a time not as seconds with six decimals", err);
    // Equal times pass, so chunks can share a microsecond. The end line goes through this test
    // too.
    if (us < last_us_) return Fail("a time earlier than the line before", err);
    last_us_ = us;
    if (sp == std::string::npos) return Fail("no channel", err);
    const std::size_t sp2 = line.find(' ', sp + 1);
    const std::string channel =
        line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    // "2.000000 end" sets end_us_ to 2000000, and the loop reads on to catch a chunk after it.
    if (channel == "end" && sp2 == std::string::npos) {
      end_us_ = us;
      continue;
    }
    c->us = us;
    if (!ChannelOf(channel, &c->channel))
      return Fail("channel '" + channel + "' is not bus, tx, rx or end", err);
    if (sp2 == std::string::npos) return Fail("no bytes", err);
    std::string why;
    c->bytes.clear();
    if (!Unescape(line.substr(sp2 + 1), &c->bytes, &why)) return Fail(why, err);
    if (c->bytes.empty()) return Fail("no bytes", err);
    return true;
  }
}

bool ReadCapture(const std::string& path, Capture* out, std::string* err) {
  *out = Capture{};
  CaptureReader r;
  if (!r.Open(path, err)) return false;
  out->start_unix_us = r.start_unix_us();
  out->wait_tick = r.wait_tick();
  out->driver = r.driver();
  // Next sets us and channel and clears bytes before it returns true, so one chunk can be reused
  // after being moved from.
  CaptureChunk c;
  while (r.Next(&c, err)) out->chunks.push_back(std::move(c));
  // Chunks read before a fault stay in *out; only a true result means a whole capture.
  if (!err->empty()) return false;
  out->end_us = r.end_us();
  return true;
}

CaptureWriter::~CaptureWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string CaptureWriter::Open(const std::string& path, std::int64_t start_unix_us,
                                std::chrono::microseconds wait_tick, const std::string& comment,
                                const std::string& driver) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) return path + ": " + std::strerror(errno);
  const std::string tick = MillisText(static_cast<long long>(wait_tick.count()));
  std::fprintf(file_, "%s\n# start %s\n# wait-tick %s\n# %s\n", kCaptureMagic,
               StartText(start_unix_us).c_str(), tick.c_str(), comment.c_str());
  if (!driver.empty()) std::fprintf(file_, "# driver %s\n", driver.c_str());
  Check(std::fflush(file_) == 0 && std::ferror(file_) == 0);
  return error_;
}

void RemoveIfRegular(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

void CaptureWriter::Discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  RemoveIfRegular(path_);
}

bool CaptureWriter::Check(bool ok) {
  // Keeps the first error. EIO stands in when errno is 0, which would read as success.
  if (!ok && error_.empty()) error_ = path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return error_.empty();
}

void CaptureWriter::Add(std::int64_t us, Channel channel, const unsigned char* data, std::size_t n) {
  // An empty chunk is dropped because Next refuses a line with no bytes.
  if (file_ == nullptr || n == 0 || !error_.empty()) return;
  const int written = std::fprintf(file_, "%" PRId64 ".%06" PRId64 " %s %s\n", us / kMicro, us % kMicro,
                                   ChannelName(channel), Escape(data, n).c_str());
  // Each line flushed as written: a run cut short keeps what it saw.
  Check(written >= 0 && std::fflush(file_) == 0);
}

std::string CaptureWriter::End(std::int64_t us) {
  if (file_ == nullptr) return error_;
  if (error_.empty()) {
    const int written = std::fprintf(file_, "%" PRId64 ".%06" PRId64 " end\n", us / kMicro, us % kMicro);
    Check(written >= 0 && std::fflush(file_) == 0);
  }
  // Closes the file even after an earlier error, and fclose can itself report a failed write.
  Check(std::fclose(file_) == 0);
  file_ = nullptr;
  return error_;
}

}  // namespace tools
