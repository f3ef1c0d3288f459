// SPDX-License-Identifier: MIT
#include "host_fixture.h"

#include <algorithm>
#include <cstdio>

namespace fixture {

Records::Records(std::size_t misalign) : storage_(BlockSize(misalign), 0) {
  Place(storage_.data(), misalign, start_);
}

void Records::Receive(const std::string& bytes) {
  std::memcpy(Base(Rec::kIo) + kRecvBuf, bytes.data(), bytes.size());
  Put<std::uint32_t>(Rec::kIo, kRecvLen, static_cast<std::uint32_t>(bytes.size()));
}

std::string Records::SendBuf() const {
  const auto* p = reinterpret_cast<const char*>(Base(Rec::kIo) + kSendBuf);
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

double Celsius(unsigned centi) { return static_cast<double>(AsFloat(static_cast<float>(centi) / 100.0f)); }

}  // namespace fixture

namespace oracle {

std::string Frame(const std::string& body, const char* end) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char chk[5];
  std::snprintf(chk, sizeof chk, "%04X", (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
  return "~" + body + chk + end;
}

std::string Reading(std::uint16_t address_word, unsigned status, unsigned centi) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002600A%02X0000%04X", address_word, status & 0xFFu, centi & 0xFFFFu);
  return Frame(body);
}

std::string Poll(std::uint16_t address_word) {
  char body[32];
  std::snprintf(body, sizeof body, "%04X0002800800000000", address_word);
  return Frame(body);
}

std::string Encode(unsigned address_word, unsigned cid1, unsigned cid2, const std::string& info_hex,
                   const char* end) {
  const auto lenid = static_cast<unsigned>(info_hex.size());
  const unsigned lchksum =
      (16u - ((lenid & 0xFu) + ((lenid >> 4) & 0xFu) + ((lenid >> 8) & 0xFu)) % 16u) % 16u;
  char head[16];
  std::snprintf(head, sizeof head, "%04X%02X%02X%04X", address_word & 0xFFFFu, cid1 & 0xFFu, cid2 & 0xFFu,
                (lchksum << 12) | (lenid & 0xFFFu));
  return Frame(head + info_hex, end);
}

}  // namespace oracle
