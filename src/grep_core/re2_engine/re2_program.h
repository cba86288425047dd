// A pattern of RE2's syntax, prepared once for a search: linear time in the
// line for every pattern. Each line is searched as UTF-8 when it is valid
// UTF-8 and byte by byte (each byte one Latin-1 character, as grep reads
// text in the C locale) when it is not, so no byte is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/base/pattern_error.h"

namespace re2 {
class RE2;
}

struct re2_flags {
  bool case_sensitive = true; // false: Unicode simple case folding
  bool whole_word = false;    // a match whose neighbours are not word characters
  bool multiline = false;     // the text is a window of lines (see engine_program)
};

class re2_program {
public:
  // Null, with `error` filled, when RE2 refuses the pattern (which ends at
  // its first NUL). Throws std::bad_alloc.
  static std::unique_ptr<re2_program> compile(std::string_view pattern, const re2_flags &flags,
                                              pattern_error *error);
  ~re2_program();

  // The leftmost match starting at or after `from` in text[0, n), judged as
  // part of the whole text (anchors and word tests see what stands before
  // `from`): on true its 0-based start and byte length. `utf8`: the text is
  // valid UTF-8. Thread-safe.
  bool find(const char *text, std::size_t n, std::size_t from, bool utf8, std::size_t *start,
            std::size_t *length) const;

  // Byte strings of which every match holds at least one, ASCII letters to be
  // compared without case, from RE2's own reading of the pattern; empty when
  // no such set is known (then every line may match).
  const std::vector<std::string> &required_atoms() const { return atoms_; }

  // Where a match of some line of the buffer text[0, n) (valid UTF-8) may
  // start, by one search of the whole buffer: its leftmost match, which no
  // line's match can precede, as the pattern has no anchors and the breaks
  // are no word characters; `n` when there is none. False when the pattern
  // has anchors (whose meaning a buffer would change). `length`, when
  // given, gets the match's byte length, or SIZE_MAX when `at` is not the
  // start of one. Thread-safe.
  bool buffer_candidate(const char *text, std::size_t n, std::size_t *at, std::size_t *length = nullptr) const;
  // The match that starts at byte `at` of text[0, n), judged as part of
  // the whole text and by the rule of the leftmost match (the way through
  // the pattern find would take there): on true its byte length. A search
  // anchored at `at` runs the forward automaton only, where find also runs
  // one backwards to learn the start. False when there is none, or when
  // the program is wrapped for whole words (its match is a group).
  // Thread-safe.
  bool match_at(const char *text, std::size_t n, std::size_t at, bool utf8, std::size_t *length) const;
  // The match buffer_candidate finds is, when it lies inside one line, that
  // line's own first match (find's answer at 0): the pattern is searched
  // as it is, not wrapped for whole words.
  bool buffer_match_is_line_match() const { return buffer_ && group_ == 0; }
  // Bytes [lo, hi] of which every match's first byte is one, as UTF-8 or
  // byte by byte, from RE2's reading of the pattern; false when no such
  // range is known (a match may be empty, or start with anything).
  bool first_byte_range(unsigned char *lo, unsigned char *hi) const {
    *lo = first_lo_, *hi = first_hi_;
    return first_known_;
  }

private:
  re2_program() = default;
  std::unique_ptr<re2::RE2> utf8_, bytes_;
  const re2::RE2 *buffer_ = nullptr; // utf8_ when a buffer search is safe
  int group_ = 0; // the capture that is the match (1 when wrapped for whole words)
  bool first_known_ = false;
  bool context_free_ = false; // no anchor or word test: a match never looks outside itself
  unsigned char first_lo_ = 0, first_hi_ = 0xFF;
  std::vector<std::string> atoms_;
};
