// SPDX-License-Identifier: MIT
#include "tools/sensor_sim/uart.h"

#include <cmath>
#include <cstddef>

namespace sensor {
namespace {

// The sender's line, bit slot by bit slot: slot j lasts one bit time from
// j bit times after the first start bit.
class SentLine {
 public:
  SentLine(const std::string& bytes, const tools::LineSettings& s)
      : bytes_(bytes),
        s_(s),
        bits_(1 + s.data_bits + (s.parity == tools::Parity::kNone ? 0 : 1) + s.stop_bits),
        bit_time_(1.0 / s.baud) {}

  double bit_time() const { return bit_time_; }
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
  // The level at time t (seconds from the first start bit).
  int At(double t) const { return Level(static_cast<long>(std::floor(t / bit_time_))); }

  // The first falling edge at or after t, in seconds; negative when none.
  double NextFall(double t) const {
    for (long j = std::max(0L, static_cast<long>(std::ceil(t / bit_time_ - 1e-9))); j < slots(); ++j) {
      if (Level(j) == 0 && Level(j - 1) == 1) return static_cast<double>(j) * bit_time_;
    }
    return -1;
  }

 private:
  const std::string& bytes_;
  tools::LineSettings s_;
  long bits_;
  double bit_time_;
};

}  // namespace

bool SameFrame(const tools::LineSettings& from, const tools::LineSettings& at) {
  return from.baud == at.baud && from.data_bits == at.data_bits && from.parity == at.parity &&
         from.stop_bits == at.stop_bits;
}

std::string Received(const std::string& sent, const tools::LineSettings& from,
                     const tools::LineSettings& at) {
  if (SameFrame(from, at) || from.baud == 0 || at.baud == 0) return sent;
  const SentLine line(sent, from);
  const double bit = 1.0 / at.baud;
  std::string out;
  double t = 0;
  for (;;) {
    const double edge = line.NextFall(t);
    if (edge < 0) break;
    if (line.At(edge + bit / 2) != 0) {
      t = edge + bit / 2;  // a false start
      continue;
    }
    unsigned value = 0;
    for (int k = 0; k < at.data_bits; ++k)
      value |= static_cast<unsigned>(line.At(edge + bit * (1.5 + k))) << k;
    double stop = edge + bit * (1.5 + at.data_bits);
    if (at.parity != tools::Parity::kNone) stop += bit;
    const bool framing_error = line.At(stop) == 0;
    out.push_back(framing_error ? '\0' : static_cast<char>(value));
    t = stop;
  }
  return out;
}

}  // namespace sensor
