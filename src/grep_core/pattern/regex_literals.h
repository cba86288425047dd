// Literals that every match of a pattern must contain, and a search of a
// buffer for them: a line that holds none of them cannot match, so it is
// never tried.
//
// For each alternative (as the engine's splits at `|` give them, remainders
// included) the longest run of plain bytes that no match can skip: an atom
// that accepts one byte (or, with case ignored, one byte and its fold
// partners) with no quantifier or with `+`; `*` and `?` break a run. With
// case ignored the literals are folded and compared folded. Derived from the
// engine's own atom test, in the locale of the moment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class regex_literals {
public:
  // At most this many literals are kept; a pattern that would need more
  // gets none (every line is a candidate).
  static constexpr std::size_t MAX_LITERALS = 16;

  // Throws std::bad_alloc.
  regex_literals(std::string_view pattern, bool case_sensitive);

  // True when there is nothing to look for: every line may match.
  bool none() const { return literals_.empty(); }

  // The literals (folded when case is ignored), in no particular order.
  const std::vector<std::string> &literals() const { return literals_; }

  // Whether any literal occurs in `text` (true with none()): one short text,
  // such as a line, with nothing allocated.
  bool occurs_in(std::string_view text) const;

  // Offset of the first occurrence of any literal in `text` (0 with none()),
  // or SIZE_MAX; nothing allocated, and nothing read past that occurrence
  // but a block of the pair filter.
  std::size_t first_in(std::string_view text) const;

  // A search of one text for the literals, front to back. Where each anchor
  // byte stands next is remembered, so that the calls for one text cost one
  // pass over it in all. The literals must outlive it.
  class cursor {
  public:
    cursor(const regex_literals &lits, std::string_view text);

    // Offset of the first byte of the first occurrence of any literal that
    // starts at or after `from`; SIZE_MAX when there is none. With none()
    // every offset is a candidate: `from` itself (SIZE_MAX past the end).
    std::size_t next(std::size_t from);

  private:
    void advance(std::size_t k, std::size_t start);

    const regex_literals &lits_;
    std::string_view text_;
    // Per anchor: the first fit at or after searched_[k] that is not known
    // to be false (SIZE_MAX: none).
    std::vector<std::size_t> next_, searched_;
  };

private:
  // One memchr stream per byte that an anchor byte of a literal folds
  // with: the literal whose rarest byte it is, and where that byte stands.
  struct anchor {
    unsigned char byte;
    uint8_t literal;
    std::size_t offset;
  };

  // Several literals are looked for together by two of their rarest bytes
  // each, 16 starts at a time, when every such byte folds with nothing or
  // only with its other ASCII case. A byte test: (x | 0x20) == byte when
  // `fold`, else x == byte.
  struct pair {
    unsigned char byte[2];
    bool fold[2];
    uint32_t offset[2];
  };

  bool matches_at(const std::string &lit, const char *p) const;
  std::size_t first_fit(const anchor &a, std::string_view text, std::size_t limit) const;
  std::size_t next_by_pairs(std::string_view text, std::size_t from) const;

  std::vector<std::string> literals_;
  bool folded_ = false;
  std::array<unsigned char, 256> fold_{};
  std::vector<anchor> anchors_;
  std::vector<pair> pairs_; // empty: look by anchors
  // With AVX2 and 2 to 8 literals (case folding ASCII only), all are looked
  // for in one pass first: per literal one bit in nibble tables of its first
  // `width` bytes (both cases of a folded letter), 32 starts a block.
  struct nibble_tables {
    std::size_t width = 0; // 0: not used
    uint8_t lo[3][16];
    uint8_t hi[3][16];
  };
  nibble_tables nibbles_{};
  std::size_t pair_reach_ = 0; // bytes a block of starts reads past its first start, minus 15
};
