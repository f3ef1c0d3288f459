# SPDX-License-Identifier: MIT
# mipsel: 32-bit little-endian MIPS Linux, MIPS32 release 2 with an FPU
# (o32, hard-float, -mfpxx), as Debian builds it. Of the CPUs qemu-mipsel
# models, 4KEc and 24Kc are release 2 without an FPU; the 24Kf is the oldest
# release 2 core with one.
set(T0225_TRIPLE mipsel-linux-gnu)
set(T0225_DEB_ARCH mipsel)
set(T0225_MULTIARCH mipsel-linux-gnu)
set(T0225_CPU "MIPS32R2, FPU, hard-float")
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(T0225_EMULATOR qemu-mipsel -cpu 24Kf)
set(T0225_GLIBC_FLOOR 2.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
