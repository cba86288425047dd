// The matcher seam: both line programs against the straightforward
// matchers, on lines given as spans inside larger buffers, and
// next_candidate never later than the first match of a buffer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/match/line_program.h"
#include "grep_core/match/literal_finder.h"
#include "grep_core/match/literal_program.h"
#include "grep_core/match/literal_set.h"
#include "grep_core/pattern/pattern_engine.h"
#include "grep_core/pattern/regex_set.h"
#include "support/generators.h"
#include "support/matcher_compare.h"

namespace {

// The line as a span, followed by bytes that are not part of it, so that a
// program that reads up to a NUL instead of the span's end gets it wrong.
template <class P> match_outcome match_span(P &program, const std::string &line) {
  const std::string buffer = line + "aAb_ needle\n";
  match_outcome m;
  m.found = program.first_match(buffer.data(), line.size(), &m.col, &m.len);
  return m.found ? m : match_outcome{};
}

// Where the first match of a buffer of lines starts, by the straightforward
// matcher `find` (line text -> match_outcome), or npos.
template <class Find> size_t first_match_offset(const std::vector<std::string> &lines, Find find) {
  size_t offset = 0;
  for (const auto &line : lines) {
    const match_outcome m = find(line);
    if (m.found)
      return offset + static_cast<size_t>(m.col - 1);
    offset += line.size() + 1;
  }
  return std::string::npos;
}

std::string join(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &line : lines)
    text += line + "\n";
  return text;
}

TEST(LiteralProgram, AgreesWithTheLiteralFinderOnSpansAndBuffers) {
  random_text pick;
  const std::string bytes = "aAbB_ \xC3\xA9\n";
  int matched = 0, skipped = 0, total = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string pattern = pick("aAb_ \xC3", 3);
    for (const bool cs : {true, false})
      for (const bool ww : {false, true}) {
        const literal_program program(pattern, cs, ww);
        std::vector<std::string> lines;
        for (int k = 0; k < 3; ++k) {
          std::string line = pick(bytes, 16);
          line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
          lines.push_back(line);
        }
        const auto straight = [&](const std::string &line) {
          match_outcome m;
          m.found = fixed_find_first(pattern.c_str(), line.c_str(), cs, ww, &m.col, &m.len);
          return m.found ? m : match_outcome{};
        };
        for (const auto &line : lines) {
          ASSERT_EQ(match_span(program, line), straight(line))
              << "pattern '" << pattern << "' line '" << line << "' cs=" << cs << " ww=" << ww;
          matched += straight(line).found;
          ++total;
        }
        const std::string text = join(lines);
        const char *candidate = program.next_candidate(text.data(), text.data() + text.size());
        const size_t first = first_match_offset(lines, straight);
        ASSERT_LE(static_cast<size_t>(candidate - text.data()), first)
            << "pattern '" << pattern << "' text '" << text << "' cs=" << cs << " ww=" << ww;
        skipped += candidate == text.data() + text.size();
      }
  }
  EXPECT_GT(matched, total / 10); // both outcomes are well represented
  EXPECT_LT(matched, total * 9 / 10);
  EXPECT_GT(skipped, 1000); // and whole buffers are turned away
}

TEST(RegexProgram, SeamAgreesWithFindFirstOnSpansAndBuffers) {
  tricky_pattern make;
  random_text pick;
  const std::string bytes = "aAbB1 _-|[]\\$^*+?.\x80\xC3\xA9\xFF\t";
  int skipped = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string pattern = make();
    for (const bool cs : {true, false}) {
      regex_program program(pattern, cs);
      regex_program plain(pattern); // find_first, on C texts
      std::vector<std::string> lines;
      for (int k = 0; k < 3; ++k)
        lines.push_back(pick(bytes, 8));
      const auto straight = [&](const std::string &line) { return regex_outcome(plain, line, cs); };
      for (const auto &line : lines)
        ASSERT_EQ(match_span(program, line), straight(line))
            << "pattern '" << pattern << "' line '" << line << "' cs=" << cs;
      const std::string text = join(lines);
      const char *candidate = program.next_candidate(text.data(), text.data() + text.size());
      ASSERT_LE(static_cast<size_t>(candidate - text.data()), first_match_offset(lines, straight))
          << "pattern '" << pattern << "' text '" << text << "' cs=" << cs;
      skipped += candidate == text.data() + text.size();
    }
  }
  EXPECT_GT(skipped, 1000);
}

// The fast path behind the seam (required literals, the line automaton,
// backtracking from the leftmost start it finds) against the engine alone,
// on lines long enough that matches begin far in, where the reversed
// automaton gives the start; and next_candidate, now led by the literals,
// never later than the first match of a buffer.
TEST(RegexProgram, FastPathAgreesOnLongLinesAndBuffers) {
  pattern_maker make(2718);
  regex_limits plain_limits;
  plain_limits.shortcuts = false;
  int late = 0, matched = 0, total = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = make();
    for (const bool cs : {true, false}) {
      regex_program program(pattern, cs);
      regex_program plain(pattern, plain_limits);
      std::vector<std::string> lines;
      for (int k = 0; k < 4; ++k) {
        std::string filler(260 + make.roll(200), "aAb "[make.roll(4)]);
        for (char &c : filler)
          if (make.roll(16) == 0)
            c = "xB_1-"[make.roll(5)];
        lines.push_back(k % 2 ? filler + make.line(8) : make.line(6) + filler + make.line(6));
      }
      const auto straight = [&](const std::string &line) {
        match_outcome m;
        m.found = plain.find_first(line.c_str(), cs, &m.col, &m.len);
        return m.found ? m : match_outcome{};
      };
      for (const auto &line : lines) {
        const match_outcome want = straight(line);
        ASSERT_EQ(match_span(program, line), want) << "pattern '" << pattern << "' line '" << line << "' cs=" << cs;
        matched += want.found;
        late += want.found && want.col > 256;
        ++total;
      }
      const std::string text = join(lines);
      const char *candidate = program.next_candidate(text.data(), text.data() + text.size());
      ASSERT_LE(static_cast<size_t>(candidate - text.data()), first_match_offset(lines, straight))
          << "pattern '" << pattern << "' text '" << text << "' cs=" << cs;
    }
  }
  EXPECT_GT(matched, total / 5);
  EXPECT_LT(matched, total * 4 / 5);
  EXPECT_GT(late, 500); // matches that begin past where the start is searched for
}

// A NUL ends what the programs see of a line, as when lines were C texts;
// the line's end, not a NUL, ends a span.
TEST(LinePrograms, NulEndsTheLineAndTheSpanEndsAtItsLength) {
  const std::string line("ab\0cd", 5);
  int32_t col = 0, len = 0;
  literal_program cd("cd", true, false);
  EXPECT_FALSE(cd.first_match(line.data(), line.size(), &col, &len));
  regex_program cd_re("c", true);
  EXPECT_FALSE(cd_re.first_match(line.data(), line.size(), &col, &len));
  regex_program at_end("b$", true);
  ASSERT_TRUE(at_end.first_match(line.data(), line.size(), &col, &len));
  EXPECT_EQ(col, 2);
  // "ab" of "abc": `$` and the word test see the span's end.
  ASSERT_TRUE(at_end.first_match("abc", 2, &col, &len));
  literal_program word("ab", true, true);
  ASSERT_TRUE(word.first_match("abc", 2, &col, &len));
  EXPECT_EQ(len, 2);
  EXPECT_FALSE(word.first_match("abc", 3, &col, &len));
  // An empty literal never matches and has no candidate.
  literal_program empty("", true, false);
  const std::string text = "x\n";
  EXPECT_EQ(empty.next_candidate(text.data(), text.data() + 2), text.data() + 2);
  EXPECT_FALSE(empty.first_match("x", 1, &col, &len));
}

} // namespace
