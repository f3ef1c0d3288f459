// SPDX-License-Identifier: MIT
// A library with nothing in it that a loader could lack: the cases built
// from it break check_loader.cmake's rules by their link options alone.

extern "C" int t0225_plain(int x) { return x + 1; }
