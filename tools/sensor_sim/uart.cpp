// SPDX-License-Identifier: MIT
#include "tools/sensor_sim/uart.h"

#include <cstddef>
#include <cstdint>

namespace sensor {
namespace {

// Time in ticks of 1 / (2 * sender's baud * receiver's baud) seconds: a
// sender's bit is 2 * receiver's baud ticks, a receiver's half bit the
// sender's baud, so every bit edge and sampling point is a whole tick and
// a sample that falls on an edge reads the slot after it, on every FPU.
using Ticks = std::int64_t;

// The sender's line, bit slot by bit slot: slot j lasts one bit time from
// j bit times after the first start bit.
class SentLine {
 public:
  SentLine(const std::string& bytes, const tools::LineSettings& s, Ticks bit_ticks)
      : bytes_(bytes),
        s_(s),
        bits_(1 + s.data_bits + (s.parity == tools::Parity::kNone ? 0 : 1) + s.stop_bits),
        bit_ticks_(bit_ticks) {}

  long slots() const { return static_cast<long>(bytes_.size()) * bits_; }

  // The level of slot j: 1 high (idle, stop, a 1 bit), 0 low.
  int Level(long j) const {
    if (j < 0 || j >= slots()) return 1;
    const auto byte = static_cast<unsigned char>(bytes_[static_cast<std::size_t>(j / bits_)]);
    const long bit = j % bits_;
    if (bit == 0) return 0;
    if (bit <= s_.data_bits) return (byte >> (bit - 1)) & 1;
    if (s_.parity != tools::Parity::kNone && bit == s_.data_bits + 1) {
      int ones = 0;
      for (int k = 0; k < s_.data_bits; ++k) ones += (byte >> k) & 1;
      // Even parity: the bit makes the count of ones even; odd: odd.
      return s_.parity == tools::Parity::kEven ? ones & 1 : (ones & 1) ^ 1;
    }
    return 1;
  }
  // The level at tick t (from the first start bit, t >= 0).
  int At(Ticks t) const { return Level(static_cast<long>(t / bit_ticks_)); }

  // The first falling edge at or after tick t; negative when none.
  Ticks NextFall(Ticks t) const {
    for (long j = static_cast<long>((t + bit_ticks_ - 1) / bit_ticks_); j < slots(); ++j) {
      if (Level(j) == 0 && Level(j - 1) == 1) return j * bit_ticks_;
    }
    return -1;
  }

 private:
  const std::string& bytes_;
  tools::LineSettings s_;
  long bits_;
  Ticks bit_ticks_;
};

}  // namespace

bool SameFrame(const tools::LineSettings& from, const tools::LineSettings& at) {
  return from.baud == at.baud && from.data_bits == at.data_bits && from.parity == at.parity &&
         from.stop_bits == at.stop_bits;
}

std::string Received(const std::string& sent, const tools::LineSettings& from,
                     const tools::LineSettings& at) {
  if (SameFrame(from, at) || from.baud == 0 || at.baud == 0) return sent;
  const SentLine line(sent, from, 2 * static_cast<Ticks>(at.baud));
  const Ticks half = from.baud;  // half the receiver's bit
  std::string out;
  Ticks t = 0;
  for (;;) {
    const Ticks edge = line.NextFall(t);
    if (edge < 0) break;
    if (line.At(edge + half) != 0) {
      t = edge + half;  // a false start
      continue;
    }
    unsigned value = 0;
    for (int k = 0; k < at.data_bits; ++k)
      value |= static_cast<unsigned>(line.At(edge + half * (3 + 2 * k))) << k;
    Ticks stop = edge + half * (3 + 2 * at.data_bits);
    if (at.parity != tools::Parity::kNone) stop += 2 * half;
    const bool framing_error = line.At(stop) == 0;
    out.push_back(framing_error ? '\0' : static_cast<char>(value));
    t = stop;
  }
  return out;
}

}  // namespace sensor
