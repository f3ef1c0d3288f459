// Command lines of the tools: --help prints the help on standard output and
// exits 0, --version prints "<tool> <version> <target>" and exits 0; a bad command
// line is one line on standard error and exit 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/common/exit_codes.h"

#ifndef T0225_VERSION
#define T0225_VERSION "unknown"
#endif
#ifndef T0225_TARGET
#define T0225_TARGET "unknown"
#endif

namespace tools {

[[noreturn]] inline void UsageError(const char* program, const std::string& msg) {
  std::fprintf(stderr, "%s: %s (see --help)\n", program, msg.c_str());
  std::exit(kExitUsage);
}

// "-V,--version", and the help's footer: how numbers are read, what each
// exit code means.
inline void Conventions(CLI::App& app, const char* program, const std::string& footer) {
  app.set_version_flag("-V,--version", std::string(program) + " " + T0225_VERSION + " " + T0225_TARGET,
                       "Print the version and the target, and exit");
  app.footer(footer);
}

inline void ParseCommandLine(CLI::App& app, int argc, char** argv, const char* program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(kExitOk);
  } catch (const CLI::CallForVersion& v) {
    std::printf("%s\n", v.what());
    std::exit(kExitOk);
  } catch (const CLI::ParseError& e) {
    UsageError(program, e.what());
  }
}

}  // namespace tools
