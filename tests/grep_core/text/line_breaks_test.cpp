// Counting line breaks at every kernel level against the line splitter.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "grep_core/text/line_array.h"
#include "grep_core/text/line_breaks.h"

namespace {

// Lines the splitter makes of `text` (no NUL in it): one per break, and one
// more for a last line without a break.
std::size_t split_count(const std::string &text) {
  line_array lines;
  line_array_guard guard(&lines);
  EXPECT_TRUE(split_into_lines(text.c_str(), &lines));
  return static_cast<std::size_t>(lines.line_count);
}

// Text bytes and bytes that differ from a break in one bit only; breaks
// (LF and CR) only in every third round.
std::string random_break_text(std::mt19937 &rng, int round) {
  std::string text(std::uniform_int_distribution<std::size_t>(0, 130)(rng), 'a');
  const char alphabet[] = "abcdefgh\x0b\x0c\x8a\x8d\x1a\x0e\n\r";
  for (char &c : text)
    c = alphabet[std::uniform_int_distribution<int>(0, round % 3 ? 13 : 15)(rng)];
  return text;
}

TEST(LineBreaks, CountWhatTheSplitterCuts) {
  std::mt19937 rng(5);
  const char alphabet[] = "ab\r\n\n\r";
  for (int round = 0; round < 3000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, round % 20 ? 100 : 20000)(rng), 'a');
    for (char &c : text)
      c = alphabet[std::uniform_int_distribution<int>(0, 5)(rng)];
    // The span must end at a line start: not between the CR and LF of a pair.
    if (!text.empty() && text.back() == '\r')
      text += '\n';
    const std::size_t lines = split_count(text);
    const bool open_end = !text.empty() && text.back() != '\n' && text.back() != '\r';
    for (simd_level level : {simd_level::portable, simd_level::sse2, simd_level::avx2})
      ASSERT_EQ(count_line_breaks(text.data(), text.size(), level), lines - (open_end ? 1 : 0))
          << "round " << round << " level " << int(level);
  }
}

TEST(LineBreaks, FindTheFirstBreakFromEveryStart) {
  std::mt19937 rng(9);
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_break_text(rng, round);
    const char *begin = text.data(), *end = text.data() + text.size();
    for (const char *from = begin; from <= end; ++from) {
      const char *want = from;
      while (want < end && *want != '\n' && *want != '\r')
        ++want;
      ASSERT_EQ(find_line_break(from, end), want) << "round " << round << " from " << (from - begin);
    }
  }
}

TEST(LineBreaks, FindTheLineStartFromEveryEnd) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_break_text(rng, round);
    const char *begin = text.data(), *end = text.data() + text.size();
    // Every bound and every end at or after it.
    for (const char *lo = begin; lo <= end; lo += 1 + round % 7)
      for (const char *at = lo; at <= end; ++at) {
        const char *want = at;
        while (want > lo && want[-1] != '\n' && want[-1] != '\r')
          --want;
        ASSERT_EQ(find_line_start(lo, at), want) << "round " << round << " lo " << (lo - begin) << " at "
                                                 << (at - begin);
      }
  }
}

} // namespace
