// SPDX-License-Identifier: MIT
// A library that allocates, for the test that the interface check rejects
// it: every allocation function it imports must be named in the failure.
// Each block escapes to the caller, so the compiler cannot elide it.
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void CMDSend_0225(unsigned n, void** out) {
  out[0] = new int[n];
  out[1] = std::realloc(std::malloc(n), 2 * n);
  out[2] = std::calloc(n, 1);
  out[3] = strdup("x");
}

extern "C" __attribute__((visibility("default"))) void DataAnalyse_0225(void** blocks) {
  delete[] static_cast<int*>(blocks[0]);
  for (int i = 1; i < 4; ++i) std::free(blocks[i]);
}
