// SPDX-License-Identifier: MIT
// Command lines of the tools: --help prints the help on standard output and
// exits 0, --version prints "<tool> <version> <target>" and exits 0 (standard
// output checked as every command's is: exit 3 when it cannot be written,
// quiet when its reader went away); a bad command line is one line on
// standard error and exit 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/numbers.h"
#include "tools/common/output.h"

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

// A tool of one command and its options (host-sim, sensor-sim): its name,
// the conventions above with how numbers are read heading the footer, and a
// scalar option given twice taken at its last, as users expect.
inline void OneCommandConventions(CLI::App& app, const char* program, const std::string& footer) {
  app.name(program);
  Conventions(app, program, std::string(kNumbersHelp) + "\n" + footer);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The help's lines wrapped at width characters, each continued under the
// start of its description (an option's text after the column of names).
inline std::string WrapHelp(const std::string& help, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    start = end + 1;
    // Where a continuation starts: after the names and their gap of two or
    // more spaces, else under the line's own indentation.
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) indent = 0;
    const std::size_t gap = line.find("  ", indent);
    if (gap != std::string::npos) {
      const std::size_t text = line.find_first_not_of(' ', gap);
      if (text != std::string::npos && text < width / 2) indent = text;
    }
    while (line.size() > width) {
      std::size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut <= indent) cut = line.find(' ', width);
      if (cut == std::string::npos) break;
      out += line.substr(0, cut) + "\n";
      const std::size_t next = line.find_first_not_of(' ', cut);
      line = std::string(indent, ' ') + (next == std::string::npos ? "" : line.substr(next));
    }
    out += line;
    if (end < help.size()) out += "\n";
  }
  return out;
}

// --help lines are at most this wide.
inline constexpr std::size_t kHelpWidth = 100;

inline void ParseCommandLine(CLI::App& app, int argc, char** argv, const char* program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(WrapHelp(app.help(), kHelpWidth).c_str(), stdout);
    std::exit(StandardOutputExit(program, kExitOk));
  } catch (const CLI::CallForVersion& v) {
    std::printf("%s\n", v.what());
    std::exit(StandardOutputExit(program, kExitOk));
  } catch (const CLI::ParseError& e) {
    // A program of subcommands names them when none, or no known one, is
    // given.
    const std::vector<CLI::App*> subcommands = app.get_subcommands([](CLI::App*) { return true; });
    bool chosen = false;
    for (const CLI::App* sub : subcommands) chosen = chosen || sub->parsed();
    if (!subcommands.empty() && !chosen) {
      std::string names;
      for (std::size_t i = 0; i < subcommands.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == subcommands.size() ? " or " : ", ") + subcommands[i]->get_name();
      }
      const std::vector<std::string> extra = app.remaining();
      UsageError(program, (extra.empty() ? std::string("a subcommand is required")
                                         : "'" + extra.front() + "' is not a subcommand") +
                              ": " + names);
    }
    UsageError(program, e.what());
  }
}

}  // namespace tools
