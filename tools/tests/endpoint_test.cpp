// SPDX-License-Identifier: MIT
// The --metrics endpoint's web configuration: the reader of the exporters'
// format, held to what `promtool check web-config` accepts and refuses;
// bcrypt through the system's libcrypt; basic auth, headers and the
// refusals at the start, on a real endpoint on 127.0.0.1. TLS and client
// certificates are scraped by a real Prometheus in metrics_endpoint
// (tools/metrics/tests/metrics_test.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "tools/metrics/exporter.h"
#include "tools/metrics/options.h"
#include "tools/metrics/web_config.h"
#include "tools/tests/http_client.h"

namespace {

// htpasswd -nbBC 4 prometheus secret (cost 4: quick to check).
constexpr char kSecretHash[] = "$2y$04$WyKKb1BqhtVTXdLu27t5beadODAv2sInhF1hfAv.cqAEYH.xhyq26";
// htpasswd -nbBC 4 other "pass word"
constexpr char kOtherHash[] = "$2y$04$xRRcYD2bZtmGo0aayuFQHOe4.bq6PgKHgmef/yn0.GArFutgd45Sy";

// The reader's verdict on each text: "" accepted, else the one line.
TEST(WebConfig, ReadAsPromtoolReadsIt) {
  // The error is compared whole, so the line number and the wording are both part of what each
  // case fixes.
  struct Case {
    std::string text, error;
  };
  const std::string u = std::string("basic_auth_users:\n  prometheus: ") + kSecretHash + "\n";
  const Case cases[] = {
      {"", ""},
      {"# nothing set\n", ""},
      {"tls_server_config: {}\n", ""},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n", ""},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_auth_type: "
       "RequireAndVerifyClientCert\n"
       "  client_ca_file: ca.pem\n  min_version: TLS13\n  max_version: TLS13\n  prefer_server_cipher_suites: "
       "false\n",
       ""},
      {u, ""},
      {"http_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: sameorigin\n"
       "    X-Content-Type-Options: nosniff\n    Strict-Transport-Security: max-age=31536000\n",
       ""},
      // Unknown keys, at every level, and keys given twice.
      {"foo: 1\n", "line 1: the file has no key foo"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  bogus: 1\n",
       "line 4: tls_server_config has no key bogus"},
      {"http_server_config:\n  header: {}\n", "line 2: http_server_config has no key header"},
      // What the file holds shown on one line, whatever its bytes.
      {"tls_server_config:\n  \"cert\\nfile\\\\\": a\n  ke\x85y: b\n",
       "line 2: tls_server_config has no key cert\\x0afile\\\\"},
      {"basic_auth_users:\n  \"a\\tb\": x\n", "line 2: basic_auth_users: a\\x09b: not a bcrypt hash"},
      {"tls_server_config:\n  cert_file: a\n  cert_file: b\n",
       "line 3: tls_server_config: cert_file given twice"},
      {u + "  prometheus: " + kOtherHash + "\n", "line 3: basic_auth_users: prometheus given twice"},
      // What the file must hold, and how its parts go together.
      {"- a\n", "line 1: the file is not a mapping of keys"},
      {"tls_server_config: [a]\n", "line 1: tls_server_config is not a mapping of keys"},
      {"tls_server_config:\n  cert_file: c.pem\n", "line 2: tls_server_config: missing key_file"},
      {"tls_server_config:\n  key_file: k.pem\n", "line 2: tls_server_config: missing cert_file"},
      {"tls_server_config:\n  cert_file: [c.pem]\n  key_file: k.pem\n",
       "line 2: tls_server_config: cert_file is not a text"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_auth_type: Foo\n",
       "line 4: tls_server_config: client_auth_type Foo is none of NoClientCert, RequestClientCert, "
       "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_ca_file: ca.pem\n",
       "line 4: tls_server_config: client_ca_file given without a client_auth_type that asks for a "
       "certificate"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_auth_type: "
       "RequireAnyClientCert\n",
       "line 4: tls_server_config: client_auth_type RequireAnyClientCert needs client_ca_file: a client is "
       "asked "
       "for a certificate of one of its CAs"},
      {"tls_server_config:\n  client_auth_type: RequestClientCert\n  client_ca_file: ca.pem\n",
       "line 2: tls_server_config: a client certificate asked for without cert_file and key_file"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  min_version: TLS14\n",
       "line 4: tls_server_config: min_version TLS14 is none of TLS10, TLS11, TLS12, TLS13"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  min_version: TLS13\n  max_version: "
       "TLS12\n",
       "line 2: tls_server_config: min_version above max_version"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  prefer_server_cipher_suites: maybe\n",
       "line 4: tls_server_config: prefer_server_cipher_suites is not true or false"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  cipher_suites: "
       "[TLS_AES_128_GCM_SHA256]\n",
       "line 4: tls_server_config: cipher_suites is not taken: the endpoint's TLS is GnuTLS's, with its own "
       "suites "
       "and curves"},
      {"basic_auth_users:\n  prometheus: notahash\n",
       "line 2: basic_auth_users: prometheus: not a bcrypt hash"},
      {"basic_auth_users:\n  prometheus:\n", "line 2: basic_auth_users: prometheus: not a bcrypt hash"},
      {"basic_auth_users:\n  admin: $1$abc$defghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz012345\n",
       "line 2: basic_auth_users: admin: not a bcrypt hash"},
      {"basic_auth_users: []\n", "line 1: basic_auth_users is not a mapping of users to bcrypt hashes"},
      {"http_server_config:\n  headers:\n    Content-Type: x\n",
       "line 3: http_server_config: headers: Content-Type cannot be set (only Strict-Transport-Security, "
       "Content-Security-Policy, X-Frame-Options, X-Content-Type-Options, X-XSS-Protection)"},
      {"http_server_config:\n  headers:\n    x-frame-options: deny\n",
       "line 3: http_server_config: headers: x-frame-options cannot be set (only Strict-Transport-Security, "
       "Content-Security-Policy, X-Frame-Options, X-Content-Type-Options, X-XSS-Protection)"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "line 3: http_server_config: headers: X-Frame-Options allow is not deny or sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: x\n",
       "line 3: http_server_config: headers: X-Content-Type-Options x is not nosniff"},
      {"http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\r\\nSet-Cookie: a=b\"\n",
       "line 3: http_server_config: headers: X-XSS-Protection holds a line end"},
      {"http_server_config:\n  http2: sometimes\n", "line 2: http_server_config: http2 is not true or false"},
      // Text that is no YAML, and text nested past any the format has.
      {"tls_server_config: {cert_file: c.pem\n", "line 2: not YAML: end of map flow not found"},
      {std::string(17, '[') + std::string(17, ']'), "nested deeper than 16 levels"},
      {std::string(65 * 1024, '#'), "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    // Cut to 200 characters because one text is 65 KiB and would flood the log of a failure.
    SCOPED_TRACE(c.text.substr(0, 200));
    // A new object for each case, so that nothing an earlier text set can influence the next
    // verdict.
    metrics::WebConfig w;
    // The folder only serves to complete relative paths. Names such as c.pem are accepted here
    // without the files having to exist; a missing certificate is reported later by
    // Exporter::Start, as WebConfigRefusedAtTheStart expects.
    EXPECT_EQ(metrics::ParseWebConfig(c.text, "/etc/t0225", &w), c.error);
  }
}

// One text sets some fields and leaves others out, so the checks cover both the values read and
// the defaults. It mixes a relative path, an absolute one and one with "..", because each is
// completed differently.
TEST(WebConfig, WhatItHoldsFilesFromTheFolderOfTheFile) {
  metrics::WebConfig w;
  // ASSERT and not EXPECT: the field checks below mean nothing if the text was refused.
  ASSERT_EQ(metrics::ParseWebConfig(
                std::string("tls_server_config:\n  cert_file: c.pem\n  key_file: /keys/k.pem\n"
                            "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ../ca.pem\n"
                            "  min_version: TLS10\nbasic_auth_users:\n  zed: ") +
                    kOtherHash + "\n  prometheus: " + kSecretHash +
                    "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n",
                "/etc/t0225", &w),
            "");
  EXPECT_TRUE(w.tls);
  EXPECT_EQ(w.cert_file, "/etc/t0225/c.pem");
  // An absolute path is kept as given; the folder is put only before relative ones.
  EXPECT_EQ(w.key_file, "/keys/k.pem");
  // The folder and the path are joined as text, and ".." is not resolved.
  EXPECT_EQ(w.client_ca_file, "/etc/t0225/../ca.pem");
  EXPECT_EQ(w.client_auth, metrics::ClientAuth::kVerifyIfGiven);
  // Versions are held as numbers, TLS10 as 10 and TLS13 as 13, so that a minimum and a maximum can
  // be compared by size.
  EXPECT_EQ(w.min_version, 10);
  // The text gives no max_version and no prefer_server_cipher_suites, so this line and the next
  // check their defaults.
  EXPECT_EQ(w.max_version, 13);
  EXPECT_TRUE(w.prefer_server_cipher_suites);
  // The text lists zed before prometheus; the expected order is by name and not by place in the
  // file.
  const std::vector<std::pair<std::string, std::string>> users = {{"prometheus", kSecretHash},
                                                                  {"zed", kOtherHash}};
  EXPECT_EQ(w.users, users) << "sorted by name";
  const std::vector<std::pair<std::string, std::string>> headers = {{"X-Frame-Options", "deny"}};
  EXPECT_EQ(w.headers, headers);
  // No TLS part: plain HTTP, the defaults.
  ASSERT_EQ(metrics::ParseWebConfig("tls_server_config:\n  min_version: TLS13\n", "", &w), "");
  // The same object was filled above with tls true, so false here also shows that a second parse
  // does not keep the earlier value. A min_version alone does not turn TLS on.
  EXPECT_FALSE(w.tls);
}

TEST(WebConfig, BcryptThroughTheSystemsLibcrypt) {
  EXPECT_TRUE(metrics::IsBcryptHash(kSecretHash));
  EXPECT_TRUE(metrics::BcryptMatches("secret", kSecretHash));
  EXPECT_TRUE(metrics::BcryptMatches("pass word", kOtherHash));
  // Near misses of the right password: empty, another case, one character more, one less. The last
  // is given with its length, 7, so that its NUL byte is part of the string; code that handed it
  // on as a C string would stop at the NUL and see the right password.
  for (const std::string& wrong : {std::string(), std::string("secreT"), std::string("secret "),
                                   std::string("secre"), std::string("secret\0", 7)}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(metrics::BcryptMatches(wrong, kSecretHash));
  }
  // A password that is right for one hash must not match another user's hash.
  EXPECT_FALSE(metrics::BcryptMatches("secret", kOtherHash));
  // Hashes of other kinds, cut short or with a salt libcrypt refuses.
  for (const std::string& h :
       {std::string("$1$abc$defghijklmnopqrstuvw"), std::string(kSecretHash).substr(0, 59),
        std::string("$2x") + (kSecretHash + 3), std::string("$2y$99") + (kSecretHash + 6)}) {
    SCOPED_TRACE(h);
    // Each text breaks one thing: an MD5 crypt prefix, 59 characters where a bcrypt hash has 60,
    // the variant letter x in place of y, and cost 99 in place of 04, where bcrypt ends at 31. The
    // offsets 3 and 6 keep the rest of the good hash unchanged behind the replaced prefix.
    EXPECT_FALSE(metrics::IsBcryptHash(h));
  }
  EXPECT_TRUE(metrics::SameInConstantTime("abc", "abc"));
  EXPECT_TRUE(metrics::SameInConstantTime("", ""));
  // The texts differ from abc in the last byte, the length, the case or a trailing NUL. Length 4
  // keeps that NUL in the string, so a comparison that ends at a NUL would wrongly find the two
  // equal.
  for (const std::string& other : {std::string("abd"), std::string("ab"), std::string("abcd"), std::string(),
                                   std::string("Abc"), std::string("abc\0", 4)}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(metrics::SameInConstantTime("abc", other));
    // Both orders are tried, because a comparison that runs over the length of only one argument
    // could find a prefix equal in one direction and not in the other.
    EXPECT_FALSE(metrics::SameInConstantTime(other, "abc"));
  }
}

// A folder under /tmp that lives as long as the object. Write records each name it creates and the
// destructor removes exactly those files, then the folder; a file put there by other means would
// make the folder stay behind.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the Xs, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/t0225-endpoint-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "";
  }
  ~TempDir() {
    // The files go first, since rmdir removes only an empty folder.
    for (const std::string& f : files_) ::unlink((path_ + "/" + f).c_str());
    ::rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is in the file before the path is returned to a reader.
    std::ofstream(path_ + "/" + name) << text;
    files_.push_back(name);
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  // Names relative to path_, not full paths; the destructor puts the folder in front.
  std::vector<std::string> files_;
};

using e2e::Http;

int PortOf(const std::string& url) { return std::atoi(url.c_str() + url.rfind(':') + 1); }

// With no line end in the answer, find gives npos and the whole answer is returned, so a failed
// comparison shows what came.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Only the head is searched, so a body cannot supply a match. The + 2 keeps the line end of the
// last header, which lets every header be matched between two line ends, as a whole line and never
// as part of one. If the blank line is missing, npos + 2 wraps to 1, a single character is
// searched and the result is false.
bool HasHeader(const std::string& answer, const std::string& line) {
  return answer.substr(0, answer.find("\r\n\r\n") + 2).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Basic auth: every request without the right user and password, whatever
// it asks for, gets 401 and the scheme to answer with; the right one is
// served, the configured headers on every answer.
TEST(MetricsEndpoint, BasicAuthAndHeaders) {
  // Declared before the exporter and so destroyed after it: the configuration file is there for
  // the exporter's whole life.
  TempDir dir;
  const std::string config = dir.Write(
      "web.yml", std::string("basic_auth_users:\n  prometheus: ") + kSecretHash + "\n  other: " + kOtherHash +
                     "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  metrics::Exporter e;
  metrics::Options o;
  // Port 0 lets the system pick a free port, so that runs side by side do not collide; the real
  // one is read from url() below.
  o.listen = "0";
  o.web_config = config;
  const std::string err = e.Start(o, "t0225_polls_waiting 0\n");
  // A build without the endpoint says so through Start's error. That skips the test, and has to be
  // looked at before the assertion that there is no error.
  if (err.find("this build has no HTTP endpoint") != std::string::npos) GTEST_SKIP() << err;
  ASSERT_EQ(err, "");
  const int port = PortOf(e.url());
  EXPECT_EQ(e.url(), "http://127.0.0.1:" + std::to_string(port) + "/metrics") << "no TLS: http";
  struct Case {
    const char* what;
    const char* authorization;  // the header line, or none
    const char* path;
    const char* status;
  };
  // All cases go to one running endpoint, in this order. The right credentials come twice in a
  // row, and the wrong ones follow them, so a success remembered from before must not let a
  // different password or user through.
  const Case cases[] = {
      {"none", nullptr, "/metrics", "HTTP/1.1 401 Unauthorized"},
      // base64 of prometheus:secret, prometheus:secreT, prometheus:secre,
      // nobody:secret, other:pass word, prometheus (no colon).
      {"right", "Basic cHJvbWV0aGV1czpzZWNyZXQ=", "/metrics", "HTTP/1.1 200 OK"},
      {"right again, from the cache", "Basic cHJvbWV0aGV1czpzZWNyZXQ=", "/metrics", "HTTP/1.1 200 OK"},
      {"one letter off", "Basic cHJvbWV0aGV1czpzZWNyZVQ=", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"a prefix", "Basic cHJvbWV0aGV1czpzZWNyZQ==", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"unknown user", "Basic bm9ib2R5OnNlY3JldA==", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"the other user", "Basic b3RoZXI6cGFzcyB3b3Jk", "/metrics", "HTTP/1.1 200 OK"},
      {"another user's password", "Basic b3RoZXI6c2VjcmV0", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"no password", "Basic cHJvbWV0aGV1cw==", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"another scheme", "Bearer cHJvbWV0aGV1czpzZWNyZXQ=", "/metrics", "HTTP/1.1 401 Unauthorized"},
      {"the landing page", nullptr, "/", "HTTP/1.1 401 Unauthorized"},
      {"a path that is not there", nullptr, "/x", "HTTP/1.1 401 Unauthorized"},
      {"the landing page, right", "Basic cHJvbWV0aGV1czpzZWNyZXQ=", "/", "HTTP/1.1 200 OK"},
      {"a path that is not there, right", "Basic cHJvbWV0aGV1czpzZWNyZXQ=", "/x", "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each request asks for the connection to be closed after its answer, so no case shares a
    // connection with the next.
    std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (c.authorization != nullptr) request += std::string("Authorization: ") + c.authorization + "\r\n";
    const std::string r = Http(port, request + "\r\n");
    EXPECT_EQ(StatusLine(r), c.status) << r;
    EXPECT_TRUE(HasHeader(r, "X-Frame-Options: deny")) << r;
    const bool refused = std::string(c.status).find("401") != std::string::npos;
    // Both sides are booleans: the challenge must be there on a 401 and must be absent on a 200 or
    // a 404.
    EXPECT_EQ(HasHeader(r, "WWW-Authenticate: Basic realm=\"t0225\""), refused) << r;
    // The body is compared only where the metrics are really served; the landing page and the
    // refusals have bodies of their own.
    if (std::string(c.path) == "/metrics" && !refused) {
      EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), "t0225_polls_waiting 0\n");
    }
  }
  EXPECT_EQ(e.Finish("t0225_polls_waiting 0\n"), "");
}

// A web configuration the endpoint cannot serve with: one line naming the
// file and what is wrong, before anything listens.
TEST(MetricsEndpoint, WebConfigRefusedAtTheStart) {
  TempDir dir;
  const std::string d = dir.path();
  // The PEM markers are right and the content is not, so the file opens but cannot be loaded. That
  // separates a bad certificate from a missing one, which is the case before it.
  dir.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string name, text, error;
  };
  // The errors hold only what follows the option and the path of the configuration, which the loop
  // puts in front.
  const Case cases[] = {
      {"none.yml", "", "No such file or directory"},
      {"unknown.yml", "tls_server_config:\n  cert: c.pem\n", "line 2: tls_server_config has no key cert"},
      {"nocert.yml", "tls_server_config:\n  cert_file: none.pem\n  key_file: none.key\n",
       "tls_server_config: cert_file " + d + "/none.pem: No such file or directory"},
      {"badcert.yml", "tls_server_config:\n  cert_file: garbage.pem\n  key_file: garbage.pem\n",
       "tls_server_config: cert_file " + d + "/garbage.pem and key_file " + d +
           "/garbage.pem: The requested data were not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // none.yml is never written, so that opening the configuration itself fails; the other cases
    // get their text in a file.
    const std::string path = c.name == "none.yml" ? d + "/none.yml" : dir.Write(c.name, c.text);
    metrics::Exporter e;
    metrics::Options o;
    o.listen = "0";
    o.web_config = path;
    const std::string err = e.Start(o, "");
    if (err.find("this build has no HTTP endpoint") != std::string::npos) GTEST_SKIP() << err;
    EXPECT_EQ(err, "--metrics-web-config " + path + ": " + c.error);
    // A refused start must leave the exporter not running, not just return an error.
    EXPECT_FALSE(e.running());
  }
}

TEST(MetricsOptions, WebConfigForTheEndpoint) {
  CLI::App app;
  metrics::Options o;
  metrics::AddOptions(&app, &o);
  // The false tells CLI11 that the text does not begin with the program's name; otherwise the
  // first word would be taken for it.
  app.parse("--metrics-web-config /etc/t0225/web.yml", false);
  EXPECT_EQ(o.web_config, "/etc/t0225/web.yml");
  // Without --metrics: one line at the start, nothing written.
  metrics::Exporter e;
  // The options name a web configuration but no address to listen on. The expected line is about
  // the missing option, whether or not the file exists.
  EXPECT_EQ(e.Start(o, ""), "--metrics-web-config /etc/t0225/web.yml: for --metrics, which is not given");
  EXPECT_FALSE(e.running());
}

}  // namespace
