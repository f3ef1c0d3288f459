// SPDX-License-Identifier: MIT
// Fuzz target: the reader of the metrics endpoint's web configuration
// (tools/metrics/web_config.h), the YAML that --metrics-web-config names.
//
// Input: the file's text, any bytes; the seed corpus holds configurations
// as the exporters' documentation writes them, and broken ones.
//
// Properties checked on every input (a failure aborts with a message):
// - the reader returns, with a verdict of one line (no line end in it);
// - read twice, the same verdict and the same settings;
// - a configuration accepted holds together as the endpoint relies on it:
//   TLS with both a certificate and a key, a client certificate asked for
//   only with TLS and a CA file, TLS versions in order, users sorted, each
//   once, each with a bcrypt hash libcrypt takes, headers only of the five
//   a configuration may set, none with a line end; refused, it holds the
//   defaults.
#include <cstdint>
#include <string>

#include "property.h"
#include "tools/metrics/web_config.h"

namespace {

using fuzz::Check;

bool Same(const metrics::WebConfig& a, const metrics::WebConfig& b) {
  return a.tls == b.tls && a.cert_file == b.cert_file && a.key_file == b.key_file &&
         a.client_ca_file == b.client_ca_file && a.client_auth == b.client_auth &&
         a.min_version == b.min_version && a.max_version == b.max_version &&
         a.prefer_server_cipher_suites == b.prefer_server_cipher_suites && a.users == b.users &&
         a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  metrics::WebConfig c, again;
  const std::string verdict = metrics::ParseWebConfig(text, "/etc/t0225", &c);
  Check(verdict.find_first_of("\r\n") == std::string::npos, "a verdict of one line");
  Check(metrics::ParseWebConfig(text, "/etc/t0225", &again) == verdict, "the same verdict twice");
  Check(Same(c, again), "the same settings twice");
  if (!verdict.empty()) {
    Check(Same(c, metrics::WebConfig{}), "refused: the defaults");
    return 0;
  }
  Check(c.tls == (!c.cert_file.empty() && !c.key_file.empty()),
        "TLS with a certificate and a key, or neither");
  Check(c.tls || (c.cert_file.empty() && c.key_file.empty()), "no half of a key pair");
  Check((c.client_auth == metrics::ClientAuth::kNone) == c.client_ca_file.empty(),
        "a CA file with a client auth");
  Check(c.tls || c.client_auth == metrics::ClientAuth::kNone, "a client certificate only over TLS");
  Check(10 <= c.min_version && c.min_version <= c.max_version && c.max_version <= 13, "TLS versions in order",
        c.min_version * 100 + c.max_version);
  for (std::size_t i = 0; i < c.users.size(); ++i) {
    Check(metrics::IsBcryptHash(c.users[i].second), "a bcrypt hash for every user",
          static_cast<long long>(i));
    Check(i == 0 || c.users[i - 1].first < c.users[i].first, "users sorted, each once",
          static_cast<long long>(i));
  }
  for (const auto& [name, value] : c.headers) {
    Check(name == "Strict-Transport-Security" || name == "Content-Security-Policy" ||
              name == "X-Frame-Options" || name == "X-Content-Type-Options" || name == "X-XSS-Protection",
          "only the headers a configuration may set");
    Check(value.find_first_of("\r\n") == std::string::npos, "no line end in a header");
  }
  return 0;
}
