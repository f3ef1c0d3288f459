# SPDX-License-Identifier: MIT
# What every Debian cross toolchain file of this project shares. The file
# that includes this one sets, before the include:
#   T0225_TRIPLE        Debian's GNU triplet, e.g. arm-linux-gnueabihf; the
#                       compilers are <triplet>-gcc and <triplet>-g++, the
#                       target's C library lives in /usr/<triplet>
#   T0225_DEB_ARCH      the Debian architecture the build is for (armhf, ...)
#   T0225_MULTIARCH     its multiarch directory under /usr/lib, where the .deb
#                       installs (dpkg-architecture -a<arch>
#                       -qDEB_HOST_MULTIARCH): i386's is i386-linux-gnu, where
#                       the triplet is i686-linux-gnu
#   T0225_CPU           the CPU baseline and float ABI, as the library's
#                       identification string and docs/targets.md name them
#   T0225_EMULATOR      the qemu-user program and the options that choose the
#                       oldest CPU the Debian baseline runs on
#   T0225_GLIBC_FLOOR   the oldest glibc symbol version the architecture's C
#                       library has at all: no shipped file may need a newer
#                       one, so it loads with any glibc of the architecture
#                       (2.4 on ARM EABI, 2.2 on mipsel, 2.1.3 on i386, where
#                       __cxa_finalize has it)
#   CMAKE_SYSTEM_PROCESSOR
# Programs built here run under that emulator, with the target's C library
# taken from /usr/<triplet>.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${T0225_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${T0225_TRIPLE}-g++)

set(T0225_SYSROOT /usr/${T0225_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${T0225_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${T0225_EMULATOR} -L ${T0225_SYSROOT})
