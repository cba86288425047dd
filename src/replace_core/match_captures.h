// The capture groups of a match an engine found: the search tells where a
// match is; this reads its groups again with the engine's own library, the
// pattern anchored at both ends of that match.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class match_captures {
public:
  // `pcre2` false: RE2. Null when the library refuses the pattern.
  static std::unique_ptr<match_captures> compile(std::string_view pattern, bool pcre2, bool case_sensitive);
  ~match_captures();

  // The groups (0 the whole match) of the match [start, start + length) of
  // `line`, judged within the whole line; false when the pattern does not
  // match exactly there. Unset groups are empty.
  bool groups(std::string_view line, std::size_t start, std::size_t length, std::vector<std::string_view> *out);

  // The number of the group `name`, or -1.
  int group_number(const std::string &name) const;

private:
  match_captures() = default;
  struct impl;
  std::unique_ptr<impl> p_;
};
