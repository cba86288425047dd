// The bounds and shortcuts of the library's pattern engine, apart from the
// program itself so that its backtracking core needs only these.
#pragma once

#include <cstddef>
#include <cstdint>

// When a line starts being remembered, and how: as a bitmap over every
// (choice point, line position) pair while that fits, else as a hash set of
// the pairs visited. Tests lower these to reach every path.
struct regex_limits {
  uint64_t memo_after_steps = uint64_t{1} << 16;
  uint64_t memo_bitmap_max_bits = uint64_t{1} << 28; // 32 MiB
  // Shortcuts that change no result: skip start positions that cannot begin
  // a match (where the first bytes of every match cannot stand, and inside
  // the run of a leading `x*`/`x+` that has failed) and candidates that
  // fail at their first atom; look atoms up in tables. Worked out once per
  // case mode, in the locale of that moment. Off for one-line use and to
  // test that they change nothing.
  bool shortcuts = true;
  // Longest pattern (bytes before its first NUL) the engine's 32-bit frames
  // can hold; tests lower it to reach the refusal.
  std::size_t pattern_max = (std::size_t{1} << 31) - 2;
};
