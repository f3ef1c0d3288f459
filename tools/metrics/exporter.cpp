// SPDX-License-Identifier: MIT
#include "tools/metrics/exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/numbers.h"
#include "tools/common/text.h"

#if T0225_HTTP_ENDPOINT
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "tools/metrics/web_config.h"
#endif

namespace metrics {

#if T0225_HTTP_ENDPOINT
namespace {

// A connection that sends nothing for this long is closed; every other
// connection is served beside it, whatever it does (one event loop per
// thread, no thread held by a connection).
constexpr unsigned kIdleTimeoutS = kIdleTimeout.count();
// The event loops; a bcrypt check holds one for its while.
constexpr unsigned kThreads = 2;
// What a connection may hold of a request's header; beyond it, 431.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Connections open at once at most, below the descriptors a process may
// hold; beyond it a new one is closed at once.
constexpr unsigned kMaxConnections = 4000;
// A user that is not in basic_auth_users is checked against this hash
// (of a random password, cost 10), so that a wrong user takes the time a
// wrong password takes.
constexpr char kUnknownUserHash[] = "$2y$10$wWl9Tftk7T4nYiz4mSSkVu9vj0EEgfDuvlsKnpdV0tCKJLyd7Cq3y";

// How long a daemon replaced by a reading of the web configuration keeps
// serving the connections it has, in steps of kDrainStep.
constexpr std::chrono::milliseconds kDrain{2000}, kDrainStep{50};

constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string Program() { return program_invocation_short_name; }

// The file read whole; empty, or why not.
std::string ReadWhole(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  text->clear();
  char b[4096];
  for (;;) {
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::strerror(e);
    }
    if (n == 0) break;
    text->append(b, static_cast<std::size_t>(n));
    if (text->size() > 1024 * 1024) {
      ::close(fd);
      return "larger than 1 MiB";
    }
  }
  ::close(fd);
  return {};
}

gnutls_datum_t Datum(const std::string& s) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

// The web configuration and the bytes of every file it names, as read at
// one time: what one daemon answers with, and what a later reading is
// compared with.
struct Settings {
  WebConfig config;
  std::string text, cert, key, ca;
  std::string priorities;  // GnuTLS's, from the versions
  bool SameFiles(const Settings& o) const {
    return text == o.text && cert == o.cert && key == o.key && ca == o.ca;
  }
};

// Reads path and the files it names and checks them as the endpoint will
// use them; empty, or one line naming what is wrong.
std::string Load(const std::string& path, Settings* s) {
  *s = Settings{};
  if (path.empty()) return {};
  std::string err = ReadWhole(path, &s->text);
  if (!err.empty()) return err;
  const std::size_t slash = path.rfind('/');
  err = ParseWebConfig(s->text, slash == std::string::npos ? "" : path.substr(0, slash), &s->config);
  if (!err.empty()) return err;
  const WebConfig& c = s->config;
  if (!c.tls) return {};
  if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) return "tls_server_config: this libmicrohttpd has no TLS";
  err = ReadWhole(c.cert_file, &s->cert);
  if (!err.empty()) return "tls_server_config: cert_file " + c.cert_file + ": " + err;
  err = ReadWhole(c.key_file, &s->key);
  if (!err.empty()) return "tls_server_config: key_file " + c.key_file + ": " + err;
  if (!c.client_ca_file.empty()) {
    err = ReadWhole(c.client_ca_file, &s->ca);
    if (!err.empty()) return "tls_server_config: client_ca_file " + c.client_ca_file + ": " + err;
  }
  // The certificate and its key, and the CAs, as GnuTLS takes them when
  // the daemon starts.
  gnutls_certificate_credentials_t cred = nullptr;
  if (gnutls_certificate_allocate_credentials(&cred) < 0) return "tls_server_config: out of memory";
  const gnutls_datum_t cert = Datum(s->cert), key = Datum(s->key), ca = Datum(s->ca);
  int rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (rc < 0)
    err = "tls_server_config: cert_file " + c.cert_file + " and key_file " + c.key_file + ": " +
          gnutls_strerror(rc);
  if (err.empty() && !s->ca.empty()) {
    rc = gnutls_certificate_set_x509_trust_mem(cred, &ca, GNUTLS_X509_FMT_PEM);
    if (rc <= 0)
      err = "tls_server_config: client_ca_file " + c.client_ca_file + ": " +
            (rc < 0 ? std::string(gnutls_strerror(rc)) : "no certificate in it");
  }
  gnutls_certificate_free_credentials(cred);
  if (!err.empty()) return err;
  s->priorities = "NORMAL:-VERS-ALL";
  for (int v = c.max_version; v >= c.min_version; --v)
    s->priorities += ":+VERS-TLS1." + std::to_string(v - 10);
  if (c.prefer_server_cipher_suites) s->priorities += ":%SERVER_PRECEDENCE";
  return {};
}

// SIGINT, SIGTERM and SIGHUP are the tool's loop's to take: blocked in the
// server's threads, as is SIGPIPE (a write to a client gone gives EPIPE).
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t s;
    sigemptyset(&s);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

constexpr char kLanding[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>t0225 exporter</title></head>\n"
    "<body><h1>t0225 exporter</h1>\n"
    "<p>The temperature sensor's line, for Prometheus: <a href=\"metrics\">metrics</a></p></body></html>\n";

// One libmicrohttpd daemon on the listening socket, and what it answers
// with.
struct Daemon {
  const Exporter* exporter = nullptr;
  Settings settings;
  MHD_Daemon* mhd = nullptr;
  // Users whose password passed bcrypt, and that password: a scraper's
  // next requests are not checked at bcrypt's cost again.
  std::mutex verified_mutex;
  std::map<std::string, std::string> verified;
};

MHD_Result Send(MHD_Connection* c, const Daemon& d, unsigned status, const std::string& body,
                const char* type, const char* allow = nullptr) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (allow != nullptr) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow);
  for (const auto& [name, value] : d.settings.config.headers)
    MHD_add_response_header(r, name.c_str(), value.c_str());
  const MHD_Result q = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return q;
}

// Whether the connection's client certificate is what client_auth_type
// asks for.
bool ClientCertificateAccepted(MHD_Connection* c, ClientAuth auth) {
  if (auth == ClientAuth::kNone || auth == ClientAuth::kRequest) return true;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) return false;
  const auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned n = 0;
  const bool given = gnutls_certificate_get_peers(session, &n) != nullptr && n > 0;
  if (!given) return auth == ClientAuth::kVerifyIfGiven;
  if (auth == ClientAuth::kRequireAny) return true;
  // Against client_ca_file (the daemon's trust), its dates included.
  unsigned status = 0;
  return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

bool Authorized(Daemon* d, MHD_Connection* c) {
  const auto& users = d->settings.config.users;
  if (users.empty()) return true;
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(c, &password);
  const std::string u = user != nullptr ? user : "";
  const std::string p = password != nullptr ? password : "";
  const bool given = user != nullptr && password != nullptr;
  MHD_free(user);
  MHD_free(password);
  const auto it = std::lower_bound(
      users.begin(), users.end(), u,
      [](const std::pair<std::string, std::string>& e, const std::string& name) { return e.first < name; });
  const bool known = given && it != users.end() && it->first == u;
  {
    std::lock_guard<std::mutex> lock(d->verified_mutex);
    const auto v = d->verified.find(u);
    if (known && v != d->verified.end() && SameInConstantTime(v->second, p)) return true;
  }
  // bcrypt whether the user is known or not: the time is bcrypt's either way.
  const bool matches = BcryptMatches(p, known ? it->second : kUnknownUserHash);
  if (!known || !matches) return false;
  std::lock_guard<std::mutex> lock(d->verified_mutex);
  d->verified[u] = p;
  return true;
}

// What a request's state pointer holds between the calls for it.
char kWaiting, kAnswered;

MHD_Result Dispatch(Daemon* d, MHD_Connection* c, const std::string& path, bool get) {
  if (d->settings.config.tls && !ClientCertificateAccepted(c, d->settings.config.client_auth)) return MHD_NO;
  if (!Authorized(d, c)) {
    MHD_Response* r = MHD_create_response_from_buffer(
        std::strlen("Unauthorized\n"), const_cast<char*>("Unauthorized\n"), MHD_RESPMEM_PERSISTENT);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    for (const auto& [name, value] : d->settings.config.headers)
      MHD_add_response_header(r, name.c_str(), value.c_str());
    // 401 with WWW-Authenticate: Basic realm="t0225".
    const MHD_Result q = MHD_queue_basic_auth_fail_response(c, "t0225", r);
    MHD_destroy_response(r);
    return q;
  }
  if (path == "/metrics" || path == "/") {
    // The endpoint's two resources take GET (and HEAD) alone.
    if (!get)
      return Send(c, *d, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n", "text/plain; charset=utf-8",
                  "GET, HEAD");
    if (path == "/") return Send(c, *d, MHD_HTTP_OK, kLanding, "text/html; charset=utf-8");
    const std::shared_ptr<const std::string> text = d->exporter->Snapshot();
    return Send(c, *d, MHD_HTTP_OK, *text, kContentType);
  }
  return Send(c, *d, MHD_HTTP_NOT_FOUND, "Not Found\n", "text/plain; charset=utf-8");
}

MHD_Result Answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                  std::size_t* upload_size, void** request) {
  Daemon* d = static_cast<Daemon*>(cls);
  const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
  if (*request == nullptr) {
    // GET and HEAD are answered at the request's end, the connection kept
    // for the scraper's next one; any other method at once, its body (if
    // any) not waited for, and the connection closed after the answer.
    if (get) {
      *request = &kWaiting;
      return MHD_YES;
    }
    *request = &kAnswered;
    return Dispatch(d, c, url, false);
  }
  if (*upload_size != 0) {
    *upload_size = 0;  // a body: read and dropped
    return MHD_YES;
  }
  if (*request == &kAnswered) return MHD_YES;
  *request = &kAnswered;
  return Dispatch(d, c, url, get);
}

// A daemon on a descriptor of its own for the listening socket fd (which
// it closes when it stops, while fd stays the endpoint's), with s; null
// when libmicrohttpd refuses.
std::unique_ptr<Daemon> StartDaemon(int listening, const Exporter* exporter, Settings s) {
  const int fd = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto d = std::make_unique<Daemon>();
  d->exporter = exporter;
  d->settings = std::move(s);
  const Settings& st = d->settings;
  rlimit files{};
  unsigned limit = kMaxConnections;
  // Room for the tool's own descriptors beside the connections.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    limit = static_cast<unsigned>(std::min<rlim_t>(limit, files.rlim_cur > 96 ? files.rlim_cur - 64 : 32));
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, limit, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, kThreads, nullptr},
  };
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC;
  if (st.config.tls) {
    flags |= MHD_USE_TLS;
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(st.cert.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(st.key.c_str())});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(st.priorities.c_str())});
    // A CA to check against: the client is asked for a certificate.
    if (!st.ca.empty()) options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(st.ca.c_str())});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  const SignalsBlocked blocked;
  d->mhd = MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, d.get(), MHD_OPTION_ARRAY, options.data(),
                            MHD_OPTION_END);
  // A daemon that did not start may have closed its descriptor already:
  // it is left, not closed a second time (another thread may hold the
  // number by now).
  if (d->mhd == nullptr) return nullptr;
  return d;
}

}  // namespace

class Server {
 public:
  // Reads --metrics-web-config; empty, or the line naming what is wrong.
  std::string Configure(const std::string& web_config) {
    path_ = web_config;
    const std::string err = Load(path_, &settings_);
    return err.empty() ? err : "--metrics-web-config " + tools::Escape(path_) + ": " + err;
  }
  bool tls() const { return settings_.config.tls; }

  // Empty on success, else why it cannot listen.
  std::string Listen(const std::string& host, int port, const Exporter* exporter, int* bound) {
    exporter_ = exporter;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
      return "cannot listen there";
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int e = fd_ < 0 ? errno : 0;
    if (e == 0) {
      // SO_REUSEADDR alone: a port in TIME_WAIT from an earlier run is
      // taken again, but not one that any program listens on. With
      // SO_REUSEPORT a second tool given the same port would bind it too
      // and the kernel share the scrapes between the two.
      const int yes = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // The kernel's longest queue of connections not yet accepted: a
      // burst of hundreds waits there for the event loops, none of them
      // left half open to be retried a second later.
      if (::bind(fd_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd_, SOMAXCONN) != 0) e = errno;
    }
    ::freeaddrinfo(found);
    if (e == 0) {
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      *bound = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
      daemon_ = StartDaemon(fd_, exporter_, settings_);
      if (daemon_ == nullptr) e = -1;
    }
    if (e != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      if (e == EADDRINUSE || e == EACCES || e == EADDRNOTAVAIL) return std::strerror(e);
      return "cannot listen there";
    }
    if (!path_.empty()) {
      const SignalsBlocked blocked;
      watcher_ = std::thread([this] { Watch(); });
    }
    return {};
  }

  ~Server() {
    if (watcher_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      watcher_.join();
    }
    // Every connection closed, whatever it was doing, and the socket.
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_->mhd);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // The web configuration and its files read again every second; a
  // change that reads well is served from the next connection on (a
  // certificate renewed without a restart), one that does not is said
  // once and the last good one kept.
  void Watch() {
    std::string said;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kWebConfigCheck, [this] { return stopping_; })) {
      Settings fresh;
      const std::string err = Load(path_, &fresh);
      const std::string name = "--metrics-web-config " + tools::Escape(path_);
      if (!err.empty()) {
        if (err != said)
          std::fprintf(stderr, "%s: %s: %s; still serving with the one read before\n", Program().c_str(),
                       name.c_str(), err.c_str());
        said = err;
        continue;
      }
      said.clear();
      if (fresh.SameFiles(daemon_->settings)) continue;
      // The new daemon takes the listening socket over; connections wait
      // in the kernel's queue meanwhile. The old one stops accepting first.
      if (MHD_quiesce_daemon(daemon_->mhd) == MHD_INVALID_SOCKET) {
        std::fprintf(stderr, "%s: %s: cannot serve with it now; still serving with the one read before\n",
                     Program().c_str(), name.c_str());
        continue;
      }
      std::unique_ptr<Daemon> next = StartDaemon(fd_, exporter_, std::move(fresh));
      if (next == nullptr) {
        std::fprintf(stderr, "%s: %s: cannot serve with it; still serving with the one read before\n",
                     Program().c_str(), name.c_str());
        next = StartDaemon(fd_, exporter_, daemon_->settings);
        // The earlier settings started once: only a lack of memory or
        // threads stops them now, and then the endpoint is closed.
      } else {
        std::fprintf(stderr, "%s: %s: read again, served from now on\n", Program().c_str(), name.c_str());
      }
      // Requests the old one accepted are answered, for up to kDrain
      // (unless the tool stops), before it closes what is left.
      for (auto drain = kDrain; drain.count() > 0; drain -= kDrainStep) {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_->mhd, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        if (info == nullptr || info->num_connections == 0) break;
        if (wake_.wait_for(lock, kDrainStep, [this] { return stopping_; })) break;
      }
      MHD_stop_daemon(daemon_->mhd);
      daemon_ = std::move(next);
      if (daemon_ == nullptr) return;
    }
  }

  std::string path_;
  Settings settings_;
  const Exporter* exporter_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<Daemon> daemon_;
  std::thread watcher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};
#else
// A build without libmicrohttpd (a cross build whose target has none of
// its packages): the file alone.
class Server {
 public:
  std::string Configure(const std::string&) { return {}; }
  bool tls() const { return false; }
  std::string Listen(const std::string&, int, const Exporter*, int*) {
    return "this build has no HTTP endpoint (built without libmicrohttpd); use --metrics-file with "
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
  // CLI11's needs() would print into every help text; said here instead.
  if (o.listen.empty() && !o.web_config.empty())
    return "--metrics-web-config " + tools::Escape(o.web_config) + ": for --metrics, which is not given";
  if (!o.listen.empty()) {
    std::string host;
    int port = 0;
    if (!ParseListen(o.listen, &host, &port))
      return "--metrics " + tools::Escape(o.listen) + ": not HOST:PORT (or PORT, on 127.0.0.1)";
    server_ = std::make_unique<Server>();
    std::string err = server_->Configure(o.web_config);
    if (!err.empty()) {
      server_.reset();
      return err;
    }
    int bound = 0;
    err = server_->Listen(host, port, this, &bound);
    if (!err.empty()) {
      server_.reset();
      return "--metrics " + tools::Escape(o.listen) + ": " + err;
    }
    const bool v6 = host.find(':') != std::string::npos;
    url_ = (server_->tls() ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(bound) + "/metrics";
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
