// A literal prepared once for a search: the literal finder's rules over
// spans of a buffer, one side of the seam in grep_core/match/line_program.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grep_core/match/literal_scan.h"

class literal_program {
public:
  // `pattern` ends at its first NUL. Folding follows the locale of this
  // moment. Throws std::bad_alloc when memory is short.
  literal_program(std::string_view pattern, bool case_sensitive, bool whole_word);

  // Extensions of a search: only a line that is the literal matches
  // (whole_line); a NUL is an ordinary byte of the line (binary files
  // searched as text).
  void set_whole_line(bool on) { whole_line_ = on; }
  void set_nul_ends_line(bool on) { nul_ends_line_ = on; }

  // The first position in [begin, end) where an occurrence starts that the
  // word test (when asked for) accepts inside the buffer, or `end` when
  // there is none. Breaks and NUL are not word bytes, so that is never
  // later than the first match of a line of the buffer. An empty literal,
  // or one holding a line break, has none.
  const char *next_candidate(const char *begin, const char *end) const;
  // The same, or the first NUL of [begin, end) when it comes first, in one
  // pass: for a buffer that a NUL may end, not looked at yet.
  const char *next_candidate_or_nul(const char *begin, const char *end) const;

  // The leftmost accepted occurrence in the line [line, line + length),
  // which ends at its first NUL: on true, its 1-based byte column and byte
  // length. The same answer as fixed_find_first on that line.
  bool first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) const;
  // The leftmost accepted occurrence starting at or after byte `from`, the
  // word test looking at the whole line; the column counts from its start.
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                  int32_t *out_len) const;

  // True when a candidate that next_candidate finds from a line start is
  // that line's first match, `size()` bytes long, as long as no NUL before
  // it ends the line: unless the whole line must be the literal.
  bool candidate_is_match() const { return !whole_line_; }
  std::size_t size() const { return scan_.size(); }

private:
  literal_scan scan_;
  bool whole_line_ = false;
  bool nul_ends_line_ = true;
};
