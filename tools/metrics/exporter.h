// SPDX-License-Identifier: MIT
// The figures handed to Prometheus, in either of its two ways:
//   --metrics HOST:PORT   an HTTP endpoint serving GET /metrics, for a
//                         Prometheus server to scrape (127.0.0.1 unless a
//                         host is given; port 0: any free port, named on
//                         standard error);
//   --metrics-file PATH   the same text for node_exporter's textfile
//                         collector, written every --metrics-interval
//                         seconds (default 15) and once more at the end,
//                         each time to a temporary file renamed over PATH, so
//                         that a reader never sees half of it.
//
//   --metrics-web-config FILE  TLS, client certificates, basic auth and
//                         headers for the endpoint, in the exporters' web
//                         configuration format (tools/metrics/web_config.h),
//                         read again when it changes.
//
// The loop that reads the line only hands over a snapshot: the text is
// made from its figures at most every kRefresh and swapped in under a lock
// held for no more than that swap. The endpoint (GNU libmicrohttpd) serves
// the snapshot from event loops of its own (epoll, two threads), where a
// connection holds no thread: hundreds of idle or slow clients delay no
// scrape, and each is closed after kIdleTimeout without a byte. The
// listening socket is the endpoint's alone (no SO_REUSEPORT): a port that
// any program listens on gives "Address already in use". The file is
// written from a thread of its own: a scraper that stalls, or a hundred at
// once, or a slow disk, cannot delay the analysis of a single byte, and
// the tool's stop closes every connection at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace metrics {

struct Options {
  std::string listen;      // --metrics
  std::string file;        // --metrics-file
  std::string web_config;  // --metrics-web-config
  double interval_s = 15;
  bool asked() const { return !listen.empty() || !file.empty(); }
};

// The command-line options that fill it: tools/metrics/options.h.

// How often at most the snapshot is made afresh while the line is read.
inline constexpr std::chrono::milliseconds kRefresh{250};

// A connection that sends nothing for this long is closed.
inline constexpr std::chrono::seconds kIdleTimeout{10};
// How often --metrics-web-config and the files it names are read again.
inline constexpr std::chrono::seconds kWebConfigCheck{1};

// "HOST:PORT", ":PORT" or "PORT" (host 127.0.0.1), "[V6]:PORT"; false when
// not one of these or the port is above 65535.
bool ParseListen(const std::string& text, std::string* host, int* port);

class Server;

class Exporter {
 public:
  Exporter();
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Listens and writes the file a first time, with first_text; empty on
  // success, else one line naming the option and its value and why
  // ("--metrics 127.0.0.1:9225: Address already in use").
  std::string Start(const Options& o, std::string first_text);
  bool running() const { return started_; }
  // "http://HOST:PORT/metrics" (https with TLS), once listening.
  const std::string& url() const { return url_; }

  // Whether a new snapshot is due (kRefresh since the last).
  bool Due() const { return started_ && std::chrono::steady_clock::now() >= next_; }
  void Publish(std::string text);

  // The last snapshot published, written to the file a last time and the
  // endpoint closed. Empty, or the first failure to write the file.
  std::string Finish(std::string last_text);

  // The snapshot now (what GET /metrics answers).
  std::shared_ptr<const std::string> Snapshot() const;

 private:
  void WriteLoop();
  // Writes text to the file through a temporary file; empty or the reason.
  std::string WriteFile(const std::string& text) const;

  Options options_;
  bool started_ = false;
  std::string url_;
  std::chrono::steady_clock::time_point next_{};
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> snapshot_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string file_error_;  // the first failure, under mutex_
  std::thread writer_;
  std::unique_ptr<Server> server_;
};

}  // namespace metrics
