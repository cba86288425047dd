// The line automaton: it must say "this line holds a match" exactly when the
// pattern engine finds one, and give the engine's leftmost start, on every
// odd rule of the language; past its memory cap it stops answering rather
// than answer wrong.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "grep_core/pattern/pattern_engine.h"
#include "grep_core/pattern/regex_dfa.h"
#include "support/generators.h"
#include "support/reference_matchers.h"

namespace {

using verdict = regex_dfa::verdict;

std::string show(const std::string &pattern, const std::string &line, bool cs) {
  return "pattern '" + pattern + "' line '" + line + "' cs=" + std::to_string(cs);
}

// The automaton's answer and leftmost start against an expected engine
// result (col 0: no match).
testing::AssertionResult agrees(regex_dfa &dfa, const std::string &pattern, const std::string &line, bool cs,
                                bool expected, int32_t col) {
  size_t match_end = SIZE_MAX;
  const verdict v = dfa.line_has_match(line.data(), line.data() + line.size(), &match_end);
  if (v != (expected ? verdict::yes : verdict::no))
    return testing::AssertionFailure() << show(pattern, line, cs) << ": automaton says "
                                       << static_cast<int>(v) << ", engine " << expected;
  if (expected) {
    // The earliest-ending match ends at or after the leftmost start.
    if (match_end < static_cast<size_t>(col - 1) || match_end > line.size())
      return testing::AssertionFailure() << show(pattern, line, cs) << ": match end " << match_end;
    const size_t start = dfa.leftmost_start(line.data(), line.data() + line.size());
    if (start != static_cast<size_t>(col - 1))
      return testing::AssertionFailure() << show(pattern, line, cs) << ": leftmost start " << start
                                         << ", engine column " << col;
  }
  return testing::AssertionSuccess();
}

TEST(RegexDfa, FollowsEveryRuleOfTheLanguage) {
  const struct {
    const char *pattern;
    const char *line;
    bool cs;
    int32_t col; // 0: no match
  } cases[] = {
      {"a|b", "xxb", true, 3},
      {"^foo|bar", "bar baz", true, 1},
      {"^foo|bar", "xbar", true, 0}, // the caret binds every alternative
      {"x|^y", "a^y", true, 2},       // a later caret is a byte
      {"foo$|bar", "foo bar", true, 5},
      {"a$b", "a$b", true, 1},
      {"a$$", "xa$", true, 2},
      {"a$", "ab", true, 0},
      {"$", "abc", true, 4},
      {"", "", true, 1},
      {"^$", "a", true, 0},
      {"|ab", "xab", true, 1}, // empty left alternative matches at once
      {"\\d|x", "x", true, 0}, // the remainder after an escape splits
      {"\\d|x", "5", true, 1},
      {"\\dab|x", "5x", true, 1},
      {"\\dab|x", "x", true, 0},
      {"]a|b", "b", true, 0}, // bracket counter below 0: no top-level split
      {"]a|b", "x]b", true, 2},
      {"]x[a|b]", "]xa", true, 1}, // left `]x[a` holds an unclosed set
      {"]x[a|b]", "b]", true, 1},
      {"]x[a|b]", "]x|", true, 0},
      {"[a|b]", "|", true, 1},
      {"[^0-9]", "123", true, 0},
      {"[]a]", "a]", true, 0}, // empty set
      {"[^]x", "ax", true, 1},
      {"[abc", "zb", true, 2}, // no closing bracket
      {"[\xFF-\x80]", "\xC0", true, 0},
      {"[\x80-a]", "\xC3", true, 1}, // signed: 0x80.. below ASCII
      {"[\x80-a]", "b", true, 0},
      {"[A-Z]+", "abcD", true, 4},
      {"[A-Z]+", "abcD", false, 1},
      {"[B-a]", "_", true, 1},
      {"[B-a]", "_", false, 0}, // folded bounds b..a hold nothing
      {"\\A", "a", false, 0},   // escaped bytes compare exactly
      {"*a", "x*a", true, 2},   // a leading star is a byte
      {"a**", "b*", true, 2},   // a quantifier after a quantifier is an atom
      {"a?+", "+", true, 1},
      {"ab\\", "xab\\", true, 2}, // a lone trailing backslash
      {"a\\|b", "a|b", true, 1},
      {"(a){2}", "(a){2}", true, 1},
      {"colou?r", "colr", true, 0},
      {"a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", true, 0},
      {".", "", true, 0},
  };
  for (const auto &c : cases) {
    // The expected results are checked against the engine first, so the
    // table cannot drift from it.
    int32_t col = 0, len = 0;
    const bool found = regex_find_first(c.pattern, c.line, c.cs, &col, &len);
    ASSERT_EQ(found, c.col != 0) << show(c.pattern, c.line, c.cs);
    if (found) {
      ASSERT_EQ(col, c.col) << show(c.pattern, c.line, c.cs);
    }
    regex_dfa dfa(c.pattern, c.cs);
    EXPECT_TRUE(agrees(dfa, c.pattern, c.line, c.cs, found, col));
  }
}

// What a line shows the automaton ends at its first NUL, LF or CR.
TEST(RegexDfa, LineEndsAtNulAndLineBreaks) {
  const std::string line("xab\0ab", 6);
  for (const char *pattern : {"b$", "ab$", "^xab$"}) {
    regex_dfa dfa(pattern, true);
    EXPECT_EQ(dfa.line_has_match(line.data(), line.data() + line.size()), verdict::yes) << pattern;
  }
  regex_dfa behind("abab", true);
  EXPECT_EQ(behind.line_has_match(line.data(), line.data() + line.size()), verdict::no);
  for (const std::string brk : {"\n", "\r"}) {
    const std::string broken = "xa" + brk + "b";
    regex_dfa across("a.b", true);
    EXPECT_EQ(across.line_has_match(broken.data(), broken.data() + broken.size()), verdict::no);
    regex_dfa at_end("a$", true);
    EXPECT_EQ(at_end.line_has_match(broken.data(), broken.data() + broken.size()), verdict::yes);
  }
}

// Random patterns full of the odd rules against the recursive reference on
// short lines and against the engine on longer ones; each automaton serves
// many lines, so states made for one line are reused by the next.
TEST(RegexDfa, AgreesWithTheEngineOnRandomPatterns) {
  pattern_maker make(4711);
  int matched = 0, total = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string pattern = make();
    for (bool cs : {true, false}) {
      regex_dfa dfa(pattern, cs);
      regex_program program(pattern);
      for (int k = 0; k < 8; ++k) {
        const bool short_line = k < 5;
        std::string line = short_line ? make.line(9) : make.line(6) + std::string(make.roll(60), "aAb"[k % 3]) +
                                                           make.line(6);
        int32_t col = 0, len = 0;
        const bool expected = short_line ? reference::regex_find(pattern.c_str(), line.c_str(), cs, &col, &len)
                                         : program.find_first(line.c_str(), cs, &col, &len);
        ASSERT_TRUE(agrees(dfa, pattern, line, cs, expected, col));
        matched += expected;
        ++total;
      }
      ASSERT_FALSE(dfa.exhausted()) << pattern;
    }
  }
  EXPECT_GT(matched, total / 5); // both outcomes are well represented
  EXPECT_LT(matched, total * 4 / 5);
}

// With a cap too small for the states a line needs, the automaton gives up
// (and stays given up) instead of answering wrong; the answers it gave
// before were right.
TEST(RegexDfa, MemoryCapEndsAnsweringNeverAnswersWrong) {
  pattern_maker make(99);
  int gave_up = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string pattern = make();
    const bool cs = round % 2;
    regex_dfa dfa(pattern, cs, 300 + make.roll(1500));
    for (int k = 0; k < 6; ++k) {
      const std::string line = make.line(12);
      int32_t col = 0, len = 0;
      const bool expected = reference::regex_find(pattern.c_str(), line.c_str(), cs, &col, &len);
      const bool was_exhausted = dfa.exhausted();
      const verdict v = dfa.line_has_match(line.data(), line.data() + line.size());
      if (v == verdict::unknown) {
        ASSERT_TRUE(dfa.exhausted());
        continue;
      }
      ASSERT_FALSE(was_exhausted);
      ASSERT_EQ(v, expected ? verdict::yes : verdict::no) << show(pattern, line, cs);
      if (expected) {
        const size_t start = dfa.leftmost_start(line.data(), line.data() + line.size());
        ASSERT_TRUE(start == SIZE_MAX || start == static_cast<size_t>(col - 1)) << show(pattern, line, cs);
      }
    }
    gave_up += dfa.exhausted();
    if (dfa.exhausted()) {
      const char *a = "a";
      EXPECT_EQ(dfa.line_has_match(a, a + 1), verdict::unknown);
    }
  }
  EXPECT_GT(gave_up, 100);
  // Where states blow up (an `a` 22 bytes before a `c` that never comes:
  // every mix of the last 22 bytes is a state), the cap is reached and the
  // answer is unknown, not wrong.
  std::string blowup = "a";
  for (int i = 0; i < 22; ++i)
    blowup += "[ab]";
  blowup += "c";
  regex_dfa big(blowup, true, size_t{1} << 20);
  std::mt19937 rng(5);
  std::string line;
  for (int i = 0; i < 200000; ++i)
    line += "ab"[rng() % 2];
  EXPECT_EQ(big.line_has_match(line.data(), line.data() + line.size()), verdict::unknown);
  EXPECT_TRUE(big.exhausted());
  EXPECT_LE(big.memory_used(), size_t{1} << 20);
}

// Lines that cost the backtracker dearly cost the automaton one pass.
TEST(RegexDfa, PathologicalPatternsAreOnePass) {
  const std::string line(1 << 20, 'a');
  regex_dfa dfa("a*a*a*a*a*a*b", true);
  EXPECT_EQ(dfa.line_has_match(line.data(), line.data() + line.size()), verdict::no);
  regex_dfa found("a*a*a*a*a*a*$", true);
  EXPECT_EQ(found.line_has_match(line.data(), line.data() + line.size()), verdict::yes);
  EXPECT_EQ(found.leftmost_start(line.data(), line.data() + line.size()), 0u);
  // Too long a pattern: no automaton, every answer unknown.
  const std::string long_pattern(regex_dfa::PATTERN_MAX + 1, 'a');
  regex_dfa none(long_pattern, true);
  EXPECT_TRUE(none.exhausted());
  EXPECT_EQ(none.line_has_match(line.data(), line.data() + line.size()), verdict::unknown);
}

} // namespace
