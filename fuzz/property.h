// SPDX-License-Identifier: MIT
// What a fuzz target does when a property of the driver does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A property does not hold: report it and stop, so that libFuzzer keeps the
// input that showed it.
[[noreturn]] inline void Fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %s (%lld)\n", what, detail);
  std::abort();
}

inline void Check(bool ok, const char* what, long long detail = 0) {
  if (!ok) Fail(what, detail);
}

}  // namespace fuzz
