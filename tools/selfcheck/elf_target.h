// SPDX-License-Identifier: MIT
// Which build a file is, from its ELF header: the architecture, word size,
// byte order and float ABI that decide whether this unit's loader and host
// can use it, and which bundle that is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selfcheck {

struct ElfTarget {
  unsigned elf_class;   // EI_CLASS: 1 32-bit, 2 64-bit
  unsigned data;        // EI_DATA: 1 little endian, 2 big endian
  unsigned machine;     // e_machine
  std::uint32_t flags;  // e_flags
};

// False when the bytes do not start an ELF header.
bool ReadElfTarget(const unsigned char* header, std::size_t n, ElfTarget* out);

// This program's own target, as it was compiled.
ElfTarget OwnTarget();

// Whether a library of target a loads into, and runs in, a process of b.
bool SameAbi(const ElfTarget& a, const ElfTarget& b);

// The bundle of that target ("armhf", "armel", "mipsel", "i386"), or null.
const char* BundleOf(const ElfTarget& t);

// "ARM, 32-bit, EABI5, hard-float" and the like.
void DescribeTarget(const ElfTarget& t, char* out, std::size_t size);

}  // namespace selfcheck
