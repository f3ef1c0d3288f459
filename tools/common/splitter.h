// SPDX-License-Identifier: MIT
// A byte stream taken apart into frames and the noise between them.
//
// A frame runs from the start character ~ to the end character CR; a LF
// right after the CR belongs to it, since the driver accepts a frame ending
// CR and one more byte. A ~ before the CR, or 4096 bytes without one (all
// that recv_buf holds), ends a frame cut short; so does a LF before the CR:
// no frame character is a LF, so a device that ends its frames with LF
// instead of CR has ended the frame there. Whatever lies outside frames is
// noise, up to the next ~.
//
// With a hold time, a frame ending in CR is held until the next byte shows
// whether a LF follows, at most for the hold time; the caller calls Expire
// when Deadline() has passed. Without one (0) it is complete at its CR, as
// on the unit's own transmit wire, where the driver's frames end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Piece {
  enum Kind { kFrame, kNoise };
  Kind kind = kNoise;
  std::string bytes;
  std::int64_t first_us = 0;  // arrival of the first byte
  std::int64_t last_us = 0;   // arrival of the last byte
  std::size_t offset = 0;     // index of the first byte in the stream
  bool cut = false;           // a frame without its end character
  bool lf_end = false;        // cut at a LF where its CR should be; the LF is its last byte
};

class Splitter {
 public:
  // hold_us: how long a frame ending in CR waits for a LF; 0: not at all.
  explicit Splitter(std::int64_t hold_us) : hold_us_(hold_us) {}

  // Bytes that arrived at us; pieces completed by them are appended to out.
  void Feed(std::int64_t us, const unsigned char* data, std::size_t n, std::vector<Piece>* out);

  // When a held frame is complete without more bytes; -1 when none is held.
  std::int64_t Deadline() const { return held_ ? current_.last_us + hold_us_ : -1; }

  // Completes a held frame once now has reached Deadline().
  void Expire(std::int64_t now, std::vector<Piece>* out);

  // Completes a held frame or a run of noise now: something came on
  // another channel, and it goes first in the order of events.
  void Release(std::vector<Piece>* out) {
    if (held_ || (active_ && current_.kind == Piece::kNoise)) Emit(out);
  }

  // Completes a held frame whose last byte came at or before us: a wait
  // ends then, and the frame is judged first. The hold is for the LF that
  // may follow, a matter of display; the driver has the CR already.
  void ReleaseHeld(std::int64_t us, std::vector<Piece>* out) {
    if (held_ && current_.last_us <= us) Emit(out);
  }

  // Completes a run of noise now, leaving a held frame held: a poll waits,
  // and the unit's host has these bytes in recv_buf already.
  void ReleaseNoise(std::vector<Piece>* out) {
    if (active_ && !held_ && current_.kind == Piece::kNoise) Emit(out);
  }

  // Completes whatever is pending: the stream has ended.
  void Finish(std::vector<Piece>* out);

 private:
  void Emit(std::vector<Piece>* out);
  void Start(Piece::Kind kind, std::int64_t us);

  std::int64_t hold_us_;
  Piece current_;
  bool active_ = false;  // current_ holds bytes
  bool held_ = false;    // current_ is a frame that ended in CR
  std::size_t fed_ = 0;  // bytes seen so far
};

}  // namespace tools
