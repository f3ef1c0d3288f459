// SPDX-License-Identifier: MIT
#include "host_fixture.h"

#include <algorithm>

namespace fixture {

// Keeps the host's records and their guard bytes in one buffer, with start_ holding each record's
// offset. A snapshot is therefore one copy, and ChangedFields can turn a differing index into a
// field name.
Records::Records(std::size_t misalign) : storage_(BlockSize(misalign), 0) {
  Place(storage_.data(), misalign, start_);
}

void Records::Receive(const std::string& bytes) {
  std::memcpy(Base(Rec::kIo) + kRecvBuf, bytes.data(), bytes.size());
  Put<std::uint32_t>(Rec::kIo, kRecvLen, static_cast<std::uint32_t>(bytes.size()));
}

std::string Records::SendBuf() const {
  const auto* p = reinterpret_cast<const char*>(Base(Rec::kIo) + kSendBuf);
  // A send_len past the buffer, as a fill pattern may leave, is cut to the buffer's size.
  return std::string(p, std::min<std::size_t>(SendLen(), kSendBufSize));
}

void Records::FillPattern(std::uint32_t seed) { layout::FillPattern(storage_.data(), storage_.size(), seed); }

std::set<std::string> Records::ChangedFields(const std::vector<unsigned char>& before) const {
  std::set<std::string> changed;
  for (std::size_t i = 0; i < storage_.size(); ++i) {
    if (storage_[i] == before[i]) continue;
    char name[48];
    ByteName(start_, i, name, sizeof name);
    changed.insert(name);
  }
  return changed;
}

float AsFloat(float x) {
  volatile float stored = x;
  return stored;
}

// 2949 gives 29.489999771118164, not 29.49.
double Celsius(unsigned centi) { return static_cast<double>(AsFloat(static_cast<float>(centi) / 100.0f)); }

}  // namespace fixture
