// The literal finder: plain byte search, ASCII folding, whole-word retries.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "grep_core/match/literal_finder.h"

namespace {

struct find_case {
  const char *pattern;
  const char *line;
  bool case_sensitive;
  bool whole_word;
  int32_t col; // 0: no match expected
  int32_t len;
};

void PrintTo(const find_case &c, std::ostream *os) {
  *os << "pattern '" << c.pattern << "' line '" << c.line << "' cs=" << c.case_sensitive
      << " ww=" << c.whole_word;
}

class FixedFindFirst : public ::testing::TestWithParam<find_case> {};

TEST_P(FixedFindFirst, GivesColumnAndLength) {
  const find_case &c = GetParam();
  int32_t col = -7, len = -7;
  const bool found = fixed_find_first(c.pattern, c.line, c.case_sensitive, c.whole_word, &col, &len);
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

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedFindFirst,
    ::testing::Values(
        // Whole-word rejection retries one byte after the rejected start.
        find_case{"foo", "xfoo foo", true, true, 6, 3},
        find_case{"aa", "aaa", true, true, 0, 0},
        find_case{"aa", "aaa", true, false, 1, 2},
        find_case{"aba", "xababa aba", true, true, 8, 3}, // overlapping rejects first
        find_case{"foo", "foo_bar", true, true, 0, 0},
        find_case{"foo", "foo_bar", true, false, 1, 3},
        find_case{"foo", "foo-bar", true, true, 1, 3},
        find_case{"foo", "(foo)", true, true, 2, 3},
        find_case{"foo", "foo", true, true, 1, 3},
        find_case{"-x", "a-x", true, true, 0, 0}, // only the neighbours count
        find_case{"x-", "x-a", true, true, 0, 0},
        find_case{"9", "a 9b 9", true, true, 6, 1}, // digits are word bytes
        // Folding covers A-Z only under the default locale.
        find_case{"caf\xC3\xA9", "CAF\xC3\x89", false, false, 0, 0},
        find_case{"CAF", "caf\xC3\xA9", false, false, 1, 3},
        find_case{"ABC", "xabcx", false, false, 2, 3},
        find_case{"ABC", "xabcx", true, false, 0, 0},
        find_case{"@[", "`{ @[", false, false, 4, 2}, // neighbours of the letters do not fold
        // Bytes 0x80 and above are never word bytes.
        find_case{"na", "\xC3\xA9na", true, true, 3, 2},
        find_case{"na", "na\xC3\xA9", true, true, 1, 2},
        // Empty pattern or empty line: no match.
        find_case{"", "abc", true, false, 0, 0},
        find_case{"", "", false, false, 0, 0},
        find_case{"a", "", true, false, 0, 0},
        find_case{"abcd", "abc", false, false, 0, 0}, // needle longer than the rest
        find_case{"abc", "ab", true, false, 0, 0}));

TEST(FixedFindFirstNulls, NullArgumentsAndOutputs) {
  EXPECT_FALSE(fixed_find_first(nullptr, "abc", true, false, nullptr, nullptr));
  EXPECT_FALSE(fixed_find_first("a", nullptr, true, false, nullptr, nullptr));
  // Outputs may be NULL individually.
  int32_t col = 0;
  EXPECT_TRUE(fixed_find_first("b", "abc", true, false, &col, nullptr));
  EXPECT_EQ(col, 2);
  int32_t len = 0;
  EXPECT_TRUE(fixed_find_first("BC", "a bc", false, true, nullptr, &len));
  EXPECT_EQ(len, 2);
}

TEST(StrcasestrP, LeftmostFoldedOccurrence) {
  const char *text = "xxAbAbC";
  EXPECT_EQ(strcasestr_p(text, "abc"), text + 4);
  EXPECT_EQ(strcasestr_p(text, "ABAB"), text + 2);
  EXPECT_EQ(strcasestr_p(text, ""), text);
  EXPECT_EQ(strcasestr_p(text, "abcd"), nullptr); // runs into the end of the text
  EXPECT_EQ(strcasestr_p("", "a"), nullptr);
  const char *high = "\xC3\x89\xC3\xA9";
  EXPECT_EQ(strcasestr_p(high, "\xC3\xA9"), high + 2); // high bytes compare exactly
}

TEST(IsWordBound, LooksAtBothNeighboursOnly) {
  const char *s = "_ab cd_";
  EXPECT_TRUE(is_word_bound(s, s, 3));      // no left neighbour, ' ' after
  EXPECT_FALSE(is_word_bound(s, s + 1, 2)); // '_' before
  EXPECT_FALSE(is_word_bound(s, s + 4, 2)); // '_' after
  EXPECT_FALSE(is_word_bound(s, s + 3, 1)); // the occurrence itself is no word byte: irrelevant
  EXPECT_TRUE(is_word_bound(s + 4, s + 4, 3)); // line start, NUL after
}

} // namespace
