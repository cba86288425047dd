// A literal prepared once for a search: the literal finder's rules over
// spans of a buffer, one side of the seam in grep_core/match/line_program.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class literal_program {
public:
  // `pattern` ends at its first NUL. Folding follows the locale of this
  // moment. Throws std::bad_alloc when memory is short.
  literal_program(std::string_view pattern, bool case_sensitive, bool whole_word);

  // The first position in [begin, end) where an occurrence starts (whether
  // or not the word test would accept it), or `end` when there is none. An
  // empty literal has none.
  const char *next_candidate(const char *begin, const char *end) const;

  // The leftmost accepted occurrence in the line [line, line + length),
  // which ends at its first NUL: on true, its 1-based byte column and byte
  // length. The same answer as fixed_find_first on that line.
  bool first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) const;
  // The leftmost accepted occurrence starting at or after byte `from`, the
  // word test looking at the whole line; the column counts from its start.
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                  int32_t *out_len) const;

private:
  // The first occurrence starting in [from, end), or NULL.
  const char *find(const char *from, const char *end) const;
  const char *find_folded(const char *from, const char *end) const;

  std::string pattern_;
  bool case_sensitive_;
  bool whole_word_;
  std::array<unsigned char, 256> fold_; // fold_byte of every byte when prepared, or itself
  // The pattern byte whose fold partners are likely rarest in text, and
  // those partners.
  std::size_t anchor_ = 0;
  std::array<unsigned char, 256> members_{};
  std::size_t member_count_ = 0;
};
