#include "tools/common/receive.h"

#include <algorithm>
#include <cstring>

#include "codec/frame.h"

namespace tools {
namespace {

using namespace driver;

// DataAnalyse_0225's answers.
constexpr int kReplyOk = 1;
constexpr int kReplyBad = 2;
constexpr int kReplyIncomplete = 3;
constexpr int kReplyTimeout = 4;

}  // namespace

const char* ReplyResultName(int code) {
  switch (code) {
    case kReplyOk: return "ok";
    case kReplyBad: return "bad";
    case kReplyIncomplete: return "incomplete";
    case kReplyTimeout: return "timeout";
    default: return nullptr;
  }
}

int JudgeReceived(const std::function<int()>& analyse, IoRecord* io, bool* rejected) {
  unsigned char* recv_buf = At(io, port::recv_buf);
  for (;;) {
    // Judged with a trailing byte after its CR, a frame loses that byte from
    // recv_len even when it is then rejected (another address): the byte may
    // be the next frame's start character, so the restart looks at all that
    // was received.
    const std::uint32_t len = Get(io, port::recv_len);
    const int code = analyse();
    // Full without a whole frame: no frame can end in it.
    const bool stuck = code == kReplyIncomplete && len == port::recv_buf.size;
    if (code != kReplyBad && !stuck) return code;
    if (code == kReplyBad) *rejected = true;
    // Afresh from the next start character, if one came after the first.
    const unsigned char* next =
        len > 1 ? static_cast<const unsigned char*>(std::memchr(recv_buf + 1, codec::kSoi, len - 1)) : nullptr;
    const std::uint32_t keep = next != nullptr ? static_cast<std::uint32_t>(recv_buf + len - next) : 0;
    if (keep > 0) std::memmove(recv_buf, next, keep);
    std::memset(recv_buf + keep, 0, len - keep);
    Set(io, port::recv_len, keep);
    if (keep == 0) return kReplyIncomplete;
  }
}

int FeedReceived(const std::function<int()>& analyse, IoRecord* io, const unsigned char* data, std::size_t n,
                 bool* rejected) {
  unsigned char* recv_buf = At(io, port::recv_buf);
  int code = kReplyIncomplete;
  while (n > 0) {
    const std::uint32_t len = Get(io, port::recv_len);
    const std::size_t take = std::min<std::size_t>(n, port::recv_buf.size - len);
    std::memcpy(recv_buf + len, data, take);
    Set(io, port::recv_len, static_cast<std::uint32_t>(len + take));
    data += take;
    n -= take;
    code = JudgeReceived(analyse, io, rejected);
    // Bytes after an accepted frame answer nothing of ours.
    if (code != kReplyIncomplete) break;
  }
  return code;
}

}  // namespace tools
