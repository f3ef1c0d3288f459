// SPDX-License-Identifier: MIT
// The shipped library's identification, for whoever has only the file on a
// unit: `strings libtemperature0225.so | grep temperature0225` prints
//   temperature0225 <version> <Debian architecture> (<CPU baseline>)
// A constant array in .rodata with internal linkage: no exported symbol, no
// relocation, nothing written at run time. `used` keeps it although no code
// reads it.

#include "t0225_ident.h"  // T0225_IDENT, written by driver/CMakeLists.txt

namespace {

[[gnu::used]] const char kIdent[] = T0225_IDENT;

}  // namespace
