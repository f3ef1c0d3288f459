// SPDX-License-Identifier: MIT
// Loads and stores of plain values at any byte address.
//
// The host hands the driver records whose alignment it does not promise, and
// the unit's ARM core faults on some unaligned multi-byte accesses (LDRD,
// VLDR). Going through memcpy lets the compiler pick an access that is safe
// for the address it can prove, and costs nothing when it is aligned.
#pragma once

#include <cstring>
#include <type_traits>

namespace codec {

template <typename T>
inline T LoadAt(const unsigned char* p) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void StoreAt(unsigned char* p, T v) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  std::memcpy(p, &v, sizeof v);
}

}  // namespace codec
