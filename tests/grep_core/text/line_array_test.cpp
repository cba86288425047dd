// Line arrays: splitting at every break form, growth, joining with one
// ending, and release in every state.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/text/line_array.h"
#include "grep_core/text/text_file.h"
#include "support/fixtures.h"

namespace {

std::vector<std::string> lines_of(const line_array &la) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < la.line_count; ++i)
    out.emplace_back(la.lines[i]);
  return out;
}

std::vector<std::string> split(const char *text) {
  line_array la;
  line_array_guard guard(&la);
  EXPECT_TRUE(split_into_lines(text, &la));
  EXPECT_EQ(la.capacity, LA_INITIAL_CAPACITY);
  return lines_of(la);
}

using lines = std::vector<std::string>;

TEST(SplitIntoLines, EveryBreakForm) {
  const struct {
    const char *text;
    lines expected;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},          // no empty line after a final break
      {"a\nb\r\n", {"a", "b"}},
      {"a\nb\r", {"a", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\n\r\n", {"", ""}},
      {"\n\r", {"", ""}},               // LF CR is two breaks
      {"\r\r", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"x\r\n\ny", {"x", "", "y"}},
      {"\xC3\xA9\r\xE2\x82\xAC", {"\xC3\xA9", "\xE2\x82\xAC"}}, // bytes pass through
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text), c.expected) << "text '" << c.text << "'";
  EXPECT_EQ(split(nullptr), lines{});
  // A NUL ends the text.
  const std::string with_nul("a\nb\0c\n", 6);
  EXPECT_EQ(split(with_nul.c_str()), (lines{"a", "b"}));
}

TEST(SplitIntoLines, GrowsByDoubling) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += std::string(1, static_cast<char>('a' + i % 26)) + "\n";
  line_array la;
  line_array_guard guard(&la);
  ASSERT_TRUE(split_into_lines(text.c_str(), &la));
  EXPECT_EQ(la.line_count, 300);
  EXPECT_EQ(la.capacity, 512);
  EXPECT_STREQ(la.lines[0], "a");
  EXPECT_STREQ(la.lines[299], "n");
}

TEST(LineArray, InitAppendGrowAndFree) {
  line_array la;
  ASSERT_TRUE(la_init(&la));
  EXPECT_EQ(la.line_count, 0);
  EXPECT_EQ(la.capacity, 256);
  for (int32_t i = 0; i < la.capacity; ++i)
    ASSERT_EQ(la.lines[i], nullptr);

  ASSERT_TRUE(la_append(&la, nullptr)); // NULL stores an empty line
  ASSERT_TRUE(la_append(&la, "two"));
  EXPECT_STREQ(la.lines[0], "");
  EXPECT_STREQ(la.lines[1], "two");
  std::string own = "copied";
  ASSERT_TRUE(la_append(&la, own.c_str()));
  own[0] = 'X';
  EXPECT_STREQ(la.lines[2], "copied"); // the array keeps its own copy

  // Growth keeps the slots and leaves the new ones empty.
  char *second = la.lines[1];
  ASSERT_TRUE(la_grow(&la));
  EXPECT_EQ(la.capacity, 512);
  EXPECT_EQ(la.lines[1], second);
  for (int32_t i = la.line_count; i < la.capacity; ++i)
    ASSERT_EQ(la.lines[i], nullptr);

  // Appending past the capacity grows on its own.
  while (la.line_count < 512)
    ASSERT_TRUE(la_append(&la, "x"));
  ASSERT_TRUE(la_append(&la, "last"));
  EXPECT_EQ(la.capacity, 1024);
  EXPECT_EQ(la.line_count, 513);
  EXPECT_STREQ(la.lines[512], "last");

  // A slot in use may hold NULL; release passes over it.
  std::free(la.lines[3]);
  la.lines[3] = nullptr;
  la_free(&la);
  EXPECT_EQ(la.lines, nullptr);
  EXPECT_EQ(la.line_count, 0);
  EXPECT_EQ(la.capacity, 0);
  la_free(&la); // a second release is harmless

  // After release the array may be initialised again.
  ASSERT_TRUE(la_init(&la));
  EXPECT_EQ(la.capacity, 256);
  la_free(&la);
}

TEST(LineArray, WithoutABlockNothingIsWritten) {
  line_array la; // as left by a failed la_init: no block, capacity 0
  EXPECT_FALSE(la_grow(&la));
  EXPECT_FALSE(la_append(&la, "x"));
  EXPECT_EQ(la.line_count, 0);
  EXPECT_EQ(la.lines, nullptr);
  la_free(&la);
}

TEST(JoinLines, EveryLineGetsTheEnding) {
  line_array la;
  line_array_guard guard(&la);
  ASSERT_TRUE(la_init(&la));
  auto join = [&](int32_t ending) {
    char *text = join_lines(&la, ending);
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    std::free(text);
    return out;
  };
  EXPECT_EQ(join(LINE_END_LF), ""); // no lines: the empty text
  ASSERT_TRUE(la_append(&la, ""));
  EXPECT_EQ(join(LINE_END_CRLF), "\r\n");
  la_free(&la);

  ASSERT_TRUE(la_init(&la));
  ASSERT_TRUE(la_append(&la, "a"));
  ASSERT_TRUE(la_append(&la, "b"));
  EXPECT_EQ(join(LINE_END_CRLF), "a\r\nb\r\n");
  EXPECT_EQ(join(LINE_END_LF), "a\nb\n");
  EXPECT_EQ(join(7), "a\nb\n"); // any other value means LF
  EXPECT_EQ(join(-1), "a\nb\n");
}

TEST(JoinLines, SplitThenJoinUnifiesBreaks) {
  const struct {
    std::string_view text;
    int32_t ending;
    const char *expected;
  } cases[] = {
      {"a\r\nb\rc\nd", LINE_END_CRLF, "a\r\nb\r\nc\r\nd\r\n"},
      {"a\r\nb\rc\nd", LINE_END_LF, "a\nb\nc\nd\n"},
      {fixture::no_final_break, LINE_END_LF, "alpha\nbeta\ngamma\n"},
      {fixture::all_crlf, LINE_END_CRLF, "alpha\r\nbeta\r\ngamma\r\n"},
      // Lone CRs are detected as LF, so they come back as LF.
      {fixture::lone_cr, -1, "alpha\nbeta\ngamma\n"},
  };
  for (const auto &c : cases) {
    const std::string text(c.text);
    const int32_t ending = c.ending < 0 ? detect_line_ending(text.c_str()) : c.ending;
    line_array la;
    line_array_guard guard(&la);
    ASSERT_TRUE(split_into_lines(text.c_str(), &la));
    char *joined = join_lines(&la, ending);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, c.expected);
    std::free(joined);
  }
}

} // namespace
