// SPDX-License-Identifier: MIT
#include "tools/metrics/web_config.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace metrics {
namespace {

// A file larger than this is no web configuration.
constexpr std::size_t kMaxText = 64 * 1024;
// Deeper than this, nothing the format has: refused before the parser
// recurses into it.
constexpr int kMaxDepth = 16;

// Text from the file as a verdict shows it: printable ASCII as it
// stands, a backslash doubled, any other byte as \xHH, so that the verdict
// stays one line whatever a key or value holds.
std::string Shown(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    // Through unsigned char, because a byte from 0x80 up may be negative as a char, and the shift
    // below would then index outside kHex. The byte 0xe9 gives \xe9.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Thrown by Refuse from any depth of the reading and caught in ParseWebConfig, which returns its
// text. It does not derive from std::exception, so it needs a catch clause of its own.
struct Refused {
  std::string why;
};

std::string At(const YAML::Node& n) {
  const int line = n.Mark().line;
  // The parser counts lines from 0, people from 1. A node without a place in the text has a
  // negative line and gets no prefix.
  return line >= 0 ? "line " + std::to_string(line + 1) + ": " : "";
}

// Being noreturn, it can end a function that returns a value, as in Version, and the code after a
// call may rely on the check having held.
[[noreturn]] void Refuse(const YAML::Node& n, const std::string& why) { throw Refused{At(n) + why}; }

// The keys of a mapping, each once, each one of known; null: none.
std::vector<std::pair<std::string, YAML::Node>> Keys(const YAML::Node& n, const std::string& what,
                                                     const std::set<std::string>& known) {
  // A list rather than a map, so the callers meet the keys in the file's order and the first fault
  // in it is the one reported.
  std::vector<std::pair<std::string, YAML::Node>> out;
  // A section named with nothing under it is null and counts as one without keys. An empty file is
  // read the same way.
  if (n.IsNull()) return out;
  if (!n.IsMap()) Refuse(n, what + " is not a mapping of keys");
  std::set<std::string> seen;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->first.IsScalar()) Refuse(it->first, what + " has a key that is not a name");
    const std::string key = it->first.Scalar();
    if (known.count(key) == 0) Refuse(it->first, what + " has no key " + Shown(key));
    if (!seen.insert(key).second) Refuse(it->first, what + ": " + Shown(key) + " given twice");
    out.emplace_back(key, it->second);
  }
  return out;
}

std::string Text(const YAML::Node& n, const std::string& what) {
  // A key with nothing after it gives the empty string, the same as an empty text, so callers
  // treat both as not set.
  if (n.IsNull()) return "";
  if (!n.IsScalar()) Refuse(n, what + " is not a text");
  return n.Scalar();
}

bool Flag(const YAML::Node& n, const std::string& what, bool null_value) {
  // A key left blank takes the value its caller names, not simply false.
  if (n.IsNull()) return null_value;
  bool b = false;
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) Refuse(n, what + " is not true or false");
  return b;
}

int Version(const YAML::Node& n, const std::string& what, int null_value) {
  // "TLS12" gives 12, so versions compare as plain numbers; a blank value gives null_value. The
  // match is exact, and "tls12" or "TLS1.2" is refused.
  const std::string v = Text(n, what);
  if (v.empty()) return null_value;
  for (int k = 10; k <= 13; ++k)
    if (v == "TLS" + std::to_string(k)) return k;
  Refuse(n, what + " " + Shown(v) + " is none of TLS10, TLS11, TLS12, TLS13");
}

std::string InFolder(const std::string& dir, const std::string& file) {
  // An empty name must stay empty: joined to dir it would look like a file that was given, and the
  // missing-file checks in ReadTls would no longer see it. With dir "conf", "a.pem" becomes
  // "conf/a.pem" and "/a.pem" stays.
  if (file.empty() || file[0] == '/' || dir.empty()) return file;
  return dir + (dir.back() == '/' ? "" : "/") + file;
}

// How deep [ and { nest, and how far a line's indentation goes, in the
// text as it stands: a bound on the parser's recursion.
bool TooDeep(const std::string& text) {
  int depth = 0;
  std::size_t column = 0;
  bool leading = true;
  for (const char c : text) {
    // Only the indentation starts afresh on a new line. The bracket depth carries over, since [
    // and { may stay open across lines.
    if (c == '\n') {
      column = 0;
      leading = true;
      continue;
    }
    // 32 such columns pass and the 33rd is refused. Dashes count as well as spaces because "- - -
    // x" opens a level with each dash, without any deeper indentation.
    if (leading && (c == ' ' || c == '-' || c == '?' || c == ':')) {
      // Block nesting: every two columns of indentation or dashes at most
      // one level.
      if (++column > 2 * kMaxDepth) return true;
      continue;
    }
    leading = false;
    // The 17th bracket open at once is refused. A closing one lowers the depth only above 0, so
    // stray closers cannot earn room for more openers.
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

void ReadTls(const YAML::Node& n, const std::string& dir, WebConfig* c) {
  static const std::set<std::string> kKeys = {"cert_file",
                                              "key_file",
                                              "client_auth_type",
                                              "client_ca_file",
                                              "min_version",
                                              "max_version",
                                              "prefer_server_cipher_suites",
                                              "cipher_suites",
                                              "curve_preferences"};
  std::string auth;
  // Kept so that the checks after the loop can name the line at fault. Each is used only where its
  // key gave a non-empty text, so it has been set by then.
  YAML::Node auth_node, ca_node;
  // The keys can come in any order, so the loop only collects them; whatever depends on two keys
  // together is checked after it.
  for (const auto& [key, v] : Keys(n, "tls_server_config", kKeys)) {
    const std::string what = "tls_server_config: " + key;
    if (key == "cert_file") c->cert_file = InFolder(dir, Text(v, what));
    if (key == "key_file") c->key_file = InFolder(dir, Text(v, what));
    if (key == "client_ca_file") {
      c->client_ca_file = InFolder(dir, Text(v, what));
      ca_node = v;
    }
    if (key == "client_auth_type") {
      auth = Text(v, what);
      auth_node = v;
    }
    // A blank min_version means 12 and a blank max_version 13. A key that is not there at all
    // leaves what WebConfig starts with.
    if (key == "min_version") c->min_version = Version(v, what, 12);
    if (key == "max_version") c->max_version = Version(v, what, 13);
    if (key == "prefer_server_cipher_suites") c->prefer_server_cipher_suites = Flag(v, what, true);
    // Both are listed in kKeys although neither is accepted, so that the verdict gives this reason
    // instead of calling the key unknown.
    if (key == "cipher_suites" || key == "curve_preferences")
      Refuse(v, what + " is not taken: the endpoint's TLS is GnuTLS's, with its own suites and curves");
  }
  // The empty entry covers a client_auth_type that is missing or blank.
  static const std::map<std::string, ClientAuth> kAuth = {
      {"", ClientAuth::kNone},
      {"NoClientCert", ClientAuth::kNone},
      {"RequestClientCert", ClientAuth::kRequest},
      {"RequireAnyClientCert", ClientAuth::kRequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify},
  };
  const auto a = kAuth.find(auth);
  if (a == kAuth.end())
    Refuse(auth_node,
           "tls_server_config: client_auth_type " + Shown(auth) +
               " is none of NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
               "RequireAndVerifyClientCert");
  c->client_auth = a->second;
  // Either file alone turns TLS on, so that half a pair is refused below with the missing one
  // named, and does not pass as plain HTTP.
  c->tls = !c->cert_file.empty() || !c->key_file.empty();
  if (!c->tls && (c->client_auth != ClientAuth::kNone || !c->client_ca_file.empty()))
    Refuse(n, "tls_server_config: a client certificate asked for without cert_file and key_file");
  if (c->tls && c->cert_file.empty()) Refuse(n, "tls_server_config: missing cert_file");
  if (c->tls && c->key_file.empty()) Refuse(n, "tls_server_config: missing key_file");
  // Together with the next check this makes the CA file and the client authentication come both or
  // not at all. Even RequestClientCert, which does not insist on a certificate, needs the CA file.
  if (c->client_auth == ClientAuth::kNone && !c->client_ca_file.empty())
    Refuse(ca_node,
           "tls_server_config: client_ca_file given without a client_auth_type that asks for a certificate");
  if (c->client_auth != ClientAuth::kNone && c->client_ca_file.empty())
    Refuse(auth_node, "tls_server_config: client_auth_type " + Shown(auth) +
                          " needs client_ca_file: a client is asked for a certificate of one of its CAs");
  // Equal versions are fine and allow just that one; 13 with 12 is refused. This has to wait for
  // both keys to be read.
  if (c->min_version > c->max_version) Refuse(n, "tls_server_config: min_version above max_version");
}

void ReadHeaders(const YAML::Node& n, WebConfig* c) {
  // The headers that may be set, with the values each accepts. An empty list accepts any value
  // without a line end.
  static const std::map<std::string, std::vector<std::string>> kHeaders = {
      {"Strict-Transport-Security", {}},
      {"Content-Security-Policy", {}},
      {"X-Frame-Options", {"deny", "sameorigin"}},
      {"X-Content-Type-Options", {"nosniff"}},
      {"X-XSS-Protection", {}},
  };
  if (n.IsNull()) return;
  if (!n.IsMap()) Refuse(n, "http_server_config: headers is not a mapping of keys");
  std::set<std::string> seen;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->first.IsScalar()) Refuse(it->first, "http_server_config: headers has a key that is not a name");
    const std::string name = it->first.Scalar();
    // Names are matched to the letter, so "x-frame-options" is refused although HTTP itself
    // ignores case in header names. That also lets the later verdicts print the name without
    // Shown: it is one of these five.
    const auto h = kHeaders.find(name);
    if (h == kHeaders.end())
      Refuse(it->first, "http_server_config: headers: " + Shown(name) +
                            " cannot be set (only Strict-Transport-Security, Content-Security-Policy, "
                            "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection)");
    if (!seen.insert(name).second) Refuse(it->first, "http_server_config: headers: " + name + " given twice");
    const std::string value = Text(it->second, "http_server_config: headers: " + name);
    // Values are compared exactly too: "deny" passes and "DENY" does not. The verdict lists the
    // choices as "deny or sameorigin".
    if (!h->second.empty() && std::find(h->second.begin(), h->second.end(), value) == h->second.end()) {
      std::string allowed;
      for (const std::string& a : h->second) allowed += (allowed.empty() ? "" : " or ") + a;
      Refuse(it->second, "http_server_config: headers: " + name + " " + Shown(value) + " is not " + allowed);
    }
    // Header values go on the wire as they stand: no line ends in them.
    if (value.find_first_of("\r\n") != std::string::npos)
      Refuse(it->second, "http_server_config: headers: " + name + " holds a line end");
    c->headers.emplace_back(name, value);
  }
}

void ReadHttp(const YAML::Node& n, WebConfig* c) {
  for (const auto& [key, v] : Keys(n, "http_server_config", {"headers", "http2"})) {
    // The value is only checked to be true or false; the result is not stored.
    if (key == "http2") Flag(v, "http_server_config: http2", true);
    if (key == "headers") ReadHeaders(v, c);
  }
}

void ReadUsers(const YAML::Node& n, WebConfig* c) {
  if (n.IsNull()) return;
  if (!n.IsMap()) Refuse(n, "basic_auth_users is not a mapping of users to bcrypt hashes");
  std::set<std::string> seen;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->first.IsScalar()) Refuse(it->first, "basic_auth_users has a user that is not a name");
    const std::string user = it->first.Scalar();
    if (!seen.insert(user).second) Refuse(it->first, "basic_auth_users: " + Shown(user) + " given twice");
    const std::string hash = Text(it->second, "basic_auth_users: " + Shown(user));
    // The verdict names the user and leaves out the text given as the hash, so that it does not
    // end up in a message or a log.
    if (!IsBcryptHash(hash)) Refuse(it->first, "basic_auth_users: " + Shown(user) + ": not a bcrypt hash");
    c->users.emplace_back(user, hash);
  }
  // In order of user name, since no name occurs twice. The same users listed in another order in
  // the file give the same list.
  std::sort(c->users.begin(), c->users.end());
}

}  // namespace

bool IsBcryptHash(const std::string& hash) {
  // $2a$, $2b$ or $2y$, two digits of cost (04 to 31), 53 characters of
  // salt and hash.
  if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0 || std::strchr("aby", hash[2]) == nullptr ||
      hash[3] != '$' || hash[6] != '$')
    return false;
  const std::string cost = hash.substr(4, 2);
  // Comparing as text works because both sides have two characters. The digit checks are still
  // needed: "1x" lies between "04" and "31" as text.
  if (cost < "04" || cost > "31" || !std::isdigit(static_cast<unsigned char>(cost[0])) ||
      !std::isdigit(static_cast<unsigned char>(cost[1])))
    return false;
  // The crypt library has the last word: any answer but OK refuses the hash, also one for a method
  // it has disabled.
  return ::crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

bool SameInConstantTime(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at, and the lengths compared
  // beside them.
  const std::size_t n = std::max(a.size(), b.size());
  // The length has to count by itself: the loop reads a missing byte as 0, so without this "ab"
  // would equal "ab" followed by a NUL byte.
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered without leaving the loop early, so the time taken does not tell
    // where the first one lies.
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool BcryptMatches(const std::string& password, const std::string& hash) {
  // crypt_data is 32 KiB: on the heap, one per call, so that callers on
  // several threads share nothing.
  const auto data = std::make_unique<crypt_data>();
  // The stored hash also serves as the setting: crypt takes the method, cost and salt from its
  // start and returns a string of the same form. The password matches if the two strings are
  // equal. A failure gives null.
  const char* out = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // A password with a NUL in it is not the one crypt hashed.
  if (out == nullptr || password.find('\0') != std::string::npos) return false;
  return SameInConstantTime(out, hash);
}

// Returns an empty string on success, otherwise the reason for the refusal. The result is reset
// first and assigned only at the end, so after a refusal it holds the defaults and not half a
// configuration.
std::string ParseWebConfig(const std::string& text, const std::string& dir, WebConfig* out) {
  *out = WebConfig{};
  // Size and nesting are checked on the raw text, before the parser sees it. Exactly 64 KiB still
  // passes.
  if (text.size() > kMaxText) return "larger than " + std::to_string(kMaxText / 1024) + " KiB";
  if (TooDeep(text)) return "nested deeper than " + std::to_string(kMaxDepth) + " levels";
  try {
    const YAML::Node root = YAML::Load(text);
    // Read into a local, since any of the readers below may throw after it has filled in some of
    // the fields.
    WebConfig c;
    for (const auto& [key, v] :
         Keys(root, "the file", {"tls_server_config", "http_server_config", "basic_auth_users"})) {
      if (key == "tls_server_config") ReadTls(v, dir, &c);
      if (key == "basic_auth_users") ReadUsers(v, &c);
      if (key == "http_server_config") ReadHttp(v, &c);
    }
    *out = std::move(c);
    return {};
  } catch (const Refused& r) {
    return r.why;
  } catch (const YAML::Exception& e) {
    // This clause must stay ahead of the one for std::exception, from which the parser's exception
    // derives, or the line number would be lost. The message is taken without the position that
    // what() adds, as the line is already put in front.
    return (e.mark.line >= 0 ? "line " + std::to_string(e.mark.line + 1) + ": " : "") +
           "not YAML: " + Shown(e.msg);
  } catch (const std::exception& e) {
    return "not YAML: " + Shown(e.what());
  }
}

}  // namespace metrics
