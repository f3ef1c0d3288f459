// SPDX-License-Identifier: MIT
// --metrics-web-config FILE: the web configuration file that every exporter
// of the Prometheus ecosystem takes (exporter-toolkit's format, its
// --web.config.file), read as `promtool check web-config` reads it:
//
//   tls_server_config:
//     cert_file, key_file        the server's certificate and key (PEM);
//                                both or neither (neither: plain HTTP)
//     client_auth_type           NoClientCert (default), RequestClientCert,
//                                RequireAnyClientCert,
//                                VerifyClientCertIfGiven,
//                                RequireAndVerifyClientCert
//     client_ca_file             the CAs a client certificate is checked
//                                against; needed by every type but
//                                NoClientCert, refused with it
//     min_version, max_version   TLS10 to TLS13 (default TLS12 to TLS13)
//     prefer_server_cipher_suites  true (default) or false
//   http_server_config:
//     headers                    Strict-Transport-Security,
//                                Content-Security-Policy, X-Frame-Options
//                                (deny, sameorigin), X-Content-Type-Options
//                                (nosniff), X-XSS-Protection
//     http2                      taken and without effect: HTTP/1.1
//   basic_auth_users:            user: bcrypt hash ($2a$, $2b$, $2y$)
//
// A key the format does not have, a key given twice, a value of the wrong
// kind: one line naming it, with its line in the file. cipher_suites and
// curve_preferences are refused by name: the endpoint's TLS is GnuTLS's,
// whose suites are not Go's. Relative file names are taken from the
// folder of the configuration file, as the exporters take them.
//
// Only the text is read here (the certificates are read and checked by the
// endpoint), so that the reader builds without the endpoint, for its fuzz
// target.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace metrics {

enum class ClientAuth { kNone, kRequest, kRequireAny, kVerifyIfGiven, kRequireAndVerify };

struct WebConfig {
  bool tls = false;
  std::string cert_file, key_file, client_ca_file;  // with the folder put in front
  ClientAuth client_auth = ClientAuth::kNone;
  int min_version = 12, max_version = 13;  // TLS 1.x: 10 (1.0) to 13 (1.3)
  bool prefer_server_cipher_suites = true;
  std::vector<std::pair<std::string, std::string>> users;    // name, bcrypt hash; sorted by name
  std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
};

// Reads the configuration's text; empty on success, else one line saying
// what and where ("line 4: tls_server_config has no key bogus"). dir: the
// folder relative file names are taken from ("" for the current one).
std::string ParseWebConfig(const std::string& text, const std::string& dir, WebConfig* out);

// Whether hash is a bcrypt hash that the system's libcrypt computes.
bool IsBcryptHash(const std::string& hash);

// Whether password is the one hashed into hash (crypt_rn of the system's
// libcrypt), compared in a time that does not depend on where they differ.
bool BcryptMatches(const std::string& password, const std::string& hash);

// The same number of bytes compared whatever they hold: true when a and b
// are equal.
bool SameInConstantTime(const std::string& a, const std::string& b);

}  // namespace metrics
