// The engines' buffer search answers a line's first match from the match
// it found (engine_program keeps it with the line's bytes). Checked against
// a program that searches every line afresh: each line start of a buffer is
// asked as a scan asks it (next_candidate, then the candidate's line), and
// then every start of match_from and the line's list of matches.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/engine/engine_program.h"

namespace {

std::unique_ptr<engine_program> compile(const char *pattern, engine_kind kind, bool prefilter, bool ww = false,
                                        bool cs = true) {
  engine_flags f;
  f.prefilter = prefilter;
  f.whole_word = ww;
  f.case_sensitive = cs;
  pattern_error error;
  return engine_program::compile(pattern, kind, f, &error);
}

bool is_break(char c) { return c == '\n' || c == '\r'; }

struct answer {
  bool hit = false;
  int32_t col = 0, len = 0;
  bool operator==(const answer &) const = default;
};

answer first(engine_program &p, std::string_view line, std::size_t from) {
  answer a;
  a.hit = p.match_from(line.data(), line.size(), from, &a.col, &a.len);
  return a;
}

// Every question of the line at [start, stop) of `buf`, asked of `fast`
// right after its buffer search and of `plain`.
std::string compare_line(engine_program &fast, engine_program &plain, std::string_view line) {
  std::string diff;
  for (std::size_t from = 0; from <= line.size() + 1; ++from) {
    const answer a = first(fast, line, from), b = first(plain, line, from);
    if (!(a == b))
      diff += "from " + std::to_string(from) + ": " + std::to_string(a.col) + "+" + std::to_string(a.len) +
              " want " + std::to_string(b.col) + "+" + std::to_string(b.len) + "; ";
  }
  std::vector<match_span> got, want;
  line_matches(fast, line.data(), line.size(), &got);
  line_matches(plain, line.data(), line.size(), &want);
  if (got.size() != want.size())
    diff += "a different list of matches; ";
  return diff;
}

// The lines of buf[from, to) that `plain` finds a match in, as text.
std::string matching_lines(engine_program &plain, const std::string &buf, std::size_t from, std::size_t to) {
  std::string found;
  for (std::size_t at = from; at < to;) {
    std::size_t stop = at;
    while (stop < to && !is_break(buf[stop]))
      ++stop;
    int32_t col = 0, len = 0;
    if (plain.first_match(buf.data() + at, stop - at, &col, &len))
      found += "a match at " + std::to_string(at) + " passed over; ";
    at = stop + (stop + 1 < to && buf[stop] == '\r' && buf[stop + 1] == '\n' ? 2 : 1);
  }
  return found;
}

std::string scan_like_a_scanner(engine_program &fast, engine_program &plain, const std::string &buf) {
  const char *begin = buf.data(), *end = buf.data() + buf.size();
  for (std::size_t pos = 0; pos < buf.size();) {
    const char *candidate = fast.next_candidate(begin + pos, end);
    if (candidate >= end)
      return matching_lines(plain, buf, pos, buf.size());
    std::size_t start = static_cast<std::size_t>(candidate - begin);
    if (start > pos && buf[start] == '\n' && buf[start - 1] == '\r')
      --start;
    while (start > pos && !is_break(buf[start - 1]))
      --start;
    if (const std::string skipped = matching_lines(plain, buf, pos, start); !skipped.empty())
      return skipped;
    std::size_t stop = start;
    while (stop < buf.size() && !is_break(buf[stop]))
      ++stop;
    const std::string diff = compare_line(fast, plain, std::string_view(buf).substr(start, stop - start));
    if (!diff.empty())
      return "line at " + std::to_string(start) + ": " + diff;
    pos = stop + (stop + 1 < buf.size() && buf[stop] == '\r' && buf[stop + 1] == '\n' ? 2 : 1);
  }
  return "";
}

TEST(EngineProgram, LinesAnsweredFromTheBufferSearchAgreeWithAFreshSearch) {
  const std::string long_run(300, 'w');
  const std::string buffers[] = {
      "x 12 y 345\nnone\n7\n\n88 9\r\n9\r0",
      long_run + " 6 " + long_run + "\n" + long_run + "42\n",
      std::string("a\0 12\n34 \0 b\n12\0\n", 18),    // NULs before, after and right after a match
      "\xE9 56\n78 \xFF\n9 \xC3\xA9 10\n\xC3",     // bytes that are not UTF-8, a cut sequence
      "ab 1\rcd 22\r\n\r\n333",                    // every break kind
      "word1 1word 11 a1b\n_1 1_\n",               // the word test's neighbours
      "no\nx \xC0 y\n\xC3\x80 z\nA\xC1" "B\n",    // U+00C0 and the byte C0, which only a line that is not UTF-8 holds
      "1 22x 3\n4 5\n66x\n7 8x 9\r\n1 1 1 1 1 1 12\n", // a first digit that does not start the line's match
  };
  const char *patterns[] = {"[0-9]+", "[0-9]*", "\\d+ ", "[0-9]|[0-9]{2}", "([0-9])\\b", "\\b\\d", "1|11",
                            "[^ ]+", "[0-9]+\\s*", "\\xC0", "[\\xC0-\\xC1]", "(?i)\\xE0",
                            "1|\\b", "(\\B|-1)", "(?i)(\\b|-(?:kis\xC4\xB0))", "2|$", "x|^",
                            "[0-9]{2,}x", "1[0-9 ]*2", "[0-9]+x|[0-9]", "(?i)[3-9][a-z]?"};
  for (const engine_kind kind : {engine_kind::re2, engine_kind::pcre2})
    for (const char *pattern : patterns)
      for (const bool ww : {false, true})
        for (const std::string &buf : buffers) {
          auto fast = compile(pattern, kind, true, ww);
          auto plain = compile(pattern, kind, false, ww);
          ASSERT_TRUE(fast && plain) << pattern;
          EXPECT_EQ(scan_like_a_scanner(*fast, *plain, buf), "")
              << "engine " << int{static_cast<int8_t>(kind)} << " pattern " << pattern << " ww " << ww
              << " buffer " << buf;
          // As the file scan asks: the hit known by its line's address.
          fast->keep_hits_by_address(true);
          EXPECT_EQ(scan_like_a_scanner(*fast, *plain, buf), "")
              << "by address: engine " << int{static_cast<int8_t>(kind)} << " pattern " << pattern << " ww " << ww
              << " buffer " << buf;
        }
}

// A buffer refilled in place between the buffer search and the question
// about a line at the same address: the answer is the new bytes'.
TEST(EngineProgram, ABufferRefilledInPlaceIsSearchedAgain) {
  for (const engine_kind kind : {engine_kind::re2, engine_kind::pcre2}) {
    auto fast = compile("[0-9]+", kind, true);
    auto plain = compile("[0-9]+", kind, false);
    std::string buf = "ab 12 cd\n";
    // (A candidate may be early: anywhere in the line up to its match.)
    const char *candidate = fast->next_candidate(buf.data(), buf.data() + buf.size());
    ASSERT_TRUE(candidate >= buf.data() && candidate <= buf.data() + 3);
    const std::string_view line(buf.data(), 8);
    for (const char *now : {"ab 12 cd", "a 123 cd", "ab 1 3cd", "abcd 9 x", "ab 12 c1"}) {
      std::memcpy(buf.data(), now, 8);
      EXPECT_EQ(compare_line(*fast, *plain, line), "") << now;
    }
    // Known by address, the hit is forgotten when the caller says the
    // bytes change; a copy of the line elsewhere is searched afresh.
    fast->keep_hits_by_address(true);
    for (const char *now : {"ab 12 cd", "a 123 cd", "ab 1 3cd", "abcd 9 x", "ab 12 c1"}) {
      std::memcpy(buf.data(), "ab 12 cd", 8);
      fast->next_candidate(buf.data(), buf.data() + buf.size());
      fast->forget_hit();
      std::memcpy(buf.data(), now, 8);
      EXPECT_EQ(compare_line(*fast, *plain, line), "") << "by address: " << now;
      std::memcpy(buf.data(), "ab 12 cd", 8);
      fast->next_candidate(buf.data(), buf.data() + buf.size());
      const std::string elsewhere = now;
      EXPECT_EQ(compare_line(*fast, *plain, elsewhere), "") << "by address, a copy: " << now;
    }
  }
}

// What may make a buffer's match differ from the line's own keeps the
// line searched afresh; here the fast program must still give the line's.
TEST(EngineProgram, PatternsThatSeePastTheMatchAreAskedLineByLine) {
  const std::string buf = "ab\ncd y\nx1\n1x\nk 9\n";
  for (const char *pattern : {"(?<=\\n)\\w", "\\w(?=\\n)", "x(?=\\s)", "(?<=\\s)1", "[^y]*+$", "(?>\\s*)\\w\\d"}) {
    auto fast = compile(pattern, engine_kind::pcre2, true);
    auto plain = compile(pattern, engine_kind::pcre2, false);
    ASSERT_TRUE(fast && plain) << pattern;
    EXPECT_EQ(scan_like_a_scanner(*fast, *plain, buf), "") << pattern;
  }
}

} // namespace
