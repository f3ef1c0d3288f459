// SPDX-License-Identifier: MIT
// The metrics' command-line options, for the programs that build a command
// line with CLI11 (host-sim, frame-tool monitor). Inline here rather than in
// exporter.cpp: CLI11 is header-only and costs every file that includes it
// seconds of compile time, which those two files pay already.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/common/text.h"
#include "tools/metrics/exporter.h"

namespace metrics {

// --metrics, --metrics-web-config, --metrics-file and --metrics-interval.
inline void AddOptions(CLI::App* app, Options* out) {
  app->add_option("--metrics", out->listen,
                  "Serve the figures for Prometheus at http://HOST:PORT/metrics (HOST 127.0.0.1 unless "
                  "given; PORT 0: any free port)")
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string host;
            int port = 0;
            return ParseListen(text, &host, &port)
                       ? std::string()
                       : "'" + tools::Escape(text) + "' is not HOST:PORT, :PORT or PORT (a port 0 to 65535)";
          },
          "", ""));
  app->add_option("--metrics-web-config", out->web_config,
                  "TLS, client certificates, basic auth and headers for --metrics, in the Prometheus "
                  "exporters' web configuration format (read again when it changes)")
      ->type_name("FILE");
  app->add_option("--metrics-file", out->file,
                  "Write the figures for node_exporter's textfile collector to this file (renamed over "
                  "it), every --metrics-interval seconds and at the end")
      ->type_name("FILE");
  // Checked and stored in the project's words, as every number is
  // (tools/common/options.h): "--metrics-interval: '0' is not a number of
  // seconds from 0.1 to 86400".
  app->add_option("--metrics-interval", "Seconds between writes of --metrics-file, 0.1 to 86400 (default 15)")
      ->check(CLI::Validator(
          [out](std::string& text) {
            double s = 0;
            if (!tools::ParseNumber(text, &s) || !(s >= 0.1 && s <= 86400.0))
              return "'" + tools::Escape(text) + "' is not a number of seconds from 0.1 to 86400";
            out->interval_s = s;
            return std::string();
          },
          "", ""))
      ->type_name("S");
}

}  // namespace metrics
