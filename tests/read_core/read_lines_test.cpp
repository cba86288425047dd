/*
 * Checks the numbered excerpt that grep_core_read_lines makes from a file and a range of lines.
 * Each test writes a file through a temp_tree and compares the whole output of excerpt, which
 * folds success and failure into one string so that both fit the same tables. The expected texts
 * come from fixed tables, from a file built together with its numbering, and from
 * split_into_lines, whose line numbers the excerpt must share.
 */
#include "read_core/read_lines.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "grep_core/text/line_array.h"
#include "grep_core/text/text_file.h"
#include "support/fixtures.h"
#include "support/generators.h"
#include "support/temp_tree.h"

using namespace std::string_view_literals;

namespace {
// The excerpt, or "ERROR: " and the last-error text.
std::string excerpt(const std::string &path, int start, int end) {
  td_unique_text text(grep_core_read_lines(path.c_str(), start, end));
  return text ? std::string(text.get()) : "ERROR: " + std::string(td_grep_get_last_error());
}
} // namespace

TEST(ReadLines, RangeRules) {
  temp_tree t;
  const std::string abc = t.create("abc.txt", "a\nb\nc\n");
  // A start of 0 or less asks for the whole file, and the end is then ignored: {0, 1} and {-5, 2}
  // both give three lines. With a positive start, an end of 0 means up to the last line, and an
  // end past the file is cut to it. A start past the file is an error, as is an end before the
  // start.
  const struct {
    int start, end;
    const char *want;
  } cases[] = {
      {2, 3, "2: b\n3: c\n"},          {0, 0, "1: a\n2: b\n3: c\n"}, {2, 0, "2: b\n3: c\n"},
      {0, 1, "1: a\n2: b\n3: c\n"},    {-5, 2, "1: a\n2: b\n3: c\n"}, {2, 10, "2: b\n3: c\n"},
      {3, 3, "3: c\n"},                {1, 1, "1: a\n"},
      {4, 0, "ERROR: File has only 3 lines, requested start at line 4"},
      {3, 2, "ERROR: start_line (3) must be <= end_line (2)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(excerpt(abc, c.start, c.end), c.want) << c.start << "-" << c.end;
}

TEST(ReadLines, LineCounting) {
  temp_tree t;
  const struct {
    std::string_view file;
    const char *want;
  } cases[] = {
      {""sv, ""},
      {"\n"sv, "1: \n"},
      {"x"sv, "1: x\n"},
      {"a\n\nc"sv, "1: a\n2: \n3: c\n"},
      {fixture::all_crlf, "1: alpha\n2: beta\n3: gamma\n"},
      // Breaks as the line splitter makes them: CR LF, lone CR, lone LF.
      {"two crs\r\r\nmid\rdle\n"sv, "1: two crs\n2: \n3: mid\n4: dle\n"},
      {fixture::lone_cr, "1: alpha\n2: beta\n3: gamma\n"},
      {"a\r\n\rb\n\r\nc\r"sv, "1: a\n2: \n3: b\n4: \n5: c\n"},
      {"a\nb\0c\nd\n"sv, "1: a\n2: b\n"},
      {fixture::utf16le, "1: alpha\n2: beta\n"},
      {fixture::utf8_bom, "1: alpha\n2: beta\n"},
  };
  for (const auto &c : cases) {
    const std::string path = t.create("f", c.file);
    EXPECT_EQ(excerpt(path, 0, 0), c.want) << testing::PrintToString(std::string(c.file));
  }
  const std::string empty = t.create("empty", "");
  EXPECT_EQ(excerpt(empty, 1, 0), "ERROR: File has only 0 lines, requested start at line 1");
  const std::string one = t.create("one", "x\n");
  EXPECT_EQ(excerpt(one, 2, 0), "ERROR: File has only 1 lines, requested start at line 2");
}

// The path is checked first, then the range, and only then is the file opened: a reversed range on
// a missing file reports the range.
TEST(ReadLines, ChecksComeInOrder) {
  temp_tree t;
  EXPECT_EQ(excerpt("", 5, 3), "ERROR: Missing file_path");
  // Called directly, because excerpt takes a std::string, which cannot be made from a null
  // pointer.
  td_unique_text none(grep_core_read_lines(nullptr, 0, 0));
  EXPECT_FALSE(none);
  EXPECT_STREQ(td_grep_get_last_error(), "Missing file_path");
  const std::string missing = t.path("missing");
  EXPECT_EQ(excerpt(missing, 5, 3), "ERROR: start_line (5) must be <= end_line (3)");
  EXPECT_EQ(excerpt(missing, 1, 3), "ERROR: Cannot open file '" + missing + "': No such file or directory");
}

// Every line of a file larger than the builder's first block is numbered
// in order, and a range takes exactly its lines, at either end of the file
// or past it.
TEST(ReadLines, RangesOfALargeFile) {
  temp_tree t;
  std::string big, numbered;
  for (int i = 1; i <= 5000; ++i) {
    big += "line " + std::to_string(i) + "\n";
    numbered += std::to_string(i) + ": line " + std::to_string(i) + "\n";
  }
  const std::string path = t.create("big", big);
  EXPECT_EQ(excerpt(path, 4999, 5000), "4999: line 4999\n5000: line 5000\n");
  EXPECT_EQ(excerpt(path, 4999, 9999), "4999: line 4999\n5000: line 5000\n");
  EXPECT_EQ(excerpt(path, 1, 2), "1: line 1\n2: line 2\n");
  EXPECT_EQ(excerpt(path, 2500, 2500), "2500: line 2500\n");
  EXPECT_EQ(excerpt(path, 0, 0), numbered);
}

// "Read, then edit by those numbers": every excerpt numbers the lines as
// the splitter of search and edit does, over texts dense in CR, LF and NUL.
TEST(ReadLines, NumbersLinesAsTheLineSplitterDoes) {
  temp_tree t;
  random_text gen;
  for (int round = 0; round < 400; ++round) {
    // The explicit length and the appended NUL put a zero byte into the alphabet. It holds no byte
    // of an encoding mark, so each file loads as plain UTF-8.
    const std::string text = gen(std::string("ab\r\n\r\n", 6) + std::string(1, '\0'), 24);
    line_array lines;
    // The splitter stops at the first NUL, while the file below gets the whole text; the excerpt
    // has to stop at the same place.
    ASSERT_TRUE(split_into_lines(text.c_str(), &lines));
    line_array_guard guard(&lines);
    std::string want;
    for (int32_t i = 0; i < lines.line_count; ++i)
      want += std::to_string(i + 1) + ": " + lines.lines[i] + "\n";
    const std::string path = t.create("g", text);
    EXPECT_EQ(excerpt(path, 0, 0), want) << testing::PrintToString(text);
    if (lines.line_count >= 2) {
      EXPECT_EQ(excerpt(path, 2, 2), "2: " + std::string(lines.lines[1]) + "\n") << testing::PrintToString(text);
    }
  }
}
