// SPDX-License-Identifier: MIT
// The emulated sensor: one or more devices on a multi-drop line.
//
// A device answers only a sound poll for one of its addresses:
//   ~20010002800800000000FC2B\r   (address word 0x2001, CID1 00, CID2 02)
// with its reading frame, CID1 0x00, response code 0x02 and INFO status,
// 0x00, 0x00, temperature high and low byte in hundredths of a degree:
//   ~20010002600A0000000992FBB0\r (status 0, 24.50 degrees)
// Everything else on the line it ignores, as a device on a shared bus must.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/common/faults.h"

namespace sensor {

// In the order of their option names, tools::kSensorFaultNames.
enum Fault : int { kDrop, kCorrupt, kLowercase, kCrlf, kSplit, kWrongAddress, kGarbage, kEcho, kFaultKinds };
static_assert(kFaultKinds == tools::kSensorFaultKinds, "a name for every fault");
inline constexpr const auto& kFaultNames = tools::kSensorFaultNames;

// Temperatures in hundredths of a degree, as the reading carries them.
struct Profile {
  std::uint16_t from = 2450;
  std::uint16_t to = 2450;
  std::uint16_t step = 0;  // 0: a constant temperature
};

struct Options {
  std::vector<std::uint16_t> addresses{0x2001};
  Profile profile;
  std::uint8_t status = 0;
  std::array<double, kFaultKinds> fault{};  // fraction of replies, 0 to 1
  std::uint32_t seed = 1;
  std::chrono::milliseconds split_pause{20};
};

// One request checked.
struct Verdict {
  bool answer = false;
  std::uint16_t address = 0;
  std::string why;  // for an ignored request
};

// Checks a request that runs from its start character to its CR.
Verdict CheckRequest(const std::string& frame, const std::vector<std::uint16_t>& addresses);

// What goes on the line for one reply: chunks written in turn.
struct Chunk {
  std::string bytes;
  bool pause_before;  // the split pause comes first
  bool echo;          // the adapter's copy of the request: on the line already
};
struct Reply {
  std::vector<Chunk> chunks;
  std::vector<std::string> faults;  // names of the faults applied
};

class Sensor {
 public:
  explicit Sensor(const Options& o);

  // The reply to a sound request for address, faults drawn and applied.
  // No chunks: the reply is dropped.
  Reply Answer(const std::string& request, std::uint16_t address);

 private:
  struct Device {
    std::uint16_t address;
    int centi;
    int direction;
  };
  std::uint16_t NextTemperature(Device& d);

  Options options_;
  std::vector<Device> devices_;
  std::mt19937 rng_;
};

}  // namespace sensor
