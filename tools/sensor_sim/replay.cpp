// SPDX-License-Identifier: MIT
#include "tools/sensor_sim/replay.h"

#include <algorithm>

#include "tools/common/frame_view.h"
#include "tools/common/splitter.h"

namespace tools {

// Turns a capture into one scripted reply for each poll. Each channel is cut into frames to find
// the polls, these are put in order of their last byte's time, and the bytes between a poll and
// the next become its reply. A poll that got no bytes still yields an entry with empty parts,
// which keeps replies in step with polls.
std::vector<ScriptedReply> RepliesOf(const Capture& c) {
  // Each channel as one stream, every byte with its arrival time.
  struct Stream {
    std::string bytes;
    std::vector<std::int64_t> us;
  };
  Stream streams[3];
  struct Poll {
    std::int64_t first_us, last_us;
    Channel channel;
    std::size_t begin, end;  // byte indices in the channel's stream
    std::uint16_t address_word;
  };
  std::vector<Poll> polls;
  Splitter splitters[3] = {Splitter(0), Splitter(0), Splitter(0)};
  std::vector<Piece> pieces;
  auto take = [&](Channel ch) {
    for (const Piece& p : pieces) {
      const long a = p.kind == Piece::kFrame && ch != Channel::kRx ? PollAddress(p.bytes) : -1;
      if (a >= 0) {
        polls.push_back(Poll{p.first_us, p.last_us, ch, p.offset, p.offset + p.bytes.size(),
                             static_cast<std::uint16_t>(a)});
      }
    }
    pieces.clear();
  };
  for (const CaptureChunk& k : c.chunks) {
    const auto i = static_cast<std::size_t>(k.channel);
    streams[i].bytes += k.bytes;
    // Each byte takes its chunk's time, so bytes and us stay equally long and one index serves
    // both.
    streams[i].us.insert(streams[i].us.end(), k.bytes.size(), k.us);
    splitters[i].Feed(k.us, reinterpret_cast<const unsigned char*>(k.bytes.data()), k.bytes.size(), &pieces);
    take(k.channel);
  }
  for (Channel ch : {Channel::kBus, Channel::kTx, Channel::kRx}) {
    splitters[static_cast<std::size_t>(ch)].Finish(&pieces);
    take(ch);
  }
  std::stable_sort(polls.begin(), polls.end(),
                   [](const Poll& a, const Poll& b) { return a.last_us < b.last_us; });

  std::vector<ScriptedReply> replies;
  for (std::size_t k = 0; k < polls.size(); ++k) {
    const Poll& p = polls[k];
    const Poll* next = k + 1 < polls.size() ? &polls[k + 1] : nullptr;
    ScriptedReply r;
    r.address_word = p.address_word;
    // What reached the unit: the other wire of a tap, or the shared line
    // after the poll itself.
    const Channel from = p.channel == Channel::kBus ? Channel::kBus : Channel::kRx;
    const Stream& s = streams[static_cast<std::size_t>(from)];
    std::size_t i = from == Channel::kBus ? p.end : 0;
    for (; i < s.bytes.size(); ++i) {
      // On the shared line position, not time, marks the next poll, since one chunk can hold a
      // reply and the following poll under the same time.
      if (from == Channel::kBus && next != nullptr && next->channel == Channel::kBus && i >= next->begin)
        break;
      if (next != nullptr && s.us[i] >= next->first_us &&
          !(from == Channel::kBus && next->channel == Channel::kBus))
        break;
      // The receive wire is scanned from its start, so what came before this poll ended is passed
      // over.
      if (s.us[i] < p.last_us) continue;
      const std::int64_t after = s.us[i] - p.last_us;
      // Bytes of equal delay form one part: after a poll ending at 1000, bytes at 3000, 3000 and
      // 4500 give a part of two at 2000 and a part of one at 3500.
      if (r.parts.empty() || r.parts.back().after_us != after)
        r.parts.push_back(ScriptedReply::Part{after, {}});
      r.parts.back().bytes += s.bytes[i];
    }
    replies.push_back(std::move(r));
  }
  return replies;
}

}  // namespace tools
