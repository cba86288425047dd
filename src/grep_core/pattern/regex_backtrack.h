// The backtracking engine behind regex_program (whose state it is): the program's state and
// the loop that explores the choices of one match attempt. Internal to the
// pattern engine (grep_core/pattern/pattern_engine.h is the interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grep_core/pattern/regex_limits.h"
#include "grep_core/pattern/regex_dfa.h"
#include "grep_core/pattern/regex_literals.h"
#include "grep_core/pattern/regex_parse.h"
#include "grep_core/pattern/regex_split_table.h"
#include "grep_core/pattern/regex_start_filter.h"
#include "grep_core/pattern/regex_visit_memo.h"


// How this relates to plain recursive backtracking:
//
// A pattern is matched as a sequence of sub-patterns, each a span [q, e) of
// the pattern text: the whole pattern, the rest after an atom, and the left
// and right alternatives of a `|` (a left alternative ends where its `|`
// stands, which is all a separate copy of it would give). re_match_here on a
// span either succeeds, fails, or depends on an ordered list of candidates
// (a span at a line position); its result is the first candidate that
// succeeds, and a match's result is the line position where it ends. So the
// first success found depth-first is the answer of the whole attempt, and
// everything explored short of that has failed.
//
// The engine walks that tree in a loop: a single candidate is simply
// continued with, and a choice keeps its remaining candidates in a frame on
// a heap stack (dropped as soon as its last candidate is taken).
//
// A (choice point, line position) pair can be reached again only after its
// first exploration has ended (a pair never lies below itself, as both the
// pattern and the line position move forward), and an exploration that ends
// without ending the whole search has failed. So once a line has cost more
// than a set number of steps, the engine remembers every pair it visits and
// treats a second visit as a failure: each choice point is then explored at
// most once per line position.
//
// A span start q identifies its span: at most one span starting at q splits
// at a `|`, and at most one does not (its end is fixed by how q was reached),
// so 2q + 1 names a split at q and 2q the quantified atom at q.

// The candidates still to try at one choice point: the span [rest, end) at
// the line positions next, next - 1, ..., low.
struct re_frame {
  uint32_t rest;
  uint32_t end;
  size_t next;
  size_t low;
};

inline constexpr size_t RE_TABLE_MAX = 1024;    // longest pattern given atom tables
inline constexpr size_t RE_TABLE_ATOM_MAX = 64; // longest atom given a table
// A line whose first match ends this far in has its leftmost start found by
// the reversed automaton; before that, trying the starts costs less.
inline constexpr size_t RE_FIND_START_AFTER = 256;

struct regex_backtracker {
  std::string pattern;
  std::vector<uint32_t> split_at; // empty when the pattern holds no `|`
  regex_limits limits;

  bool search_icase = false; // the case mode of next_candidate and first_match
  bool whole_line = false;   // only a match of the whole line counts
  bool nul_ends_line = true;

  // Per line.
  const char *line = nullptr;
  size_t line_len = 0;
  bool icase = false;
  uint64_t steps = 0;
  bool memo_on = false;
  std::vector<re_frame> stack;
  re_visit_memo visited;

  // Leading-byte filters by case mode ([1]: case ignored), made when first
  // needed; like folding, they follow the locale of that moment.
  re_start_filter filters[2];
  bool filter_ready[2] = {false, false};

  uint32_t split_of(size_t q) const { return re_split_of(split_at, q); }
  size_t first_span() const { return !pattern.empty() && pattern[0] == '^' ? 1 : 0; }

  // The whole pattern begins with `x*` or `x+` (and does not split first).
  // A start s that failed tried the rest at every end of x's run from s;
  // the starts inside that run (and at its end) would try only some of
  // those, so they fail too.
  bool head_run = false;

  size_t resume_after(size_t s) const {
    if (!head_run)
      return s + 1;
    while (accepts(0, pattern.size(), s))
      ++s;
    return s + 1;
  }

  // Shortcut tables, for patterns of at most RE_TABLE_MAX bytes, made when
  // first needed: where the atom at q ends when its span runs to the end of
  // the pattern, and (by case mode) the bytes it accepts then. A span that
  // reaches that end holds the same atom (a set or escape cut short by a
  // span end is another atom, and is matched the plain way). `now` is the
  // current line's table, or null.
  std::vector<uint32_t> atom_end;
  std::vector<re_byte_set> atom_bytes[2];
  bool tables_ready[2] = {false, false};
  const re_byte_set *now = nullptr;

  // The line is a span: its end, not a NUL, stops every atom.
  bool accepts(size_t q, size_t e, size_t i) const {
    if (i >= line_len)
      return false;
    const auto c = static_cast<unsigned char>(line[i]);
    if (now && atom_end[q] <= e)
      return now[q][c]; // never holds NUL
    return c != '\0' && re_atom_match(pattern, q, e, c, icase);
  }

  size_t atom_after(size_t q, size_t e) const {
    return now && atom_end[q] <= e ? atom_end[q] : q + re_atom_len(pattern, q, e);
  }

  // True when descend(q, e, i) would fail at once: the span begins with an
  // atom that must take one byte (no split first, no `*` or `?` after it),
  // and it refuses line[i].
  bool fails_at_once(size_t q, size_t e, size_t i) const {
    if (q == e || (e - q == 1 && pattern[q] == '$'))
      return false;
    if (pattern[q] != '\\' && split_of(q) < e)
      return false;
    const size_t after = atom_after(q, e);
    if (after < e && (pattern[after] == '*' || pattern[after] == '?'))
      return false;
    return !accepts(q, e, i);
  }

  void build_atom_tables(bool ic);

  void tick(uint64_t n = 1) {
    steps += n;
    if (!memo_on && steps > limits.memo_after_steps) {
      visited.start(2 * uint64_t{pattern.size()} + 2, uint64_t{line_len} + 1, limits.memo_bitmap_max_bits);
      memo_on = true;
    }
  }

  // The choice point was entered at this position since remembering began;
  // it cannot still be in progress, so it failed there.
  bool explored(size_t node, size_t i) const {
    return memo_on && i <= line_len && visited.contains(node * (uint64_t{line_len} + 1) + i);
  }

  // False when the choice point was already explored at this position.
  bool visit(size_t node, size_t i) {
    if (!memo_on)
      return true;
    const uint64_t key = node * (uint64_t{line_len} + 1) + i;
    if (visited.contains(key))
      return false;
    visited.insert(key);
    return true;
  }

  void push_choice(size_t rest, size_t e, size_t next, size_t low) {
    stack.push_back({static_cast<uint32_t>(rest), static_cast<uint32_t>(e), next, low});
  }

  size_t descend(size_t q, size_t e, size_t i);
  size_t match_at(size_t q, size_t i);

  const re_start_filter &filter(bool ic);

  // The leftmost match in line[0, len), which holds no NUL, in case mode
  // `ic`: its start and end, or false.
  bool find(const char *text, size_t len, bool ic, size_t *start, size_t *end);

  // The seam's fast path, in the search's case mode, made at its first use
  // (in the locale of that moment) when the shortcuts are on: literals that
  // every match holds (null when there are none) and the line automaton
  // (null when backtracking a line costs little more than reading it).
  std::unique_ptr<regex_literals> literals;
  std::unique_ptr<regex_dfa> dfa;
  bool fast_ready = false;
  void prepare_fast();
};
