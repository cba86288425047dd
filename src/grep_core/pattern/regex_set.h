// Several patterns of the library's language, of which a line must match
// any: one side of the seam in grep_core/match/line_program.h. The language
// has no groups, so patterns cannot be joined into one alternation without
// changing what a `|` of theirs splits; each is prepared as it stands and
// asked in turn. The leftmost match of any wins, the longest of those
// starting there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "grep_core/pattern/pattern_engine.h"

class regex_set {
public:
  // Throws what regex_program's constructor throws.
  regex_set(const std::vector<std::string_view> &patterns, bool case_sensitive, regex_limits limits = {});

  const char *next_candidate(const char *begin, const char *end);
  bool first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) {
    return match_from(line, length, 0, out_col, out_len);
  }
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col, int32_t *out_len);

  void set_whole_line(bool on);
  void set_nul_ends_line(bool on);

private:
  std::vector<std::unique_ptr<regex_program>> programs_;
};
