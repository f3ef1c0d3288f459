// SPDX-License-Identifier: MIT
// Writes fuzz/control_block.py, what the seed corpus's writer and the sigrok
// decoder's test read of reply_fuzz's control block, from
// fuzz/control_block.h, its home; with --check, tells whether the file as
// it stands is what it would write.
//
//   t0225-fuzz-facts OUT
//   t0225-fuzz-facts --check FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/control_block.h"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: t0225-fuzz-facts OUT | --check FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  char text[512];
  std::snprintf(text, sizeof text,
                "# SPDX-License-Identifier: MIT\n"
                "# Written by t0225-fuzz-facts from fuzz/control_block.h\n"
                "# (fuzz/control_facts.cpp): edit those, not this. The test\n"
                "# fuzz_control_block fails while this differs from what it writes.\n"
                "\n"
                "# reply_fuzz's control block: its length in bytes, and the offset of the\n"
                "# address in it; the received bytes follow it.\n"
                "CONTROL_BYTES = %zu\n"
                "ADDRESS_AT = %zu\n",
                fuzz::control::kControlBytes, fuzz::control::kAddressAt);
  if (check) {
    std::FILE* in = std::fopen(path, "r");
    if (in == nullptr) {
      std::perror(path);
      return 1;
    }
    std::string have;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) have.append(buf, n);
    std::fclose(in);
    if (have != text) {
      std::fprintf(stderr, "%s is stale: t0225-fuzz-facts %s writes it anew\n", path, path);
      return 1;
    }
    return 0;
  }
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  std::fputs(text, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
