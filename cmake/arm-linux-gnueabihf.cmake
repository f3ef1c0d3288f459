# SPDX-License-Identifier: MIT
# armhf: 32-bit little-endian ARM Linux, ARMv7-A with VFPv3-D16, hard-float
# calling convention, as Debian builds it. The Cortex-A8 is the oldest
# ARMv7-A core qemu-arm models.
set(T0225_TRIPLE arm-linux-gnueabihf)
set(T0225_DEB_ARCH armhf)
set(T0225_MULTIARCH arm-linux-gnueabihf)
set(T0225_CPU "ARMv7-A, VFPv3-D16, hard-float")
set(CMAKE_SYSTEM_PROCESSOR arm)
set(T0225_EMULATOR qemu-arm -cpu cortex-a8)
set(T0225_GLIBC_FLOOR 2.4)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
