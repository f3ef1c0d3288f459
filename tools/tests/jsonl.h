// SPDX-License-Identifier: MIT
// The tools' jsonl output read back in tests: one flat object a line, each
// value a string, a number or null.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct JsonLine {
  std::map<std::string, std::string> text;
  std::map<std::string, double> num;
  std::map<std::string, bool> null;
  std::string raw;
  std::string Str(const std::string& k) const {
    return text.count(k) != 0 ? text.at(k) : "<missing " + k + ">";
  }
  double Num(const std::string& k) const { return num.count(k) != 0 ? num.at(k) : NAN; }
  bool Null(const std::string& k) const { return null.count(k) != 0; }
  std::size_t keys() const { return text.size() + num.size() + null.size(); }
};

// One line; false when it is not a flat JSON object. Strings are unescaped
// (\" \\ \/ \b \f \n \r \t and \u00XX).
bool ParseJsonLine(const std::string& s, JsonLine* out);

// Every line of a program's output, each a failure of the test when it is
// not a flat object.
std::vector<JsonLine> ParseJsonLines(const std::string& out);

}  // namespace e2e
