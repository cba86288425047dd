// Several literals searched in one pass over a buffer: an Aho-Corasick
// automaton laid out as a dense table over byte classes, so that a buffer
// costs one table step per byte whatever the number of words. One side of
// the seam in grep_core/match/line_program.h, with the literal finder's
// rules for each word (case folding in the locale of the moment it is
// prepared, the word test, a NUL ending the line).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class literal_set {
public:
  // Each word ends at its first NUL; words that are empty or hold a line
  // break can match no line and are left out. Throws std::bad_alloc when memory is short.
  literal_set(const std::vector<std::string_view> &words, bool case_sensitive, bool whole_word,
              bool whole_line = false);

  // The seam. The first position in [begin, end) where an accepted
  // occurrence of a word starts, or `end`.
  const char *next_candidate(const char *begin, const char *end) const;
  // The leftmost accepted occurrence of any word in the line, the longest
  // of those starting there: its 1-based column and length. With
  // whole_line, only a line that is one of the words matches (column 1).
  bool first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) const;
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                  int32_t *out_len) const;

  // A NUL is an ordinary byte of the line (binary files searched as text).
  void set_nul_ends_line(bool on) { nul_ends_line_ = on; }
  std::size_t word_count() const { return words_; }
  std::size_t state_count() const { return stride_ ? delta_.size() / stride_ : 0; }

private:
  struct hit {
    std::size_t start = SIZE_MAX;
    std::size_t len = 0;
  };
  // The leftmost-longest accepted occurrence starting at or after `from`.
  hit leftmost(const char *text, std::size_t n, std::size_t from) const;
  bool accepted(const char *text, std::size_t n, std::size_t start, std::size_t len) const;
  // Lengths of the words that end in a state (longest first).
  const uint32_t *out_begin(uint32_t state) const { return out_lens_.data() + out_start_[state / stride_]; }
  const uint32_t *out_end(uint32_t state) const {
    return out_lens_.data() + out_start_[state / stride_ + 1];
  }

  std::array<uint32_t, 256> class_of_{}; // byte to class, folded bytes alike
  uint32_t stride_ = 0;                  // classes per state
  std::vector<uint32_t> delta_;          // state + class -> next state, states premultiplied by stride_
  uint32_t start_ = 0;                   // the root
  uint32_t first_out_ = UINT32_MAX;      // states from here on end a word
  std::vector<uint32_t> out_start_;      // per state index: where its lengths begin in out_lens_
  std::vector<uint32_t> out_lens_;
  std::size_t max_len_ = 0;
  std::size_t words_ = 0;
  bool whole_word_;
  bool whole_line_;
  bool nul_ends_line_ = true;
  std::array<bool, 256> word_{};
};
