// SPDX-License-Identifier: MIT
#include "tools/metrics/exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "tools/common/numbers.h"
#include "tools/common/text.h"

#if T0225_HTTP_ENDPOINT
#include <httplib.h>
#endif

namespace metrics {

#if T0225_HTTP_ENDPOINT
namespace {

// A scraper that stalls is let go after this, sending or receiving.
constexpr int kTimeoutS = 2;
// Workers serving connections, and connections accepted and waiting for
// one; beyond these, new connections wait in the kernel's listen queue
// until the accepting thread takes them.
constexpr std::size_t kWorkers = 4;
constexpr std::size_t kQueued = 16;

// httplib's thread pool, its queue bounded: a full queue holds the
// accepting thread back (the kernel's backlog then bounds the rest).
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    for (std::size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < kQueued || shutdown_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // Connections accepted are served, also at shutdown: each one
        // closes its socket when done.
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

class Server {
 public:
  // Empty on success, else why it cannot listen.
  std::string Listen(const std::string& host, int port, const Exporter* exporter, int* bound) {
    http_.new_task_queue = [] { return new BoundedPool; };
    // SO_REUSEADDR alone: a port in TIME_WAIT from an earlier run is taken
    // again, but not one another program listens on. httplib's default also
    // sets SO_REUSEPORT, with which a second monitor given the same port
    // would bind it too and the kernel share the scrapes between the two.
    http_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http_.set_read_timeout(kTimeoutS, 0);
    http_.set_write_timeout(kTimeoutS, 0);
    http_.set_keep_alive_timeout(kTimeoutS);
    http_.set_payload_max_length(4096);
    http_.Get("/metrics", [exporter](const httplib::Request&, httplib::Response& res) {
      const std::shared_ptr<const std::string> text = exporter->Snapshot();
      res.set_content(*text, kContentType);
    });
    // The endpoint's one resource takes GET (and HEAD) alone.
    const auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
    };
    http_.Post("/metrics", not_allowed);
    http_.Put("/metrics", not_allowed);
    http_.Patch("/metrics", not_allowed);
    http_.Delete("/metrics", not_allowed);
    http_.Options("/metrics", not_allowed);
    errno = 0;
    if (port == 0) {
      *bound = http_.bind_to_any_port(host, 0);
      if (*bound <= 0) return Reason();
    } else {
      if (!http_.bind_to_port(host, port)) return Reason();
      *bound = port;
    }
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    // Until it runs, stop() would not reach it.
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  }
  ~Server() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static std::string Reason() {
    const int e = errno;
    if (e == EADDRINUSE || e == EACCES || e == EADDRNOTAVAIL) return std::strerror(e);
    return "cannot listen there";
  }

  httplib::Server http_;
  std::thread thread_;
};
#else
// A build without cpp-httplib (a cross build whose target has no
// libcpp-httplib-dev): the file alone.
class Server {
 public:
  std::string Listen(const std::string&, int, const Exporter*, int*) {
    return "this build has no HTTP endpoint (built without cpp-httplib); use --metrics-file with "
           "node_exporter's textfile collector";
  }
};
#endif

bool ParseListen(const std::string& text, std::string* host, int* port) {
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
    if (h.empty()) return false;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      p = text;
    } else {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
      if (h.find(':') != std::string::npos) return false;  // an IPv6 address goes in brackets
    }
  }
  long long n = 0;
  if (!tools::ParseDecimal(p, 0, 65535, &n)) return false;
  *host = h.empty() ? "127.0.0.1" : h;
  *port = static_cast<int>(n);
  return true;
}

Exporter::Exporter() = default;

Exporter::~Exporter() {
  if (started_) Finish(*Snapshot());
}

std::string Exporter::Start(const Options& o, std::string first_text) {
  options_ = o;
  snapshot_ = std::make_shared<const std::string>(std::move(first_text));
  if (!o.listen.empty()) {
    std::string host;
    int port = 0;
    if (!ParseListen(o.listen, &host, &port))
      return "--metrics " + tools::Escape(o.listen) + ": not HOST:PORT (or PORT, on 127.0.0.1)";
    server_ = std::make_unique<Server>();
    int bound = 0;
    const std::string err = server_->Listen(host, port, this, &bound);
    if (!err.empty()) {
      server_.reset();
      return "--metrics " + tools::Escape(o.listen) + ": " + err;
    }
    const bool v6 = host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound) + "/metrics";
  }
  if (!o.file.empty()) {
    const std::string err = WriteFile(*snapshot_);
    if (!err.empty()) {
      server_.reset();
      return "--metrics-file " + err;
    }
    writer_ = std::thread([this] { WriteLoop(); });
  }
  started_ = true;
  next_ = std::chrono::steady_clock::now() + kRefresh;
  return {};
}

void Exporter::Publish(std::string text) {
  auto fresh = std::make_shared<const std::string>(std::move(text));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.swap(fresh);
  }
  // The old text is freed here, outside the lock, unless a scrape still
  // holds it.
  next_ = std::chrono::steady_clock::now() + kRefresh;
}

std::shared_ptr<const std::string> Exporter::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

std::string Exporter::Finish(std::string last_text) {
  if (!started_) return {};
  started_ = false;
  Publish(std::move(last_text));
  server_.reset();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  std::string err;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = file_error_;
  }
  if (!options_.file.empty() && err.empty()) {
    err = WriteFile(*Snapshot());
    if (!err.empty()) err = "--metrics-file " + err;
  }
  return err;
}

void Exporter::WriteLoop() {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.interval_s));
  auto due = std::chrono::steady_clock::now() + period;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    due += period;
    const std::shared_ptr<const std::string> text = snapshot_;
    lock.unlock();
    const std::string err = WriteFile(*text);
    lock.lock();
    // The first failure is kept, and the run ends with it (exit 3), as a
    // failed write to a capture does.
    if (!err.empty()) {
      if (file_error_.empty()) file_error_ = "--metrics-file " + err;
      return;
    }
  }
}

std::string Exporter::WriteFile(const std::string& text) const {
  const std::string& path = options_.file;
  // Beside the file, on the same file system, so that rename replaces it
  // at once; a name without .prom, which the collector skips.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string tmp = dir + "." + base + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return path + ": " + std::strerror(err);
  }
  return {};
}

}  // namespace metrics
