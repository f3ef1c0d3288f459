# SPDX-License-Identifier: MIT
# armel: 32-bit little-endian ARM Linux, ARMv5TE, soft-float (no FPU is
# assumed; floating point through libgcc's helpers), as Debian builds it.
# The ARM926EJ-S is the oldest such core qemu-arm models.
set(T0225_TRIPLE arm-linux-gnueabi)
set(T0225_DEB_ARCH armel)
set(T0225_MULTIARCH arm-linux-gnueabi)
set(T0225_CPU "ARMv5TE, soft-float")
set(CMAKE_SYSTEM_PROCESSOR arm)
set(T0225_EMULATOR qemu-arm -cpu arm926)
set(T0225_GLIBC_FLOOR 2.4)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
