// A pattern of PCRE2's syntax (look-around, back-references, possessive
// quantifiers), compiled with the JIT where the CPU allows. Match, depth
// and heap limits bound what one line may cost: a line that reaches one is
// no match, and the program remembers that it happened. A valid UTF-8 line
// is searched as UTF-8 (Unicode case folding; \w, \d, \b ASCII, as grep -P
// reads them); any other line byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "grep_core/base/pattern_error.h"

struct pcre2_flags {
  bool case_sensitive = true;
  bool whole_word = false;
  bool multiline = false; // the text is a window of lines (see engine_program)
  // Tests lower these to reach them on small inputs.
  uint32_t match_limit = 10'000'000;
  uint32_t depth_limit = 100'000;
};

class pcre2_program {
public:
  // Null, with `error` filled, when PCRE2 refuses the pattern (which ends at
  // its first NUL). Throws std::bad_alloc.
  static std::unique_ptr<pcre2_program> compile(std::string_view pattern, const pcre2_flags &flags,
                                                pattern_error *error);
  ~pcre2_program();
  pcre2_program(const pcre2_program &) = delete;
  pcre2_program &operator=(const pcre2_program &) = delete;

  // As re2_program::find. Not thread-safe (match data and JIT stack are
  // the program's own). A limit reached is no match and sets limit_hit().
  // Throws std::bad_alloc.
  bool find(const char *text, std::size_t n, std::size_t from, bool utf8, std::size_t *start,
            std::size_t *length);

  // Where a match of some line of the buffer text[0, n) (valid UTF-8) may
  // start, by one search of the whole buffer with line-aware anchors
  // (multi-line mode, every break a newline): into `at`, `n` when there is
  // none. False when the pattern holds what makes such a search unsafe
  // (buffer-edge anchors, negative look-around, verbs, \K) or it once hit a
  // limit.
  // `length`, when given, gets the match's byte length, or SIZE_MAX when
  // `at` is not the start of one.
  bool buffer_candidate(const char *text, std::size_t n, std::size_t *at, std::size_t *length = nullptr);
  // The match buffer_candidate finds is, when it lies inside one line that
  // holds no NUL, that line's own first match (find's answer at 0): nothing
  // in the pattern looks past the match (look-ahead and look-behind other
  // than the whole-word test's one character) or commits to a way through
  // it (atomic groups, possessive repeats), so the bytes after the line's
  // break cannot change which way through the pattern comes first.
  bool buffer_match_is_line_match() const { return buffer_match_is_line_match_; }
  // Bytes [lo, hi] of which every match's first byte is one, as UTF-8 or
  // byte by byte, from PCRE2's table of first code units; false when it
  // has none (a match may be empty, or start with anything).
  bool first_byte_range(unsigned char *lo, unsigned char *hi) const {
    *lo = first_lo_, *hi = first_hi_;
    return first_known_;
  }

  bool limit_hit() const { return limit_hit_; }
  void clear_limit_hit() { limit_hit_ = false; }

private:
  struct impl;
  explicit pcre2_program(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
  bool limit_hit_ = false;
  bool buffer_match_is_line_match_ = false;
  bool first_known_ = false;
  unsigned char first_lo_ = 0, first_hi_ = 0xFF;
};
