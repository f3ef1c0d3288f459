// SPDX-License-Identifier: MIT
// closefrom came with glibc 2.34: the library then needs GLIBC_2.34.

#include <unistd.h>

void t0225_close_from(int fd) { closefrom(fd); }
