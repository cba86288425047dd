// The atoms of the pattern language and the one byte each accepts: a plain
// byte, `.`, an escape (`\d` `\w` `\s`, their negations, or a byte taken
// as itself) and a set `[...]` / `[^...]`. Spans [q, e) of the pattern text
// are what the engine matches; an atom never reaches past its span's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grep_core/match/byte_class.h"

// No line position: a failed path, or no candidate left.
inline constexpr size_t RE_FAILED = SIZE_MAX;

inline bool re_match_char(unsigned char pc, unsigned char c, bool icase) {
  return pc == c || (icase && fold_byte(pc) == fold_byte(c));
}

// Escaped bytes other than the class letters compare exactly, never folded.
inline bool re_match_escape(unsigned char esc, unsigned char c) {
  switch (esc) {
  case 'd': return is_digit_byte(c);
  case 'D': return !is_digit_byte(c);
  case 'w': return is_word_byte(c);
  case 'W': return !is_word_byte(c);
  case 's': return is_space_byte(c);
  case 'S': return !is_space_byte(c);
  default: return esc == c;
  }
}

// Set members start at `q` (just after `[`) and run to the first `]` or the
// span end `e`. Ranges compare signed bytes, folded first when case is
// ignored.
inline bool re_match_class(std::string_view pat, size_t q, size_t e, unsigned char c, bool icase) {
  bool negated = false;
  if (q < e && pat[q] == '^') {
    negated = true;
    ++q;
  }
  bool in_set = false;
  while (q < e && pat[q] != ']') {
    const auto m = static_cast<unsigned char>(pat[q]);
    if (q + 2 < e && pat[q + 1] == '-' && pat[q + 2] != ']') {
      const auto hi = static_cast<unsigned char>(pat[q + 2]);
      const int lo_v = icase ? fold_byte(m) : m;
      const int hi_v = icase ? fold_byte(hi) : hi;
      const int c_v = icase ? fold_byte(c) : c;
      const auto lo_s = static_cast<signed char>(lo_v);
      const auto hi_s = static_cast<signed char>(hi_v);
      const auto c_s = static_cast<signed char>(c_v);
      in_set = in_set || (c_s >= lo_s && c_s <= hi_s);
      q += 3;
    } else {
      in_set = in_set || re_match_char(m, c, icase);
      ++q;
    }
  }
  return in_set != negated;
}

// Pattern bytes taken by the atom at q: 2 for an escape, the whole set
// (through its `]`, or to the span end when there is none), else 1.
inline size_t re_atom_len(std::string_view pat, size_t q, size_t e) {
  if (pat[q] == '\\')
    return q + 1 < e ? 2 : 1;
  if (pat[q] != '[')
    return 1;
  size_t p = q + 1;
  if (p < e && pat[p] == '^')
    ++p;
  while (p < e && pat[p] != ']')
    ++p;
  return (p < e ? p + 1 : p) - q;
}

inline bool re_atom_match(std::string_view pat, size_t q, size_t e, unsigned char c, bool icase) {
  switch (pat[q]) {
  case '.': return c != '\0';
  case '\\':
    if (q + 1 < e)
      return re_match_escape(static_cast<unsigned char>(pat[q + 1]), c);
    return re_match_char('\\', c, icase); // a lone trailing backslash is itself
  case '[': return re_match_class(pat, q + 1, e, c, icase);
  default: return re_match_char(static_cast<unsigned char>(pat[q]), c, icase);
  }
}
