// Internals of the edit engine: the order of edits, the single-edit step and
// the engine's contract with its callers.
#include "edit_core/line_edit.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "support/temp_tree.h"

namespace {

std::vector<std::string> lines_of(const line_array &la) {
  return std::vector<std::string>(la.lines, la.lines + la.line_count);
}

TEST(EditOrder, StartDescendingThenEndDescending) {
  line_edit edits[] = {{2, 3, "a"}, {5, 4, "b"}, {5, 7, "c"}, {-1, 0, "d"}, {2, 9, "e"}, {5, 5, "f"}};
  std::qsort(edits, std::size(edits), sizeof *edits, cmp_edits_desc);
  std::string order;
  for (const line_edit &e : edits)
    order += e.new_text;
  EXPECT_EQ(order, "cfbead");
  const line_edit x{3, 2, nullptr}, y{3, 2, "other"};
  EXPECT_EQ(cmp_edits_desc(&x, &y), 0);
  const line_edit top{INT32_MIN, INT32_MIN, nullptr}, bottom{INT32_MAX, INT32_MAX, nullptr};
  EXPECT_GT(cmp_edits_desc(&top, &bottom), 0);
  EXPECT_LT(cmp_edits_desc(&bottom, &top), 0);
}

TEST(ApplyFileEdits, SortsTheCallersEditsInPlace) {
  temp_tree t;
  const std::string path = t.create("f.txt", "a\nb\nc\n");
  line_edit edits[] = {{1, 1, "x"}, {3, 3, "z"}, {2, 1, "y"}};
  ASSERT_TRUE(apply_file_edits(path.c_str(), edits, 3)) << td_grep_get_last_error();
  EXPECT_EQ(temp_tree::read(path), "x\ny\nb\nz\n");
  EXPECT_EQ(edits[0].start_line, 3);
  EXPECT_EQ(edits[1].start_line, 2);
  EXPECT_EQ(edits[2].start_line, 1);
}

TEST(ApplyFileEdits, NoPathOrNoEditsFailsWithoutMessage) {
  temp_tree t;
  const std::string path = t.create("f.txt", "a\n");
  line_edit edit{1, 1, "x"};
  td_grep_set_last_error("earlier");
  EXPECT_FALSE(apply_file_edits(nullptr, &edit, 1));
  EXPECT_FALSE(apply_file_edits(path.c_str(), &edit, 0));
  EXPECT_FALSE(apply_file_edits(path.c_str(), nullptr, 1));
  EXPECT_STREQ(td_grep_get_last_error(), "earlier");
  EXPECT_EQ(temp_tree::read(path), "a\n");
}

TEST(ApplySingleEdit, ClampsAgainstTheArrayAsItIs) {
  line_array la;
  line_array_guard guard(&la);
  ASSERT_TRUE(split_into_lines("a\nb\nc\n", &la));
  const line_edit append{4, 4, "d"};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &append, la.line_count));
  // Line 4 now exists, so a second edit of line 4 replaces it.
  const line_edit again{4, 9, "D\nE"};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &again, la.line_count));
  const line_edit insert{0, -1, "top"};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &insert, la.line_count));
  const line_edit remove{2, 3, nullptr};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &remove, la.line_count));
  EXPECT_EQ(lines_of(la), (std::vector<std::string>{"top", "c", "D", "E"}));
}

// The count given is what the numbers refer to: apply_file_edits passes
// the count as loaded, so an edit past the end still lands where it was
// planned after an edit below it grew the array.
TEST(ApplySingleEdit, NumbersReferToTheCountGiven) {
  line_array la;
  line_array_guard guard(&la);
  ASSERT_TRUE(split_into_lines("a\nb\n", &la));
  const line_edit append{3, 2, "c"};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &append, 2));
  const line_edit past_end{3, 3, "d"};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &past_end, 2)); // line 3 did not exist when loaded
  EXPECT_EQ(lines_of(la), (std::vector<std::string>{"a", "b", "d", "c"}));
  ASSERT_TRUE(apply_single_edit_to_la(&la, &past_end, la.line_count)); // it does now
  EXPECT_EQ(lines_of(la), (std::vector<std::string>{"a", "b", "d", "c"}));

  // Through a file: line 5 is applied first and lands after line 2; line 3,
  // clamped against the two lines loaded, then goes in above it rather than
  // replacing it.
  temp_tree t;
  const std::string path = t.create("f.txt", "a\nb\n");
  line_edit edits[] = {{3, 3, "y"}, {5, 5, "x"}};
  ASSERT_TRUE(apply_file_edits(path.c_str(), edits, 2)) << td_grep_get_last_error();
  EXPECT_EQ(temp_tree::read(path), "a\nb\ny\nx\n");
}

TEST(ApplySingleEdit, GrowsTheArrayByDoubling) {
  line_array la;
  line_array_guard guard(&la);
  ASSERT_TRUE(split_into_lines("first\nlast\n", &la));
  std::string text;
  for (int i = 0; i < 600; ++i)
    text += std::to_string(i) + "\n";
  const line_edit edit{2, 1, text.c_str()};
  ASSERT_TRUE(apply_single_edit_to_la(&la, &edit, la.line_count));
  ASSERT_EQ(la.line_count, 602);
  EXPECT_EQ(la.capacity, 1024);
  EXPECT_STREQ(la.lines[0], "first");
  EXPECT_STREQ(la.lines[1], "0");
  EXPECT_STREQ(la.lines[600], "599");
  EXPECT_STREQ(la.lines[601], "last");
}

TEST(ApplySingleEdit, ArrayWithoutBlockFailsInsteadOfLooping) {
  line_array la; // as left by a failed la_init
  const line_edit edit{1, 1, "x"};
  EXPECT_FALSE(apply_single_edit_to_la(&la, &edit, la.line_count));
  la_free(&la);
}

} // namespace
