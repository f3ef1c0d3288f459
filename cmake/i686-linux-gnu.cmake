# SPDX-License-Identifier: MIT
# i386: 32-bit x86 Linux, i686 without SSE: floating point in the x87 FPU,
# as Debian builds it. qemu-i386's pentium2 is an i686 without SSE, so no
# SSE instruction can slip through unnoticed.
set(T0225_TRIPLE i686-linux-gnu)
set(T0225_DEB_ARCH i386)
set(T0225_MULTIARCH i386-linux-gnu)
set(T0225_CPU "i686, x87 FPU, no SSE")
set(CMAKE_SYSTEM_PROCESSOR i686)
set(T0225_EMULATOR qemu-i386 -cpu pentium2)
set(T0225_GLIBC_FLOOR 2.1.3)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# qemu-i386 (7.2) spins for good in a program that starts a thread or forks,
# in the child or the new thread. This kernel runs 32-bit x86 programs
# itself, so the tests that do either run natively instead, through the
# target's own dynamic loader and C library from /usr/i686-linux-gnu: no
# 32-bit C library of the build machine is needed. The x87 code is the same
# on either CPU; every other test runs under qemu-i386 -cpu pentium2.
set(T0225_NATIVE_RUNNER ${T0225_SYSROOT}/lib/ld-linux.so.2 --library-path ${T0225_SYSROOT}/lib)
