// SPDX-License-Identifier: MIT
#include "tools/sensor_sim/sensor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "driver/host_interface.h"
#include "tools/common/frame_view.h"

namespace sensor {
namespace {

// Bytes of line noise put in front of a reply; none is SOI or CR.
constexpr char kNoise[] = "\xFF\x00\x55";

// The values passed here are 16-bit address words, so 0x, four digits and the NUL take 7 of the 8
// bytes.
std::string Hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

}  // namespace

// Checks run in turn and the first that fails returns: the frame itself, the poll's command bytes,
// the address. The fields of f are compared only once the frame is sound, and answer and address
// are set only after all three pass.
Verdict CheckRequest(const std::string& frame, const std::vector<std::uint16_t>& addresses) {
  Verdict v;
  const tools::FrameView f = tools::ViewFrame(frame, true);
  if (!f.sound()) {
    for (const std::string& p : f.problems) v.why += (v.why.empty() ? "" : "; ") + p;
    return v;
  }
  if (f.cid1 != driver::kPollCid1 || f.cid2 != driver::kPollCid2) {
    char b[64];
    std::snprintf(b, sizeof b, "CID1 %02X CID2 %02X is not the poll (00 02)", f.cid1, f.cid2);
    v.why = b;
    return v;
  }
  if (std::find(addresses.begin(), addresses.end(), f.address_word) == addresses.end()) {
    v.why = "address word " + Hex(f.address_word) + " is not one of ours";
    return v;
  }
  v.answer = true;
  v.address = f.address_word;
  return v;
}

// Each address gets its own ramp, starting at profile.from and heading towards profile.to, so
// polling one device does not move another's temperature.
Sensor::Sensor(const Options& o) : options_(o), rng_(o.seed) {
  for (std::uint16_t a : o.addresses) {
    devices_.push_back(Device{a, o.profile.from, o.profile.from <= o.profile.to ? 1 : -1});
  }
}

// Returns the value held before the step, so the first reading is profile.from. From 2400 to 2500
// by 40 gives 2400, 2440, 2480; the next step would be 2520, so the direction flips and 2440
// follows.
std::uint16_t Sensor::NextTemperature(Device& d) {
  const auto now = static_cast<std::uint16_t>(d.centi);
  const int step = options_.profile.step;
  if (step == 0) return now;
  // A ramp between both ends, turning at each.
  const int lo = std::min(options_.profile.from, options_.profile.to);
  const int hi = std::max(options_.profile.from, options_.profile.to);
  int next = d.centi + d.direction * step;
  if (next > hi || next < lo) {
    d.direction = -d.direction;
    next = d.centi + d.direction * step;
  }
  // Matters when the step exceeds the whole range: from 2400 to 2450 by 100, the turned step lands
  // on 2300 and is held at 2400.
  d.centi = std::clamp(next, lo, hi);
  return now;
}

// The address must be one of options_.addresses, as in a Verdict that says to answer: the device
// found is used without a check for none.
Reply Sensor::Answer(const std::string& request, std::uint16_t address) {
  auto dev =
      std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.address == address; });
  // Taken before the faults are drawn, so a dropped reply still moves the ramp on.
  const std::uint16_t centi = NextTemperature(*dev);

  // One draw for every kind on every reply, so a seed gives the same faults
  // for the same run whatever else is configured.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::array<bool, kFaultKinds> on{};
  Reply r;
  for (int k = 0; k < kFaultKinds; ++k) {
    // The draw lies in [0, 1), so with the strict comparison a fraction of 0 does not fire and 1
    // does.
    on[static_cast<std::size_t>(k)] = u(rng_) < options_.fault[static_cast<std::size_t>(k)];
    if (on[static_cast<std::size_t>(k)]) r.faults.push_back(kFaultNames[static_cast<std::size_t>(k)]);
  }
  // Returns only after every draw, so a dropped reply uses as many random numbers as a sent one.
  if (on[kDrop]) return r;

  std::uint16_t from = address;
  if (on[kWrongAddress]) {
    // Steps to the next address not configured, wrapping from FFFF to 0: with 2001 and 2002
    // configured, a reply for 2001 claims 2003.
    do {
      ++from;
    } while (std::find(options_.addresses.begin(), options_.addresses.end(), from) !=
             options_.addresses.end());
  }
  std::string frame = tools::ReadingFrame(from, options_.status, centi);
  // Index of the CR. A 28-byte frame has it at 27, so the body below is the 22 characters between
  // the ~ and the four checksum digits.
  const std::size_t cr = frame.size() - 1;
  if (on[kLowercase]) {
    // A device writing lower-case letters sums the characters it sends.
    std::string body = frame.substr(1, cr - 5);
    for (char& c : body) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    frame = "~" + body;
    // The 0000 only fills the checksum's place, so that ViewFrame works out the right one for the
    // lower-case body.
    const tools::FrameView check = tools::ViewFrame(frame + "0000\r", true);
    std::string chk = check.expected_checksum;
    for (char& c : chk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    frame += chk + "\r";
  }
  // Must come after the lower-case step, which rebuilds the checksum, and before the LF, which
  // would shift the last digit from size() - 2.
  if (on[kCorrupt]) {
    // One checksum digit off: the rest of the frame stays sound.
    char& digit = frame[frame.size() - 2];
    digit = digit == '0' ? '1' : '0';
  }
  if (on[kCrlf]) frame += '\n';
  // The explicit length keeps the NUL inside the noise and leaves out the literal's own
  // terminator: 3 bytes.
  if (on[kGarbage]) frame.insert(0, kNoise, sizeof kNoise - 1);
  if (on[kEcho]) r.chunks.push_back(Chunk{request, false, true});
  if (on[kSplit]) {
    // For an odd length the second part is the longer by one byte; the pause belongs to that part.
    const std::size_t half = frame.size() / 2;
    r.chunks.push_back(Chunk{frame.substr(0, half), false, false});
    r.chunks.push_back(Chunk{frame.substr(half), true, false});
  } else {
    r.chunks.push_back(Chunk{frame, false, false});
  }
  return r;
}

}  // namespace sensor
