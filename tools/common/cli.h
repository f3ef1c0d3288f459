// Command lines of the tools: --help prints the help on standard output and
// exits 0; a bad command line is one line on standard error and exit 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

inline constexpr int kUsageExit = 2;

[[noreturn]] inline void UsageError(const char* program, const std::string& msg) {
  std::fprintf(stderr, "%s: %s (see --help)\n", program, msg.c_str());
  std::exit(kUsageExit);
}

inline void ParseCommandLine(CLI::App& app, int argc, char** argv, const char* program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    UsageError(program, e.what());
  }
}

}  // namespace tools
