// SPDX-License-Identifier: MIT
// The frame of the programs the build runs to write a decoder's facts from
// the C++ headers that are their home (tools/sigrok/facts.cpp for Python,
// tools/wireshark/facts.cpp for Lua): the command line `PROGRAM OUT`, the
// file's opening lines, and a failure to write OUT told on standard error,
// so that the build stops saying why. It includes the headers the facts
// come from, the ones its opening lines name.
#pragma once

#include <cstdio>

#include "codec/frame.h"
#include "driver/host_interface.h"
#include "tools/common/exit_codes.h"
#include "tools/common/wait.h"

namespace tools {

// With one argument OUT: writes to OUT the SPDX line and the line naming
// the headers the facts come from and `source`, the program's own file,
// each behind `comment` (the language's line comment), then what
// write_body(std::FILE*) writes. kExitOk when OUT is written whole;
// kExitUsage with a usage line when the arguments are not one path;
// kExitRuntime with "OUT: reason" when OUT cannot be opened, written or
// closed (a full disk shows at the write or at the close).
template <typename Body>
int WriteFactsFile(int argc, char** argv, const char* program, const char* comment, const char* source,
                   Body write_body) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", program);
    return kExitUsage;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return kExitRuntime;
  }
  std::fprintf(out,
               "%s SPDX-License-Identifier: MIT\n"
               "%s Written by the build from codec/frame.h, driver/host_interface.h and\n"
               "%s tools/common/wait.h (%s): edit those, not this.\n",
               comment, comment, comment, source);
  write_body(out);
  // A write that failed leaves the stream's error flag set; fclose writes
  // what the buffer still holds, and fails as that write does.
  const bool written = std::ferror(out) == 0;
  if (!written) {
    std::perror(argv[1]);
  }
  const bool closed = std::fclose(out) == 0;
  if (written && !closed) {
    std::perror(argv[1]);
  }
  return written && closed ? kExitOk : kExitRuntime;
}

}  // namespace tools
