// The engines through the buffer scan with their prefilters (RE2's required
// atoms, PCRE2's search of the whole buffer) against the same engine asked
// line by line with none, over generated patterns and files: non-ASCII
// letters whose case partners or lower forms are ASCII (K, İ, ſ), bytes
// that are not UTF-8, every break kind, chunks small enough to cut lines.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/line_scan_reference.h"
#include "support/temp_tree.h"

namespace {

const char *const kLetters[] = {"a", "b", "k", "K", "s", "S", "i", "I", "x", "_", " ", "-",
                                "\xC3\xA9",      // é
                                "\xC3\x89",      // É
                                "\xE2\x84\xAA",  // Kelvin sign
                                "\xC5\xBF",      // long s
                                "\xC4\xB0",      // I with dot above
                                "ab", "kis", "SKI"};

std::string random_atom(std::mt19937 &rng, bool pcre, int depth) {
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  switch (roll(depth > 2 ? 3 : 12)) {
  case 0: case 1: case 2: return kLetters[roll(20)];
  case 3: return ".";
  case 4: { static const char *const c[] = {"[ab]", "[kK]", "[^a ]", "[a-k]", "[\xC3\xA9s]", "\\w", "\\s", "\\d"}; return c[roll(8)]; }
  case 5: return "(" + random_atom(rng, pcre, depth + 1) + "|" + random_atom(rng, pcre, depth + 1) + ")";
  case 6: return "(?:" + random_atom(rng, pcre, depth + 1) + random_atom(rng, pcre, depth + 1) + ")";
  case 7: { static const char *const q[] = {"*", "+", "?", "{2}", "{1,3}"}; return random_atom(rng, pcre, depth + 1) + q[roll(5)]; }
  case 8: { static const char *const a[] = {"^", "$", "\\b", "\\B"}; return a[roll(4)]; }
  case 9: return "(?i)" + random_atom(rng, pcre, depth + 1);
  case 10:
    if (pcre) {
      static const char *const l[] = {"(?<=a)", "(?=b)", "(?<!k)", "(?!s)", "(a)\\1", "a++", "\\K", "[^a]*+", "(?>\\s*)"};
      return l[roll(9)];
    }
    return kLetters[roll(20)];
  default: return random_atom(rng, pcre, depth + 1) + random_atom(rng, pcre, depth + 1);
  }
}

std::string random_text(std::mt19937 &rng) {
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char *const breaks[] = {"\n", "\r", "\r\n"};
  static const char *const bad[] = {"\xE9", "\xFF", "\xC3", "\xED\xA0\x80"}; // not UTF-8
  // (Past 64 KiB: the engines' buffer searches look at a window at a time.)
  static const std::size_t sizes[] = {0, 50, 400, 5000, 30000, 140000};
  const std::size_t target = sizes[roll(6)];
  std::string s;
  while (s.size() < target) {
    const int what = roll(40);
    if (what < 8)
      s += breaks[roll(3)];
    else if (what == 8)
      s += bad[roll(4)];
    else
      s += kLetters[roll(20)];
  }
  return s;
}

TEST(EngineScanDiff, PrefiltersGiveTheEventsOfEveryLineAsked) {
  std::mt19937 rng(18);
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const int8_t engines[] = {GREP_ENGINE_RE2, GREP_ENGINE_PCRE2, GREP_ENGINE_AUTO};
  int compared = 0;
  for (int round = 0; round < 600; ++round) {
    temp_tree t;
    std::vector<std::string> paths;
    for (int f = 0; f < 2; ++f)
      paths.push_back(t.create("f" + std::to_string(f), random_text(rng)));
    grep_opts o;
    grep_opts_init(&o);
    grep_opts_guard guard(&o);
    o.regex = true;
    o.engine = engines[roll(3)];
    o.case_sensitive = roll(2) == 0;
    o.whole_word = roll(4) == 0;
    o.context_lines = roll(3) - 1;
    o.submatches = roll(2) == 0;
    const std::string pattern = random_atom(rng, o.engine != GREP_ENGINE_RE2, 0);
    search_matcher probe;
    if (!search_matcher_prepare(&probe, pattern.c_str(), &o))
      continue; // refused (RE2 has no look-around, \\K with a word test...)
    ++compared;
    const std::size_t capacity = roll(2) ? scan_scratch::MIN_CAPACITY : scan_scratch::DEFAULT_CAPACITY;
    const std::size_t read_max = roll(3) == 0 ? 777 : SIZE_MAX;
    const std::string diff = reference::compare_scans(paths, pattern.c_str(), o, capacity, read_max, true);
    ASSERT_EQ(diff, "") << "round " << round << " engine " << int{o.engine} << " pattern '" << pattern
                        << "' cs " << o.case_sensitive << " ww " << o.whole_word;
  }
  EXPECT_GT(compared, 400);
}

// Patterns that commit to a way through the text (possessive repeats,
// atomic groups) may take a break and the next line into a search of the
// whole buffer and then give up a start whose line alone matches.
TEST(EngineScanDiff, CommittingPatternsFindEveryLine) {
  temp_tree t;
  const std::vector<std::string> paths = {t.create("f", "ab\ncd y\nzz\r\nq y\ry\n")};
  for (const char *pattern : {"[^y]*+$", "(?>[^y]*)$", "[^y]++$", "(?>\\s*)[a-z]{2}$", "[^y]{1,9}+$"}) {
    grep_opts o;
    grep_opts_init(&o);
    grep_opts_guard guard(&o);
    o.regex = true;
    o.engine = GREP_ENGINE_PCRE2;
    EXPECT_EQ(reference::compare_scans(paths, pattern, o, scan_scratch::DEFAULT_CAPACITY, SIZE_MAX), "") << pattern;
  }
}

// Lines whose first match the buffer search has found already, with what
// the event asks of them after (length, submatches), on short and long
// lines, bytes that are not UTF-8, and lines cut by the end of a search
// window.
TEST(EngineScanDiff, LinesAnsweredFromTheBufferSearch) {
  temp_tree t;
  std::string text = "x 12 y 345\nnone\n7\n\n88 9\r\n";
  text += std::string(300, 'w') + " 6 " + std::string(300, 'w') + "\n";
  text += "\xE9 56\n78 \xFF\n";
  text += std::string(1000, 'z') + "5" + "\n" + std::string(250, 'v') + "42" + std::string(10, 'v') + "\n";
  const std::vector<std::string> paths = {t.create("f", text)};
  for (const int8_t engine : {GREP_ENGINE_RE2, GREP_ENGINE_PCRE2})
    for (const char *pattern : {"[0-9]+", "[0-9]*", "\\d+ ", "[0-9]|[0-9]{2}", "([0-9])\\b"}) {
      grep_opts o;
      grep_opts_init(&o);
      grep_opts_guard guard(&o);
      o.regex = true;
      o.engine = engine;
      o.submatches = true;
      EXPECT_EQ(reference::compare_scans(paths, pattern, o, scan_scratch::DEFAULT_CAPACITY, SIZE_MAX), "")
          << int{engine} << " " << pattern;
    }
}

// A match across the end of a buffer search's window (4 KiB, then four
// times more): the search goes on from the start of the cut line, not from
// the cut.
TEST(EngineScanDiff, MatchAcrossTheEndOfASearchWindow) {
  temp_tree t;
  std::vector<std::string> paths;
  for (const std::size_t before : {std::size_t{0}, std::size_t{2}, std::size_t{4094}})
    for (const std::size_t cut : {std::size_t{4096}, std::size_t{16384}}) {
      std::string text = before ? std::string(before - 1, 'q') + "\n" : "";
      text += std::string(cut - 1 - text.size(), 'z') + "12 tail\nlast 34\n";
      paths.push_back(t.create("w" + std::to_string(before) + "_" + std::to_string(cut), text));
    }
  for (const int8_t engine : {GREP_ENGINE_RE2, GREP_ENGINE_PCRE2}) {
    grep_opts o;
    grep_opts_init(&o);
    grep_opts_guard guard(&o);
    o.regex = true;
    o.engine = engine;
    search_matcher m;
    ASSERT_TRUE(search_matcher_prepare(&m, "[0-9]{2}", &o));
    EXPECT_EQ(m.engine->atom_count(), 0u); // the buffer search, not the atoms
    EXPECT_EQ(reference::compare_scans(paths, "[0-9]{2}", o, scan_scratch::DEFAULT_CAPACITY, SIZE_MAX), "")
        << int{engine};
  }
}

} // namespace
