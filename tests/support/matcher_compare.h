// The one comparison of a matcher with its oracle: both answers as a
// match_outcome, and a printable description of the case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "grep_core/pattern/pattern_engine.h"
#include "support/reference_matchers.h"

// Found or not, and where: 1-based byte column and byte length (both 0
// when nothing was found).
struct match_outcome {
  bool found = false;
  int32_t col = 0;
  int32_t len = 0;
  bool operator==(const match_outcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const match_outcome &m) {
  return m.found ? os << "match at " << m.col << " of length " << m.len : os << "no match";
}

// The recursive reference's answer.
inline match_outcome reference_regex_outcome(const std::string &pattern, const std::string &line, bool cs) {
  match_outcome m;
  m.found = reference::regex_find(pattern.c_str(), line.c_str(), cs, &m.col, &m.len);
  return m.found ? m : match_outcome{};
}

// A prepared program's answer through find_first.
inline match_outcome regex_outcome(regex_program &program, const std::string &line, bool cs) {
  match_outcome m;
  m.found = program.find_first(line.c_str(), cs, &m.col, &m.len);
  return m.found ? m : match_outcome{};
}

// "pattern '...' line '...' cs=1", bytes outside printable ASCII escaped.
inline std::string describe_case(const std::string &pattern, const std::string &line, bool cs) {
  const auto shown = [](const std::string &s) {
    std::string out;
    for (const unsigned char c : s) {
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    return out;
  };
  return "pattern '" + shown(pattern) + "' line '" + shown(line) + "' cs=" + (cs ? "1" : "0");
}
