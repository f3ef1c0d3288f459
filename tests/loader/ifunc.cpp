// SPDX-License-Identifier: MIT
// An indirect function: the loader calls the resolver and binds its answer.
// An STT_GNU_IFUNC symbol, which glibc before 2.10 and small C libraries
// cannot bind. The resolver has external linkage: clang looks it up by its
// C name.

extern "C" {

int t0225_implementation() { return 1; }
int (*t0225_resolver())() { return t0225_implementation; }
int t0225_ifunc() __attribute__((ifunc("t0225_resolver")));
}
