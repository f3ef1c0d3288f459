// SPDX-License-Identifier: MIT
// A data word in .text holding a global's address: the loader has to write
// it into the code pages at load time (DT_TEXTREL).

#if __SIZEOF_POINTER__ == 8
#define T0225_ADDRESS_WORD ".quad"
#else
#define T0225_ADDRESS_WORD ".long"
#endif

int t0225_target;
asm(".text\n.globl t0225_textrel\nt0225_textrel:\n" T0225_ADDRESS_WORD " t0225_target\n");
