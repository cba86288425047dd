// The multi-literal search one word at a time: each word's own literal
// program over the line, the leftmost match of any kept, the longest of
// those starting there. The oracle of literal_set, which does it in one
// pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/match/literal_program.h"
#include "grep_core/match/literal_set.h"

namespace reference {

struct set_hit {
  bool found = false;
  int32_t col = 0;
  int32_t len = 0;
  bool operator==(const set_hit &) const = default;
};

inline set_hit words_match_from(const std::vector<std::string> &words, std::string_view line, std::size_t from,
                                bool cs, bool ww, bool whole_line) {
  set_hit best;
  for (const std::string &w : words) {
    literal_program one(w, cs, ww);
    one.set_whole_line(whole_line);
    int32_t col = 0, len = 0;
    if (!one.match_from(line.data(), line.size(), from, &col, &len))
      continue;
    if (!best.found || col < best.col || (col == best.col && len > best.len))
      best = {true, col, len};
  }
  return best;
}

// Empty when the set gives the oracle's answer at every start of the line
// and its candidate over the whole text is never late; else what differs.
inline std::string compare_set(const std::vector<std::string> &words, const std::string &text, bool cs, bool ww,
                               bool whole_line) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  const literal_set set(views, cs, ww, whole_line);
  // Line by line, every start.
  std::size_t first_line_hit = std::string::npos;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + at, end - at);
    for (std::size_t from = 0; from <= line.size(); ++from) {
      const set_hit want = words_match_from(words, line, from, cs, ww, whole_line);
      set_hit got;
      got.found = set.match_from(line.data(), line.size(), from, &got.col, &got.len);
      if (!got.found)
        got = {};
      if (!(want == got))
        return "line at " + std::to_string(at) + " from " + std::to_string(from) + ": want " +
               std::to_string(want.found) + "/" + std::to_string(want.col) + "/" + std::to_string(want.len) +
               " got " + std::to_string(got.found) + "/" + std::to_string(got.col) + "/" +
               std::to_string(got.len);
      if (from == 0 && want.found && first_line_hit == std::string::npos)
        first_line_hit = at;
    }
    at = end + 1;
  }
  const char *c = set.next_candidate(text.data(), text.data() + text.size());
  const std::size_t cand = static_cast<std::size_t>(c - text.data());
  if (first_line_hit != std::string::npos && cand > first_line_hit + 0 &&
      text.find_first_of("\r\n", first_line_hit) < cand)
    return "candidate " + std::to_string(cand) + " after the first matching line at " +
           std::to_string(first_line_hit);
  if (first_line_hit == std::string::npos && !whole_line && cand != text.size())
    return "candidate " + std::to_string(cand) + " in a text without a match";
  return "";
}

} // namespace reference
