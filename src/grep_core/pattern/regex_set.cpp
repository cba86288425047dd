/*
 * Asks one program per pattern, in the order given, and folds their answers into one.
 */
#include "grep_core/pattern/regex_set.h"

regex_set::regex_set(const std::vector<std::string_view> &patterns, bool case_sensitive, regex_limits limits) {
  programs_.reserve(patterns.size());
  for (std::string_view p : patterns)
    programs_.push_back(std::make_unique<regex_program>(p, case_sensitive, limits));
}

const char *regex_set::next_candidate(const char *begin, const char *end) {
  const char *first = end;
  for (auto &p : programs_) {
    // The best candidate so far becomes the next program's end, so later patterns search only the
    // text before it.
    first = p->next_candidate(begin, first);
    if (first == begin)
      break;
  }
  return first;
}

bool regex_set::match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                           int32_t *out_len) {
  bool found = false;
  for (auto &p : programs_) {
    int32_t col = 0, len = 0;
    if (!p->match_from(line, length, from, &col, &len))
      continue;
    // `!found` is tested first because the outputs hold no match yet. With column 3, length 2
    // stored, (3, 5) replaces it but (4, 9) does not.
    if (!found || col < *out_col || (col == *out_col && len > *out_len)) {
      *out_col = col;
      *out_len = len;
      found = true;
    }
  }
  // On false the caller's outputs were never written.
  return found;
}

void regex_set::set_whole_line(bool on) {
  for (auto &p : programs_)
    p->set_whole_line(on);
}

void regex_set::set_nul_ends_line(bool on) {
  for (auto &p : programs_)
    p->set_nul_ends_line(on);
}
