// grep's pattern dialects, read the way GNU grep reads them and written in
// the syntax RE2 and PCRE2 share, for the library's "engine" option.
#pragma once

#include <string>
#include <string_view>

enum class pattern_dialect { basic, extended };

struct translated_pattern {
  std::string pattern;   // in the shared syntax
  bool needs_pcre2 = false; // back-references or \< \>, which RE2 lacks
  bool plain = false;    // no special byte at all: the literal search serves it
};

// False, with `error` set, for a pattern grep would refuse too (a trailing
// backslash, an unclosed bracket or \( group).
bool translate_pattern(std::string_view pattern, pattern_dialect dialect, translated_pattern *out,
                       std::string *error);
