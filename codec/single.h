// SPDX-License-Identifier: MIT
// Single precision that holds on every FPU the driver runs on.
//
// The reply path and the alarms compute in IEEE 754 binary32: a quotient,
// a sum or a difference is the float nearest the exact result, and a
// comparison compares two such floats. Where float arithmetic is evaluated
// in a wider format (FLT_EVAL_METHOD not 0: the x87 FPU of a 32-bit x86
// without SSE, whose registers hold 64 mantissa bits), g++ leaves results,
// named float variables included, at that width for as long as they stay in
// a register, so 2949 / 100.0f compares as 29.49 where the float is
// 29.489999771118164. The standard's remedy, -fexcess-precision=standard,
// is not implemented for C++ by g++ 12; -ffloat-store rounds named
// variables only, not a difference compared in place, and applies to a
// whole object file.
//
// Single(x) is x rounded to binary32: a volatile float must be stored in
// memory in its own 4-byte format and read back from there, and the store
// rounds. It costs one store and one load, on such targets only; where
// float arithmetic is float already (ARM, MIPS, x86 with SSE) it is x.
#pragma once

#include <cfloat>

namespace codec {

inline float Single(float x) {
#if FLT_EVAL_METHOD != 0
  volatile float rounded = x;
  return rounded;
#else
  return x;
#endif
}

}  // namespace codec
