// Literal search over a whole buffer (a chunk of a file, not one line):
// candidates come from a vector search for a rare pair of the literal's
// bytes and are verified in place. Case folding and the word test follow the
// locale's tables as they were when the scanner was prepared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grep_core/base/cpu_level.h"

// How common a byte is in source text and prose, 0 (never seen) to 255 (the
// space): a log-scaled count over a C header tree and a set of licence and
// manual texts. Picks the bytes to look for.
uint8_t byte_frequency_rank(unsigned char b);

// Prepared once per search and then only read, so one scanner may serve any
// number of threads at once. Texts are byte ranges: NUL is an ordinary byte.
class literal_scan {
public:
  static constexpr std::size_t npos = SIZE_MAX;

  // Throws std::bad_alloc. `level` above what the CPU runs is lowered.
  literal_scan(std::string_view needle, bool case_sensitive, bool whole_word,
               simd_level level = simd_level_best());

  // Start of the first occurrence at or after `from` in text[0, n), bytes
  // compared exactly or folded; npos if none. Ignores the word test.
  std::size_t find(const char *text, std::size_t n, std::size_t from) const;

  // Start of the first occurrence at or after `from` that a line search
  // accepts: none for an empty literal or one holding a line break (no line
  // holds one); with whole_word only one with no word byte on either side
  // inside text[0, n). A rejected occurrence resumes one byte after its
  // start, so overlapping ones get their turn. Line breaks and NUL are never
  // word bytes, so over a buffer of many lines this gives, line by line,
  // what a search of each line alone gives.
  std::size_t find_accepted(const char *text, std::size_t n, std::size_t from) const;

  // The first of find_accepted's answer and the first NUL at or after
  // `from`, in one pass over the bytes where the CPU allows: for a text
  // that a NUL ends, whose end is not known yet.
  std::size_t find_accepted_or_nul(const char *text, std::size_t n, std::size_t from) const;

  std::size_t size() const { return needle_.size(); }
  simd_level level() const { return level_; }
  // The two offsets in the literal whose bytes are looked for (tests).
  std::size_t pair_first() const { return i1_; }
  std::size_t pair_second() const { return i2_; }

private:
  template <bool Fold> bool verify(const char *at) const;
  // npos - 1: the rare byte proved common; `from` is where to go on.
  std::size_t find_rare_byte(const char *text, std::size_t n, std::size_t &from) const;
  template <bool Fold> std::size_t find_portable(const char *text, std::size_t n, std::size_t from) const;
  template <bool Fold> std::size_t find_sse2(const char *text, std::size_t n, std::size_t from) const;
  template <bool Fold, bool Nul = false>
  std::size_t find_avx2(const char *text, std::size_t n, std::size_t from) const;
  // find, or the first NUL when it comes first.
  std::size_t find_or_nul(const char *text, std::size_t n, std::size_t from) const;
  bool word_bound(const char *text, std::size_t n, std::size_t at) const;

  std::string needle_;        // folded when !case_sensitive
  bool case_sensitive_;
  bool whole_word_;
  bool never_;                // empty, or holds CR or LF
  simd_level level_;
  std::size_t i1_ = 0, i2_ = 0; // rare pair: offsets into the literal
  bool rare_single_ = true;     // no other byte folds like the one at i1_
  // The bytes that stand for the pair's bytes: two fold partners, or the
  // same byte twice. When a byte has more partners than two, the vector
  // kernels are not used.
  std::array<unsigned char, 2> b1_{}, b2_{};
  std::array<unsigned char, 256> fold_{};
  std::array<bool, 256> word_{};
};
