// SPDX-License-Identifier: MIT
#include "tools/common/splitter.h"

#include "codec/frame.h"

namespace tools {
namespace {

// recv_buf's capacity: no frame the driver can be given is longer.
constexpr std::size_t kMaxFrameBytes = 4096;
constexpr unsigned char kLf = 0x0A;

}  // namespace

// Relies on fed_ still being the index of the byte in hand; Feed raises it only after handling
// that byte.
void Splitter::Start(Piece::Kind kind, std::int64_t us) {
  current_ = Piece{};
  current_.kind = kind;
  current_.first_us = us;
  current_.last_us = us;
  current_.offset = fed_;
  active_ = true;
  held_ = false;
}

// Harmless with nothing pending, so callers need not check first. current_ keeps its old contents
// until Start replaces it.
void Splitter::Emit(std::vector<Piece>* out) {
  if (active_) out->push_back(current_);
  active_ = false;
  held_ = false;
}

void Splitter::Feed(std::int64_t us, const unsigned char* data, std::size_t n, std::vector<Piece>* out) {
  for (std::size_t i = 0; i < n; ++i, ++fed_) {
    const unsigned char c = data[i];
    // The frame already has its CR. A LF joins it and is used up; any other byte completes it and
    // is then handled below as the first byte of a new piece.
    if (held_) {
      if (c == kLf) {
        current_.bytes += static_cast<char>(c);
        current_.last_us = us;
        Emit(out);
        continue;
      }
      Emit(out);
    }
    if (c == codec::kSoi) {
      if (active_ && current_.kind == Piece::kFrame) current_.cut = true;
      Emit(out);
      Start(Piece::kFrame, us);
    } else if (!active_) {
      Start(Piece::kNoise, us);
    }
    current_.bytes += static_cast<char>(c);
    current_.last_us = us;
    if (current_.kind != Piece::kFrame) continue;
    if (c == codec::kEoi) {
      held_ = true;
      // Without a hold, a LF after the CR finds nothing active and starts a run of noise.
      if (hold_us_ == 0) Emit(out);
    } else if (c == kLf) {
      current_.cut = true;
      current_.lf_end = true;
      Emit(out);
    } else if (current_.bytes.size() >= kMaxFrameBytes) {
      current_.cut = true;
      Emit(out);
    }
  }
}

void Splitter::Expire(std::int64_t now, std::vector<Piece>* out) {
  if (held_ && now >= Deadline()) Emit(out);
}

// A held frame has its CR, so only an unheld one is cut.
void Splitter::Finish(std::vector<Piece>* out) {
  if (active_ && current_.kind == Piece::kFrame && !held_) current_.cut = true;
  Emit(out);
}

}  // namespace tools
