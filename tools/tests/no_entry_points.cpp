// SPDX-License-Identifier: MIT
// A shared library without the driver's entry points, for host-sim's
// missing-symbol error.
extern "C" __attribute__((visibility("default"))) int NotADriver() { return 0; }
