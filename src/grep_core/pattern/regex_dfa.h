// Whether a line holds a match of a pattern, answered in time linear in the
// line by a lazy DFA over the pattern engine's own reading of the pattern
// (the same remainder splits, anchors, sets and folding), so that the
// backtracking engine runs only on lines known to match.
//
// States are made on demand from sets of pattern positions and kept up to a
// memory cap; once the cap is reached the automaton stops answering (every
// later answer is `unknown`) and the caller backtracks as it would without
// it. Byte classes, folding and the class escapes follow the locale of the
// moment the automaton is made. Not thread-safe: one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class regex_dfa {
public:
  enum class verdict : uint8_t { no, yes, unknown };

  static constexpr std::size_t DEFAULT_MEMORY_CAP = std::size_t{8} << 20;
  // Longer patterns get no automaton (every answer is `unknown`): reading
  // their atoms byte by byte would cost more than it could save.
  static constexpr std::size_t PATTERN_MAX = 4096;

  // The pattern ends at its first NUL, as for the engine.
  // Throws std::bad_alloc.
  regex_dfa(std::string_view pattern, bool case_sensitive, std::size_t memory_cap = DEFAULT_MEMORY_CAP);
  ~regex_dfa();
  regex_dfa(const regex_dfa &) = delete;
  regex_dfa &operator=(const regex_dfa &) = delete;

  // Does regex_find_first find a match in the line [b, e)? The line holds
  // no terminator; a NUL, LF or CR ends what is seen of it, as the end of
  // the C string ends it for the engine. `unknown` once the cap is reached.
  // On `yes`, *match_end (when given) is where the earliest-ending match
  // ends, as an offset from b: the leftmost start lies at or before it.
  // Throws std::bad_alloc.
  verdict line_has_match(const char *b, const char *e, std::size_t *match_end = nullptr);

  // The smallest start at which a match of the line [b, e) begins, for a
  // line line_has_match answered `yes` for; the engine's leftmost start,
  // found by a reversed automaton. SIZE_MAX when unknown (cap reached).
  // Throws std::bad_alloc.
  std::size_t leftmost_start(const char *b, const char *e);

  // True once the cap has been reached (or the pattern is too long).
  bool exhausted() const;

  // Memory held by states now, in bytes.
  std::size_t memory_used() const;

  // How many atoms of the pattern repeat (`*` or `+`): with fewer than two,
  // backtracking a line costs little more than reading it.
  std::size_t repeats() const;

private:
  struct impl;
  std::unique_ptr<impl> impl_;
};
