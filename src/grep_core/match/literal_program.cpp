/*
 * Turns the offsets literal_scan finds into what a line program answers: pointers for buffer
 * searches, 1-based columns for line searches. The NUL and whole-line settings act only in
 * match_from, which first_match also goes through; buffer searches ignore them.
 */
#include "grep_core/match/literal_program.h"

#include <cstring>

literal_program::literal_program(std::string_view pattern, bool case_sensitive, bool whole_word)
    : scan_(pattern.substr(0, pattern.find('\0')), case_sensitive, whole_word) {}

const char *literal_program::next_candidate(const char *begin, const char *end) const {
  const std::size_t at = scan_.find_accepted(begin, static_cast<std::size_t>(end - begin), 0);
  return at == literal_scan::npos ? end : begin + at;
}

const char *literal_program::next_candidate_or_nul(const char *begin, const char *end) const {
  const std::size_t at = scan_.find_accepted_or_nul(begin, static_cast<std::size_t>(end - begin), 0);
  return at == literal_scan::npos ? end : begin + at;
}

bool literal_program::first_match(const char *line, std::size_t length, int32_t *out_col,
                                  int32_t *out_len) const {
  return match_from(line, length, 0, out_col, out_len);
}

bool literal_program::match_from(const char *line, std::size_t length, std::size_t start,
                                 int32_t *out_col, int32_t *out_len) const {
  // Shorten the line first, so that the start and whole-line checks below use the length up to the
  // NUL.
  if (nul_ends_line_)
    if (const void *nul = std::memchr(line, '\0', length))
      length = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  if (start > length)
    return false;
  // Once the lengths are equal, only offset 0 leaves room for the literal, so the ordinary search
  // settles whether the line is the literal.
  if (whole_line_ && (start > 0 || length != scan_.size()))
    return false;
  const std::size_t at = scan_.find_accepted(line, length, start);
  if (at == literal_scan::npos)
    return false;
  *out_col = static_cast<int32_t>(at) + 1;
  *out_len = static_cast<int32_t>(scan_.size());
  return true;
}
