// SPDX-License-Identifier: MIT
// Thread-local storage in a library that the host dlopens: a PT_TLS segment.

__thread int t0225_per_thread;

int t0225_tls_next() { return ++t0225_per_thread; }
