// The library's small pattern language: single-byte atoms, `*` `+` `?`, `^`
// and `$` anchors and `|` alternation, matched by backtracking.
//
// Matching never recurses: choices are kept on a heap stack, so no pattern or
// line can exhaust the thread's stack. Once one line has cost more than a
// fixed number of steps, every choice point (a quantified atom or a split at
// `|`) is explored at most once per line position for the rest of that line,
// which bounds every line by a polynomial in its length. Results are those
// of plain backtracking; the shortcuts of a prepared program (regex_limits)
// only pass over work that would fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "grep_core/pattern/regex_limits.h"

// A pattern prepared once for many lines. find_first gives exactly the
// result of regex_find_first for the same pattern; it is not thread-safe
// (it keeps scratch memory), so use one program per thread.
// The pattern ends at its first NUL byte, as a C string would.
class regex_program {
public:
  // Throws std::length_error for a pattern longer than limits.pattern_max
  // (2 GiB by default), std::bad_alloc when memory is short.
  explicit regex_program(std::string_view pattern, regex_limits limits = {});
  // The same, prepared for a search in one case mode: the mode of
  // next_candidate and first_match (the seam of grep_core/match/line_program.h).
  regex_program(std::string_view pattern, bool case_sensitive, regex_limits limits = {});
  ~regex_program();
  regex_program(const regex_program &) = delete;
  regex_program &operator=(const regex_program &) = delete;

  // The seam (see line_program.h). The first position in [begin, end) where
  // a match may start, or `end` when no line within the buffer can match;
  // `begin` when the pattern may match nothing or the shortcuts are off.
  // May throw std::bad_alloc while preparing the start filter.
  const char *next_candidate(const char *begin, const char *end);
  // The leftmost match in the line [line, line + length), which ends at its
  // first NUL: on true, its 1-based byte column and byte length (may be 0).
  // Same result as find_first on that line. May throw like find_first.
  bool first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len);
  // The leftmost match starting at or after byte `from` of the line (the
  // seam's match_from): the language has no look-behind, so only a leading
  // `^` cares what stands before `from`. May throw like find_first.
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                  int32_t *out_len);

  // Extensions of a search: a line matches only when the whole line does
  // (a match from its first byte to its end, in any of the ways the
  // pattern can match, not only the first one preferred); a NUL is an
  // ordinary byte of the line, which no atom matches (binary files
  // searched as text).
  void set_whole_line(bool on);
  void set_nul_ends_line(bool on);

  // May throw std::bad_alloc while remembering a costly line (the hash set
  // stops at 256 MiB) or while preparing the shortcuts of a case mode.
  bool find_first(const char *line, bool case_sensitive, int32_t *out_col, int32_t *out_len);

  // False only when no match can lie anywhere inside `text`: every match
  // begins with a few bytes that never stand there in a row. So a text
  // without them holds no matching line. True for a pattern that may match
  // nothing. May throw std::bad_alloc like find_first.
  bool may_match_within(std::string_view text, bool case_sensitive);

private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Leftmost match of `pattern` in `line`; only on true are the non-NULL
// outputs written (1-based byte column, byte length, which may be 0).
// Prepares a regex_program each call, so it may throw std::bad_alloc.
bool regex_find_first(const char *pattern, const char *line, bool case_sensitive, int32_t *out_col,
                      int32_t *out_len);
