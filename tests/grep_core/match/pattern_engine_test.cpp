// The pattern engine: the language's rules and quirks, agreement with plain
// recursive backtracking, and patterns and lines that would exhaust the
// stack or take exponential time if matched naively.
#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/pattern/pattern_engine.h"
#include "support/generators.h"
#include "support/matcher_compare.h"
#include "support/reference_matchers.h"

namespace {

struct regex_case {
  std::string pattern;
  std::string line;
  bool case_sensitive;
  int32_t col; // 0: no match expected
  int32_t len;
};

// Both the one-line call (no shortcuts) and a prepared program (all of them).
void check_case(const regex_case &c) {
  SCOPED_TRACE("pattern '" + c.pattern + "' line '" + c.line + "' cs=" + std::to_string(c.case_sensitive));
  regex_program program(c.pattern);
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "program" : "one line");
    int32_t col = -7, len = -7;
    const bool found = prepared ? program.find_first(c.line.c_str(), c.case_sensitive, &col, &len)
                                : regex_find_first(c.pattern.c_str(), c.line.c_str(), c.case_sensitive, &col, &len);
    if (c.col == 0) {
      EXPECT_FALSE(found);
      EXPECT_EQ(col, -7); // outputs untouched on failure
      EXPECT_EQ(len, -7);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(col, c.col);
      EXPECT_EQ(len, c.len);
    }
  }
}

TEST(RegexFindFirst, AlternationAndAnchors) {
  const regex_case cases[] = {
      {"a|b", "xxb", true, 3, 1},
      {"a|b|c", "zzc", true, 3, 1},
      {"^foo|bar", "bar baz", true, 1, 3}, // the caret binds every alternative
      {"^foo|bar", "xbar", true, 0, 0},
      {"x|^y", "a^y", true, 2, 2}, // a later caret is an ordinary byte
      {"a^", "a^", true, 1, 2},
      {"foo$|bar", "foo bar", true, 5, 3},
      {"foo$|bar", "xfoo", true, 2, 3},
      {"a$b", "a$b", true, 1, 3}, // `$` inside is an ordinary byte
      {"a\\$", "a$", true, 1, 2},
      {"a$$", "xa$", true, 2, 2}, // only the last one anchors
      {"$", "abc", true, 4, 0},
      {"", "abc", true, 1, 0},
      {"", "", true, 1, 0},
      {"^", "abc", true, 1, 0},
      {"^$", "", true, 1, 0},
      {"^$", "a", true, 0, 0},
      {"ab|", "xy", true, 1, 0}, // empty right alternative
      {"|ab", "xab", true, 1, 0}, // empty left alternative matches at once
      {"a|b$", "ba", true, 2, 1},
      {"ab|a", "xab", true, 2, 2},
      {"a|ab", "xab", true, 2, 1}, // left before right, not longest
      // A remainder can split where the whole pattern did not.
      {"\\d|x", "x", true, 0, 0},
      {"\\d|x", "5", true, 1, 1},
      {"\\dab|x", "5x", true, 1, 2},
      {"\\dab|x", "5ab", true, 1, 3},
      {"\\dab|x", "x", true, 0, 0},
      {"]a|b", "]b", true, 1, 2},  // counter below 0 at the `|`: no top-level split
      {"]a|b", "]a", true, 1, 2},
      {"]a|b", "b", true, 0, 0},
      {"[a|b]", "|", true, 1, 1}, // `|` inside a set
      {"[a]|b", "b", true, 1, 1},
      {"][|x", "][", true, 0, 0}, // the left alternative `][` ends its set at the `|`
      {"][|x", "]x", true, 2, 1},
      {"a\\|b", "a|b", true, 1, 3}, // escaped `|`
      {"a\\\\|x", "x", true, 1, 1}, // an escaped backslash does not hide the `|`
      {"\\\\|x", "x", true, 0, 0},  // a leading escape: only the empty remainder splits
  };
  for (const auto &c : cases)
    check_case(c);
}

TEST(RegexFindFirst, AtomsAndQuantifiers) {
  const regex_case cases[] = {
      {"colou?r", "color", true, 1, 5},
      {"colou?r", "colour", true, 1, 6},
      {"a+", "baaa", true, 2, 3},
      {"a*ab", "aaab", true, 1, 4},
      {"a*", "baaa", true, 1, 0},
      {".*", "abc", true, 1, 3},
      {"a?a", "a", true, 1, 1},
      {"\\d+", "abc 123", true, 5, 3},
      {"\\w+", "  hello_1 x", true, 3, 7},
      {"\\s\\S", "ab c", true, 3, 2},
      {"\\D\\W", "1a-", true, 2, 2},
      {"\\n", "n", true, 1, 1}, // escaped letters are themselves
      {"\\.", "ab.", true, 3, 1},
      {"*a", "x*a", true, 2, 2},  // a leading quantifier is a literal
      {"+?", "+", true, 1, 1},
      {"a**", "aa*", true, 1, 3}, // a quantifier after a quantifier is a literal
      {"a*?", "aa?", true, 1, 3}, // the `?` after a quantifier is a literal
      {"(a)", "(a)", true, 1, 3},
      {"a{2}", "aa{2}", true, 2, 4},
      {"caf.", "caf\xC3\xA9", true, 1, 4},
      {"ab\\", "xab\\", true, 2, 3}, // a trailing backslash is itself
      {"\\", "\\", true, 1, 1},
      {"a.c", "a\nc", true, 1, 3},
      // Sets.
      {"[^0-9]", "123", true, 0, 0},
      {"[^0-9]", "12x", true, 3, 1},
      {"[]a]", "a]", true, 0, 0}, // an empty set never matches
      {"[^]x", "ax", true, 1, 2},
      {"[abc", "zb", true, 2, 1}, // no closing bracket: runs to the end
      {"[a-]", "-", true, 1, 1},
      {"[-a]", "-", true, 1, 1},
      {"[\\d]", "d", true, 1, 1}, // no escapes inside sets
      {"[\\d]", "5", true, 0, 0},
      {"[!a]", "!", true, 1, 1}, // `!` does not negate here
      {"[a-c]+", "xbcad", true, 2, 3},
      {"[a-\xC3]", "b", true, 0, 0}, // signed ranges: 0xC3 orders below ASCII
      {"[\x80-\xBF]", "\xC3\xA9", true, 2, 1},
      {"[\xC0-a]", "0", true, 1, 1},
      {"[^", "x", true, 1, 1},
      {"[", "x", true, 0, 0},
      // Case folding.
      {"[A-Z]+", "abcD", true, 4, 1},
      {"[A-Z]+", "abcD", false, 1, 4},
      {"[a-z]", "Q", false, 1, 1},
      {"[Q]", "q", false, 1, 1},
      {"ABC", "xabc", false, 2, 3},
      {"\\A", "a", false, 0, 0}, // escaped bytes never fold
      {"\\A", "A", false, 1, 1},
      {"caf\xC3\xA9", "CAF\xC3\x89", false, 0, 0},
      {"\\W", "a", false, 0, 0},
  };
  for (const auto &c : cases)
    check_case(c);
}

TEST(RegexFindFirst, NullArgumentsAndOptionalOutputs) {
  EXPECT_FALSE(regex_find_first(nullptr, "a", true, nullptr, nullptr));
  EXPECT_FALSE(regex_find_first("a", nullptr, true, nullptr, nullptr));
  EXPECT_TRUE(regex_find_first("b", "ab", true, nullptr, nullptr));
  int32_t len = 0;
  EXPECT_TRUE(regex_find_first("b+", "abb", true, nullptr, &len));
  EXPECT_EQ(len, 2);
}

// Visits remembered from the first step, as a bitmap or as a hash set.
constexpr regex_limits eager_bitmap{0, uint64_t{1} << 28};
constexpr regex_limits eager_hash{0, 0};

// Random patterns rich in the bytes with meaning, against lines made of the
// bytes those can match; each pattern is prepared once and run on several
// lines, with and without remembering visits.
TEST(RegexProgram, AgreesWithRecursiveBacktracking) {
  random_text pick;
  const std::string pattern_bytes = "aAb.*+?|^$\\[]-dwsDWS|[]\\\x80\xC3";
  const std::string line_bytes = "aAbB1 _-|[]\\$^*.\x80\xC3";
  int matched = 0, total = 0;
  for (int round = 0; round < 40000; ++round) {
    const std::string pattern = pick(pattern_bytes, 9);
    regex_program lazy(pattern);
    regex_program bitmap(pattern, eager_bitmap);
    regex_program hashed(pattern, eager_hash);
    for (int k = 0; k < 4; ++k) {
      const std::string line = pick(line_bytes, 8);
      for (bool cs : {true, false}) {
        const match_outcome expected = reference_regex_outcome(pattern, line, cs);
        for (regex_program *prog : {&lazy, &bitmap, &hashed})
          ASSERT_EQ(regex_outcome(*prog, line, cs), expected) << describe_case(pattern, line, cs);
        matched += expected.found;
        ++total;
      }
    }
  }
  EXPECT_GT(matched, total / 5); // both outcomes are well represented
  EXPECT_LT(matched, total * 4 / 5);
}

// Longer lines, where remembered visits are actually met again, against the
// reference on patterns it can afford.
TEST(RegexProgram, RememberedVisitsKeepResults) {
  random_text pick;
  const std::string pattern_bytes = "ab.*+?|$\\[]w";
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = pick(pattern_bytes, 7);
    const std::string line = pick("ab", 40) + pick("abc", 3);
    const match_outcome expected = reference_regex_outcome(pattern, line, true);
    for (const regex_limits &limits : {eager_bitmap, eager_hash}) {
      regex_program eager(pattern, limits);
      ASSERT_EQ(regex_outcome(eager, line, true), expected) << describe_case(pattern, line, true);
    }
  }
}

// ---- Shortcuts ------------------------------------------------------------
// A program skips starts and candidates that would fail, looks atoms up in
// tables, and tells a text that cannot hold a match. None of that may change
// a result.

// Short lines against the recursive reference, longer ones (with several
// candidate starts and long runs) against the engine without shortcuts; and
// every text that holds a matching line must pass the text filter.
TEST(RegexProgram, ShortcutsAgreeWithThePlainEngine) {
  tricky_pattern make;
  random_text pick;
  const std::string line_bytes = "aAbB1 _-|[]\\$^*+?.\x80\xC3\xA9\xFF\t";
  regex_limits unfiltered;
  unfiltered.shortcuts = false;
  int filtered_texts = 0, matched = 0, total = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string pattern = make();
    regex_program fast(pattern);
    regex_program fast_eager(pattern, eager_hash);
    regex_program plain(pattern, unfiltered);
    for (bool cs : {true, false}) {
      std::string text;
      bool text_matches = false;
      for (int k = 0; k < 4; ++k) {
        const std::string line = k < 2 ? pick(line_bytes, 8) : pick(line_bytes, 4) + pick("aAb", 40);
        const match_outcome expected =
            k < 2 ? reference_regex_outcome(pattern, line, cs) : regex_outcome(plain, line, cs);
        ASSERT_EQ(regex_outcome(fast, line, cs), expected) << describe_case(pattern, line, cs);
        ASSERT_EQ(regex_outcome(fast_eager, line, cs), expected) << describe_case(pattern, line, cs);
        if (k < 2) {
          ASSERT_EQ(regex_outcome(plain, line, cs), expected) << describe_case(pattern, line, cs);
        }
        ASSERT_TRUE(!expected.found || fast.may_match_within(line, cs)) << describe_case(pattern, line, cs);
        text_matches = text_matches || expected.found;
        text += line + (k % 2 ? "\r\n" : "\n");
        matched += expected.found;
        ++total;
      }
      const bool may = fast.may_match_within(text, cs);
      ASSERT_TRUE(may || !text_matches) << "pattern '" << pattern << "' text '" << text << "' cs=" << cs;
      filtered_texts += !may;
    }
  }
  EXPECT_GT(matched, total / 5); // both outcomes are well represented
  EXPECT_LT(matched, total * 4 / 5);
  EXPECT_GT(filtered_texts, 1000); // and the text filter does turn texts away
}

// A leading set of many bytes in a narrow span ([0-9], [a-h]) is looked
// for 16 bytes at a time before its table is asked: a fitting byte at any
// offset of a text, the last one included, and bytes just outside the span.
TEST(RegexProgram, NarrowSetsAreFoundAtEveryOffset) {
  regex_limits unfiltered;
  unfiltered.shortcuts = false;
  const char *patterns[] = {"\\d", "\\d+x", "[0-57-9]", "[a-h][0-9]", "x[b-g]", "[0-9]\\d\\d"};
  for (const char *pattern : patterns) {
    regex_program fast(pattern, true), plain(pattern, true, unfiltered);
    for (std::size_t size = 1; size <= 40; ++size)
      for (std::size_t at = 0; at < size; ++at)
        for (const std::string piece : {"5", "9x", "c7", "xd", "555", "6", "/:`i"}) {
          std::string text(size, '-');
          text.replace(at, std::min(piece.size(), size - at), piece.substr(0, size - at));
          const match_outcome want = regex_outcome(plain, text, true);
          EXPECT_EQ(regex_outcome(fast, text, true), want) << describe_case(pattern, text, true);
          // A candidate may be early, never late.
          const char *candidate = fast.next_candidate(text.data(), text.data() + text.size());
          EXPECT_TRUE(!want.found || candidate <= text.data() + want.col - 1) << describe_case(pattern, text, true);
          EXPECT_TRUE(!want.found || fast.may_match_within(text, true)) << describe_case(pattern, text, true);
        }
  }
}

// Where the filter may and may not turn a text away, construct by construct.
TEST(RegexProgram, TextFilterFollowsTheLanguage) {
  const struct {
    const char *pattern;
    const char *text;
    bool case_sensitive;
    bool may_match;
  } cases[] = {
      {"pthread_mutex_[a-z]+", "pthread_mutex_\nx", true, false},
      {"pthread_mutex_[a-z]+", "pthread_mutexes", true, false},
      {"a.b", "a\nb", true, true}, // may, though no line can
      {"a.b", "a\n\nb", true, false},
      {"pthread", "PTHREAD", true, false},
      {"pthread", "PTHREAD", false, true},
      {"\\A", "a", false, false}, // escaped bytes never fold
      {"[A-Z]", "q", false, true},
      {"[A-Z]", "q", true, false},
      {"\\d+x", "1 x", true, false},
      {"\\d+x", "12x", true, true},
      {"a*b", "xyz", true, false}, // an optional atom: what follows decides
      {"a*b", "b", true, true},
      {"a?b", "a", true, false}, // with the atom and without it, kept apart
      {"a?b", "xb", true, true},
      {"a?\\d", "5", true, true},
      {"a?b?c", "ab ac bc", true, true},
      {"a?b?c", "ab ba", true, false},
      {"a*", "", true, true},        // may match nothing
      {"b|a*", "xyz", true, true},   // so may an alternative
      {"$", "", true, true},
      {"", "", true, true},
      {"ab|cd", "ad cb", true, false}, // alternatives are kept apart
      {"ab|cd", "xcd", true, true},
      {"a1|a2|a3|a4|a5|a6|a7|b8", "a8", true, false},
      {"a1|a2|a3|a4|a5|a6|a7|a8|b9", "a9", true, true}, // beyond 8, merged position by position
      {"a1|a2|a3|a4|a5|a6|a7|a8|b9", "a0", true, false},
      {"\\dab|x", "5q", true, false}, // the remainder after the digit splits
      {"\\dab|x", "5x", true, true},
      {"\\d|x", "x", true, false},    // needs only a digit
      {"\\d|x", "7", true, true},
      {"x|^y", "y", true, false},     // a later caret is a byte
      {"x|^y", "^y", true, true},
      {"^foo|bar", "xbar", true, true},
      {"^foo|bar", "fo ba", true, false},
      {"[]a]", "a]", true, false},    // an empty set: nothing fits
      {"[^]", "q", true, true},
      {"[abc", "c", true, true},      // unclosed: runs to the end
      {"[abc", "[", true, false},
      {"ab\\", "ab", true, false},    // a trailing backslash is a byte
      {"ab\\", "ab\\", true, true},
      {"*a", "a", true, false},       // a leading quantifier is a byte
      {"*a", "*a", true, true},
      {"[a-\xC3]", "b", true, false}, // signed ranges
      {"[\xC0-a]", "0", true, true},
      {".", "", true, false},
      {".", "\n", true, true},
      {"a$", "a", true, true},
      {"a$b", "ab", true, false},
  };
  for (const auto &c : cases) {
    regex_program program(c.pattern);
    EXPECT_EQ(program.may_match_within(c.text, c.case_sensitive), c.may_match)
        << "pattern '" << c.pattern << "' text '" << c.text << "' cs=" << c.case_sensitive;
  }
}

// ---- Patterns and lines that naive backtracking cannot survive ----------

TEST(RegexProgram, ExponentialBacktrackingIsBounded) {
  std::string stars;
  for (int i = 0; i < 12; ++i)
    stars += "a*";
  const std::string as(3000, 'a');
  int32_t col = 0, len = 0;
  for (const regex_limits &limits : {regex_limits{}, eager_hash}) {
    regex_program program(stars + "b", limits);
    EXPECT_FALSE(program.find_first(as.c_str(), true, nullptr, nullptr));
  }
  // A dozen stars then a byte that never comes: every split is a failure.
  EXPECT_TRUE(regex_find_first((stars + "b").c_str(), (as + "b").c_str(), true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, 3001);
  // Only the empty line end satisfies the left alternative.
  EXPECT_TRUE(regex_find_first((stars + "$|b").c_str(), (as + "c").c_str(), true, &col, &len));
  EXPECT_EQ(col, 3002);
  EXPECT_EQ(len, 0);

  // Forty optional bytes before forty required ones: the only match lets
  // every option take nothing, which comes last in preference order.
  std::string optional_first;
  for (int i = 0; i < 40; ++i)
    optional_first += "a?";
  optional_first += std::string(40, 'a');
  EXPECT_TRUE(regex_find_first(optional_first.c_str(), std::string(40, 'a').c_str(), true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, 40);

  // Alternatives in a remainder, each with its own quantifiers.
  std::string alternatives = "\\w";
  for (int i = 0; i < 8; ++i)
    alternatives += "a*a*a*x|";
  alternatives += "a*a*a*y";
  EXPECT_FALSE(regex_find_first(alternatives.c_str(), std::string(1000, 'a').c_str(), false, nullptr, nullptr));
}

// A minified file can hold one very long line: runs must not be counted and
// retried again from every start inside them.
TEST(RegexProgram, LongRunsCostLinearTime) {
  std::string stars;
  for (int i = 0; i < 12; ++i)
    stars += "a*";
  const std::string as(200000, 'a');
  const std::string line = as + "c";
  const char *patterns[] = {"a*b", ".*b", "a+b", "\\w*\\d", "a*a+a*b", "x|a*b|.+\\d"};
  for (const regex_limits &limits : {regex_limits{}, eager_hash}) {
    for (const char *p : patterns) {
      regex_program program(p, limits);
      EXPECT_FALSE(program.find_first(line.c_str(), true, nullptr, nullptr)) << p;
    }
    regex_program dozen(stars + "b", limits);
    EXPECT_FALSE(dozen.find_first(line.c_str(), true, nullptr, nullptr));
  }
  int32_t col = 0, len = 0;
  EXPECT_TRUE(regex_find_first((stars + "c").c_str(), line.c_str(), true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, 200001);
  EXPECT_TRUE(regex_find_first("a+a+c", line.c_str(), true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, 200001);
}

TEST(RegexProgram, MultiMegabytePatternsUseNoDeepStackAndNoRescans) {
  const size_t big = size_t{3} << 20;
  int32_t col = 0, len = 0;

  // A literal as long as the line: one atom after another.
  std::string letters(big, 'q');
  letters[big / 2] = 'r';
  EXPECT_TRUE(regex_find_first(letters.c_str(), ("x" + letters).c_str(), true, &col, &len));
  EXPECT_EQ(col, 2);
  EXPECT_EQ(len, static_cast<int32_t>(big));
  EXPECT_FALSE(regex_find_first(letters.c_str(), letters.substr(0, 4096).c_str(), true, nullptr, nullptr));

  // Millions of quantifiers, each a choice point.
  std::string stars;
  for (size_t i = 0; i < big / 2; ++i)
    stars += "q*";
  EXPECT_TRUE(regex_find_first(stars.c_str(), "qqq", true, &col, &len));
  EXPECT_EQ(len, 3);
  EXPECT_FALSE(regex_find_first((stars + "r").c_str(), "qqq", true, nullptr, nullptr));
  std::string options;
  for (size_t i = 0; i < big / 2; ++i)
    options += "q?";
  EXPECT_FALSE(regex_find_first((options + "r").c_str(), "qq", true, nullptr, nullptr));

  // A million alternatives, the last one matching.
  std::string alternatives;
  for (size_t i = 0; i < big / 2; ++i)
    alternatives += "q|";
  alternatives += "r";
  EXPECT_TRUE(regex_find_first(alternatives.c_str(), "xr", true, &col, &len));
  EXPECT_EQ(col, 2);
  EXPECT_EQ(len, 1);

  // A bracket counter that never returns to 0, so no `|` splits the whole
  // pattern but every remainder after the `]`s splits at its first `|`.
  const std::string closers = std::string(big, ']') + "|x";
  EXPECT_TRUE(regex_find_first(closers.c_str(), std::string(big, ']').c_str(), true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, static_cast<int32_t>(big));
  EXPECT_FALSE(regex_find_first(closers.c_str(), "x", true, nullptr, nullptr));

  // Opened sets and escapes: the scan from every position has its own count.
  std::string mixed;
  while (mixed.size() < big)
    mixed += "\\[[a]|\\\\|]b";
  regex_program program(mixed);
  EXPECT_TRUE(program.find_first("[a", true, &col, &len));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(len, 2);
}

TEST(RegexProgram, OneProgramManyLines) {
  regex_program program("^\\s*(\\w+)?[=:]|x$");
  const struct {
    const char *line;
    int32_t col, len;
  } lines[] = {{"  (key)=v", 1, 8}, {"(k):", 1, 4}, {"x", 1, 1}, {" x", 1, 2}, {"abx", 0, 0}, {"k=", 0, 0}, {"", 0, 0}};
  for (int round = 0; round < 2; ++round)
    for (const auto &l : lines) {
      int32_t col = 0, len = 0;
      const bool found = program.find_first(l.line, true, &col, &len);
      EXPECT_EQ(found, l.col != 0) << l.line;
      if (found) {
        EXPECT_EQ(col, l.col) << l.line;
        EXPECT_EQ(len, l.len) << l.line;
      }
    }
  EXPECT_FALSE(program.find_first(nullptr, true, nullptr, nullptr));
  // The pattern ends at an embedded NUL, as a C string would.
  regex_program cut(std::string_view("ab\0c", 4));
  int32_t len = 0;
  EXPECT_TRUE(cut.find_first("xab", true, nullptr, &len));
  EXPECT_EQ(len, 2);
}

} // namespace

namespace {

// A pattern too long for the engine is refused as such, not as a shortage
// of memory; the bytes after a NUL do not count.
TEST(RegexProgram, TooLongPatternIsRefusedAsTooLong) {
  regex_limits limits;
  limits.pattern_max = 3;
  EXPECT_THROW(regex_program("abcd", limits), std::length_error);
  EXPECT_NO_THROW(regex_program("abc", limits));
  EXPECT_NO_THROW(regex_program(std::string_view("abc\0def", 7), limits));
}

} // namespace
