// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), so that the tools can name the driver file they
// loaded by its digest: the same digest as `sha256sum` prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, std::size_t n);
  // The digest in lower-case hex, 64 characters. Ends the hash: call once.
  std::string HexDigest();

 private:
  void Block(const unsigned char* p);

  std::uint32_t h_[8];
  unsigned char buf_[64];
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
};

// The digest of a byte string, in lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace host
