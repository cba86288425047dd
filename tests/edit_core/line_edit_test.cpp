// Internals of the edit engine: the order of edits, the single-edit step and
// the engine's contract with its callers.
#include "edit_core/line_edit.h"

#include <algorithm>
#include <cstdlib>
#include <random>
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

// The straightforward application the one-pass engine replaced, as an
// oracle: every edit placed against the loaded line count, then applied one
// by one from the bottom of the file up, each moving the lines below it. At
// one point a replacement goes first and the removal-free edits follow in
// sorted order, so the later ones end up higher.
std::vector<std::string> apply_one_by_one(std::vector<std::string> lines, std::vector<line_edit> edits) {
  std::qsort(edits.data(), edits.size(), sizeof(line_edit), cmp_edits_desc);
  const int64_t count = static_cast<int64_t>(lines.size());
  struct placed {
    int64_t first, last;
    size_t index;
  };
  std::vector<placed> order;
  for (size_t i = 0; i < edits.size(); ++i) {
    const line_edit &e = edits[i];
    const int64_t first = std::clamp<int64_t>(int64_t{e.start_line} - 1, 0, count);
    const int64_t last = e.end_line < e.start_line ? first : std::max<int64_t>(first, std::min<int64_t>(e.end_line, count));
    order.push_back({first, last, i});
  }
  std::sort(order.begin(), order.end(), [](const placed &a, const placed &b) {
    if (a.first != b.first)
      return a.first > b.first;
    if (a.last != b.last)
      return a.last > b.last;
    return a.index < b.index;
  });
  for (const placed &p : order) {
    line_array fresh;
    line_array_guard guard(&fresh);
    const char *text = edits[p.index].new_text;
    EXPECT_TRUE(split_into_lines(text && *text ? text : nullptr, &fresh));
    lines.erase(lines.begin() + p.first, lines.begin() + p.last);
    lines.insert(lines.begin() + p.first, fresh.lines, fresh.lines + fresh.line_count);
  }
  return lines;
}

// Whole edit lists over small files: whenever the engine accepts a list, its
// one pass gives what applying the edits one by one gives.
TEST(ApplyFileEdits, OnePassAgreesWithApplyingOneByOne) {
  std::mt19937 rng(4242);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char *const texts[] = {"", "x", "y\nz", "\n", "p\r\nq\rr", "s\n\n"};
  temp_tree t;
  const std::string path = t.path("f.txt");
  int accepted = 0;
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::string> lines;
    std::string file;
    for (int i = pick(0, 10); i > 0; --i) {
      lines.push_back("l" + std::to_string(lines.size() + 1));
      file += lines.back() + "\n";
    }
    std::vector<line_edit> edits;
    for (int i = pick(1, 6); i > 0; --i) {
      const int start = pick(-1, 13);
      edits.push_back({start, start + pick(-3, 3), texts[pick(0, 5)]});
    }
    t.create("f.txt", file);
    std::vector<line_edit> engine_edits = edits;
    if (!apply_file_edits(path.c_str(), engine_edits.data(), static_cast<int>(engine_edits.size()))) {
      ASSERT_EQ(temp_tree::read(path), file);
      continue;
    }
    ++accepted;
    std::string want;
    for (const std::string &line : apply_one_by_one(lines, edits))
      want += line + "\n";
    ASSERT_EQ(temp_tree::read(path), want) << "round " << round;
  }
  EXPECT_GT(accepted, 300);
}

} // namespace
