// SPDX-License-Identifier: MIT
// The program's entry point, in place of the C library's start files.
//
// Those of glibc 2.34 and later (crt1.o) call __libc_start_main at
// GLIBC_2.34, which no older unit has; the program would not even start
// there. In a dynamically linked program the loader has initialised
// libc.so.6 before it jumps here (its constructors, stdio, environ), so
// this entry only hands the initial stack to t0225_selfcheck_run and ends
// through exit(), which flushes stdio.
//
// The kernel starts a program with the stack pointer at argc, followed by
// argv[0..argc-1], a null pointer and the environment. Each entry below
// passes that address as the one argument of t0225_selfcheck_start, on a
// stack aligned as the architecture's calling convention wants.
#include <cstdlib>

extern "C" int t0225_selfcheck_run(int argc, char** argv);

// Called only from the assembly below, which the compiler does not read:
// kept in a link-time optimised build too.
extern "C" [[noreturn, gnu::used]] void t0225_selfcheck_start(long* stack) {
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  std::exit(t0225_selfcheck_run(argc, argv));
}

// A program built against glibc's libio of 2.1 or later says so with this
// symbol, which crt1.o defines otherwise: the C library of i386 and mipsel,
// ports older than 2.1, looks for it, and without it gives the program the
// stdio structures of glibc 2.0.
extern "C" [[gnu::visibility("default"), gnu::used]] const int _IO_stdin_used = 0x20001;

#if defined(__arm__)
// ARM (ARM state, from ARMv5TE on): fp and lr cleared for debuggers' stack
// walks, sp 8-byte aligned (AAPCS). bl reaches a Thumb function too, the
// linker turning it into blx.
__asm__(
    ".text\n"
    ".arm\n"
    ".globl _start\n"
    ".type _start, %function\n"
    "_start:\n"
    "  mov fp, #0\n"
    "  mov lr, #0\n"
    "  mov r0, sp\n"
    "  bic sp, sp, #7\n"
    "  bl t0225_selfcheck_start\n"
    ".size _start, .-_start\n");
#elif defined(__mips__)
// MIPS o32: __start is the linker's default entry. The global pointer is
// set up from this address (position-independent code reaches everything
// through it), the called function's address goes in $25 as the ABI wants,
// and the caller leaves 16 bytes for the argument registers on an 8-byte
// aligned stack.
__asm__(
    ".text\n"
    ".globl __start\n"
    ".type __start, @function\n"
    ".ent __start\n"
    "__start:\n"
    "  .set noreorder\n"
    "  bal 1f\n"
    "  nop\n"
    "1:\n"
    "  .cpload $31\n"
    "  .set reorder\n"
    "  move $31, $0\n"
    "  move $4, $29\n"
    "  li $8, -8\n"
    "  and $29, $29, $8\n"
    "  addiu $29, $29, -16\n"
    "  la $25, t0225_selfcheck_start\n"
    "  jalr $25\n"
    ".end __start\n"
    ".size __start, .-__start\n");
#elif defined(__i386__)
// i386: the argument on the stack, which is 16-byte aligned at the call, as
// the compiler's code assumes.
__asm__(
    ".text\n"
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  xorl %ebp, %ebp\n"
    "  movl %esp, %eax\n"
    "  andl $-16, %esp\n"
    "  subl $12, %esp\n"
    "  pushl %eax\n"
    "  call t0225_selfcheck_start\n"
    "  hlt\n"
    ".size _start, .-_start\n");
#elif defined(__x86_64__)
// x86-64: the argument in %rdi, the stack 16-byte aligned at the call.
__asm__(
    ".text\n"
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  xorl %ebp, %ebp\n"
    "  movq %rsp, %rdi\n"
    "  andq $-16, %rsp\n"
    "  call t0225_selfcheck_start\n"
    "  hlt\n"
    ".size _start, .-_start\n");
#else
#error "no entry point for this architecture: build with T0225_LIBC_ONLY_LINK=OFF to use the C library's"
#endif
