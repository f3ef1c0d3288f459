// SPDX-License-Identifier: MIT
// Pointers to the library's own data: relative relocations, which
// -z pack-relative-relocs packs into DT_RELR. With a symbol of the C library
// bound, the linker also makes the library need GLIBC_ABI_DT_RELR, so that
// an older glibc refuses it by name.

#include <cstdio>

static int t0225_a;
static int t0225_b;
int* t0225_pointers[] = {&t0225_a, &t0225_b};

void t0225_say() { std::puts("relr"); }
