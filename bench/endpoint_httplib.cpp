// SPDX-License-Identifier: MIT
// The --metrics endpoint as cpp-httplib serves it, for endpoint_bench.py to
// measure beside the tools' own (GNU libmicrohttpd): httplib::Server on a
// pool of four workers, a queue of sixteen connections, read, write and
// keep-alive timeouts of 2 s, SO_REUSEADDR alone, serving a fixed
// exposition text of the size the tools serve.
//
//   endpoint_httplib PORT    serves http://127.0.0.1:PORT/metrics until
//                            SIGTERM or SIGINT
#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTimeoutS = 2;
constexpr std::size_t kWorkers = 4;
constexpr std::size_t kQueued = 16;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: endpoint_httplib PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::string text;
  for (int i = 0; text.size() < 4000; ++i)
    text += "t0225_replies_total{address=\"0x2001\",result=\"r" + std::to_string(i) + "\"} 520\n";
  httplib::Server http;
  http.new_task_queue = [] { return new BoundedPool; };
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_read_timeout(kTimeoutS, 0);
  http.set_write_timeout(kTimeoutS, 0);
  http.set_keep_alive_timeout(kTimeoutS);
  http.Get("/metrics", [&text](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain; version=0.0.4; charset=utf-8");
  });
  if (!http.bind_to_port("127.0.0.1", port)) {
    std::perror("endpoint_httplib: bind");
    return 3;
  }
  // The stop signals to a waiting thread, which stops the server.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    http.stop();
  });
  std::fprintf(stderr, "endpoint_httplib: metrics on http://127.0.0.1:%d/metrics\n", port);
  http.listen_after_bind();
  waiter.join();
  return 0;
}
