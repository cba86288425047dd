// The glob matcher: anchored wildcards, folding outside brackets only, and
// agreement with plain recursive backtracking on random globs.
#include <cctype>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "grep_core/match/glob_match.h"
#include "support/reference_matchers.h"

namespace {

struct glob_case {
  const char *pattern;
  const char *text;
  bool matches;
};

TEST(GlobMatch, Cases) {
  const glob_case cases[] = {
      {"*.TXT", "notes.txt", true}, // letters fold outside brackets
      {"[B]ar", "bar", false},      // but not inside
      {"[Bb]ar", "bar", true},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"[!.]*", "x.c", true},
      {"[!.]*", ".env", false},
      {"[^.]*", "", false},
      {"[^.]*", "a", true},
      {"[a-]x", "ax", true},
      {"[a-]x", "-x", true},
      {"[-a]x", "-x", true},
      {"[-a]x", "bx", false},
      {"[]a", "a", false}, // empty set never matches
      {"[]a", "]a", false},
      {"[!]a", "xA", true}, // negated empty set takes any byte; `a` folds
      {"[!]a", "a", false},
      {"[abc", "b", true}, // unclosed set runs to the end
      {"[abc", "d", false},
      {"[abc", "bb", false},
      {"[", "[", false},
      {"abc**", "abc", true},
      {"***x", "x", true},
      {"***x", "abx", true},
      {"*.tar.gz", "a.tar.gz", true},
      {"*.tar.gz", "a.tar.gz.bak", false},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xbxxa", false},
      {"a*", "A", true},
      {"*?", "", false},
      {"a\\b", "a\\b", true}, // no escapes
      {"a/b", "A/B", true},
      {"[a-c]", "B", false},
      // Ranges compare signed bytes: 0x80 and above order below ASCII.
      {"[a-\xC3]", "b", false},
      {"[\x80-\xBF]x", "\xA9x", true},
      {"[\x80-\xBF]x", "\xC3x", false},
      {"[\xC0-a]", "0", true},
      {"caf?", "caf\xC3\xA9", false}, // `?` is one byte
      {"caf??", "caf\xC3\xA9", true},
      {"\xC3\x89", "\xC3\xA9", false}, // high bytes do not fold
  };
  for (const auto &c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << "'" << c.pattern << "' vs '" << c.text << "'";
}

TEST(BasenamePortable, AfterTheLastSeparator) {
  EXPECT_STREQ(basename_portable("a/b/c.txt"), "c.txt");
  EXPECT_STREQ(basename_portable("a\\b\\c.txt"), "c.txt");
  EXPECT_STREQ(basename_portable("a\\b/c.txt"), "c.txt");
  EXPECT_STREQ(basename_portable("c.txt"), "c.txt");
  EXPECT_STREQ(basename_portable("dir/"), "");
  EXPECT_STREQ(basename_portable("dir\\"), "");
  EXPECT_STREQ(basename_portable(""), "");
  const char *path = "x/y";
  EXPECT_EQ(basename_portable(path), path + 2); // a pointer into the same path
}

TEST(GlobMatch, AgreesWithRecursiveBacktracking) {
  std::mt19937 rng(12345);
  const std::string pattern_bytes = "ab*?*[]^!-A\xC3\x80";
  const std::string text_bytes = "abAB-]^\xC3\x80";
  auto pick = [&](const std::string &from, int max_len) {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, max_len)(rng);
    for (int i = 0; i < n; ++i)
      s += from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    return s;
  };
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string p = pick(pattern_bytes, 8);
    const std::string t = pick(text_bytes, 7);
    const bool expected = reference::glob_match(p.c_str(), t.c_str());
    ASSERT_EQ(glob_match(p.c_str(), t.c_str()), expected) << "'" << p << "' vs '" << t << "'";
    matched += expected;
  }
  EXPECT_GT(matched, 10000); // both outcomes are well represented
}

TEST(GlobMatch, ManyStarsNeitherRecurseNorBacktrackWithoutBound) {
  // Recursive splitting would take ~C(250,12) steps here, and a million stars
  // would recurse a million frames deep.
  std::string glob;
  for (int i = 0; i < 12; ++i)
    glob += "*a";
  glob += "*b";
  const std::string name(250, 'a');
  EXPECT_FALSE(glob_match(glob.c_str(), name.c_str()));
  EXPECT_TRUE(glob_match(glob.c_str(), (name + "b").c_str()));

  const std::string stars(1 << 20, '*');
  EXPECT_TRUE(glob_match(stars.c_str(), name.c_str()));
  EXPECT_FALSE(glob_match((stars + "x").c_str(), name.c_str()));
}

} // namespace
