// The buffer scan against the line scan it replaced, over generated files
// (every break kind, NULs before and after the binary test's reach, lines
// longer than the buffer, marks and UTF-16) read in chunks small enough to
// cut lines, breaks and context windows anywhere, under every option.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/line_scan_reference.h"
#include "support/temp_tree.h"

namespace {

using namespace std::string_literals;

std::string random_file(std::mt19937 &rng) {
  static const char *const pieces[] = {"ab", "a", "b", "x", "X", "_", "aab", "abab", "ba", " ", "-", "AB"};
  static const char *const breaks[] = {"\n", "\r", "\r\n", "\n\r", "\r\r\n"};
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const std::size_t sizes[] = {0, 40, 300, 8300, 20000, 40000};
  const std::size_t target = sizes[roll(6)];
  std::string s;
  while (s.size() < target) {
    const int what = roll(100);
    if (what < 30)
      s += breaks[roll(5)];
    else if (what == 30 && roll(4) == 0)
      s += std::string(17000 + roll(3000), 'b') + "ab"; // longer than the smallest buffer
    else if (what == 31 && roll(8) == 0)
      s += '\0';
    else
      s += pieces[roll(12)];
  }
  switch (roll(8)) {
  case 0: return "\xEF\xBB\xBF" + s;
  case 1: { // UTF-16 of the same bytes taken as Latin-1 (NULs stay NULs)
    std::string u = "\xFF\xFE";
    for (char c : s) {
      u += c;
      u += '\0';
    }
    return u;
  }
  case 2: // a NUL past the first 8192 bytes ends the text
    if (s.size() > 9000)
      s[8192 + static_cast<std::size_t>(roll(static_cast<int>(s.size()) - 8192))] = '\0';
    return s;
  default: return s;
  }
}

TEST(FileScanDiff, BufferScanGivesTheEventsOfTheLineScan) {
  std::mt19937 rng(2024);
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char *const literals[] = {"ab", "a", "b", "aab", "x_", "a-b", "X", "b\r", "", "AB", "abab"};
  static const char *const patterns[] = {"a+b", "^ab", "b$", "a.b", "", "[ax]b", "x|ba", "^$", "ab*a", "a|ab", "b|ba*"};
  static const std::size_t read_sizes[] = {1, 7, 333, 4096, SIZE_MAX};
  for (int round = 0; round < 480; ++round) {
    temp_tree t;
    std::vector<std::string> paths;
    for (int f = 0; f < 3; ++f)
      paths.push_back(t.create("f" + std::to_string(f), random_file(rng)));
    grep_opts o;
    // More patterns now and then: the set against one pattern at a time.
    static const char *const pattern_lists[] = {"", R"("patterns":["ab","b"])", R"("patterns":["x_","aab","AB"])",
                                                R"("patterns":["a+b","x|ba","^$"])", R"("patterns":["b$","ab*a"])",
                                                R"("patterns":[""])", R"("patterns":["a","ab","aab","b"])", R"("patterns":["a|ab","ba"])"};
    const std::string listed = "{" + std::string(pattern_lists[roll(3) == 0 ? 1 + roll(7) : 0]) + "}";
    ASSERT_TRUE(grep_opts_parse_json(&o, listed.c_str()));
    grep_opts_guard guard(&o);
    o.regex = roll(3) == 0;
    o.invert = roll(4) == 0;
    o.line_match = roll(4) == 0;
    o.max_per_file = roll(4) == 0 ? 1 + roll(3) : 0;
    o.case_sensitive = roll(2) == 0;
    o.whole_word = roll(2) == 0;
    o.context_lines = roll(5) - 1;
    static const int32_t limits[] = {0, 1, 5, 60};
    o.max_results = limits[roll(4)];
    const char *pattern = o.regex ? patterns[roll(11)] : literals[roll(11)];
    const std::size_t capacity = roll(2) ? scan_scratch::MIN_CAPACITY : scan_scratch::DEFAULT_CAPACITY;
    const std::size_t read_max = read_sizes[roll(5) == 0 ? 0 : 1 + roll(4)];
    const bool prefilter = roll(6) != 0;
    const bool known_regular = roll(2) == 0; // as the walk passes a regular entry: no status first
    const std::string diff =
        reference::compare_scans(paths, pattern, o, capacity, read_max, prefilter, known_regular);
    ASSERT_EQ(diff, "") << "round " << round << " pattern '" << pattern << "' " << listed << " invert " << o.invert
                        << " line_match " << o.line_match << " per file " << o.max_per_file << " regex " << o.regex << " cs "
                        << o.case_sensitive << " ww " << o.whole_word << " context " << o.context_lines
                        << " max " << o.max_results << " capacity " << capacity << " read " << read_max
                        << " known regular " << known_regular;
  }
}

// Hand-placed edges: a CR LF split between two reads, a match on the
// first and last byte of a read, context reaching back over a compaction,
// and a NUL buffers away (where the literal's pass looks for it): in a
// matching line after its match, in a line without one, and at the end of
// the first buffer.
TEST(FileScanDiff, EdgesOfReadsAndBuffers) {
  temp_tree t;
  std::string crlf_edge = std::string(scan_scratch::MIN_CAPACITY - 1, 'q') + "\r\nab\r\n";
  std::string many;
  for (int i = 0; i < 5000; ++i)
    many += (i % 97 == 0 ? "ab" : "x") + std::string(i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
  const auto lines = [](int count) { // a match now and then
    std::string s;
    for (int i = 0; i < count; ++i)
      s += i % 500 == 1 ? "x ab\n" : "xxxxxxxxxx\n";
    return s;
  };
  // The NULs first: the long line grows the buffer the files share.
  std::vector<std::string> paths = {
      t.create("nul_at_buffer_end", "ab\n" + std::string(scan_scratch::MIN_CAPACITY - 4, 'x') + '\0' + "\nab\n" + lines(9))};
  // At several depths, so that some fall inside a buffer, not at its end.
  for (int before : {1800, 2400, 3000, 3600}) {
    paths.push_back(t.create("nul_in_hit" + std::to_string(before), lines(before) + "ab ab\0ab\nab\n"s + lines(600)));
    paths.push_back(t.create("nul_in_plain" + std::to_string(before), lines(before) + "x\0ab\nab\n"s + lines(600)));
  }
  for (const auto &[name, bytes] : {std::pair{"crlf", crlf_edge}, {"many", many}, {"tail", "x\nab"},
                                    {"long", std::string(70000, 'b') + "ab\nab"}})
    paths.push_back(t.create(name, bytes));
  grep_opts o;
  grep_opts_init(&o);
  grep_opts_guard guard(&o);
  for (int context : {0, 1, 3})
    for (std::size_t read : {std::size_t{1}, std::size_t{2}, std::size_t{8193}, SIZE_MAX}) {
      o.context_lines = context;
      EXPECT_EQ(reference::compare_scans(paths, "ab", o, scan_scratch::MIN_CAPACITY, read), "")
          << "context " << context << " read " << read;
    }
}

} // namespace
