// grep_replace_lines as a host sees it: one edit per call, through the
// shared library.
#include <climits>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

using namespace std::string_view_literals;

namespace {

// Each case writes a file into a fresh temporary tree, makes one grep_replace_lines call on it and
// compares bytes with what the table expects. ReplaceLines runs the edits that return 0, and
// ReplaceLinesRefusal those that return -1 with a message and an unchanged file. The plain tests
// after them cover bad paths, the size limit and how long the error text lasts. A message is read
// right after the call that failed, since a later success leaves the old text in place.
constexpr auto kFive = "a\nb\nc\nd\ne\n"sv;

struct replace_case {
  const char *name;
  // A view, not a C string, because the UTF-16 rows hold zero bytes; their literals need the sv
  // suffix, or the text would end at the first zero.
  std::string_view before;
  int start_line;
  // Inclusive. An end below start_line replaces nothing and inserts before start_line: with 3 and
  // 2 the text lands between b and c.
  int end_line;
  // Null and "" both delete the range, while "\n" stands for one empty line.
  const char *new_text;
  std::string_view after;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const replace_case &c) { return os << c.name; }

class ReplaceLines : public testing::TestWithParam<replace_case> {};

TEST_P(ReplaceLines, RewritesTheFile) {
  const replace_case &c = GetParam();
  temp_tree t;
  const std::string path = t.create("f.txt", c.before);
  // ASSERT ends the case here, so a failed call reports the library's message and not a second
  // mismatch on the file's bytes.
  ASSERT_EQ(grep_replace_lines(path.c_str(), c.start_line, c.end_line, c.new_text), 0) << grep_last_error();
  EXPECT_EQ(temp_tree::read(path), c.after);
}

const replace_case kLineCases[] = {
    {"replace_range", kFive, 2, 3, "x", "a\nx\nd\ne\n"},
    {"delete_with_empty", kFive, 2, 3, "", "a\nd\ne\n"},
    {"delete_with_null", kFive, 2, 3, nullptr, "a\nd\ne\n"},
    {"single_break_is_one_empty_line", kFive, 2, 3, "\n", "a\n\nd\ne\n"},
    {"final_break_of_text_adds_no_line", kFive, 2, 2, "x\n", "a\nx\nc\nd\ne\n"},
    {"two_final_breaks_add_an_empty_line", kFive, 2, 2, "x\n\n", "a\nx\n\nc\nd\ne\n"},
    {"text_breaks_of_every_kind", kFive, 5, 5, "x\r\ny\rz", "a\nb\nc\nd\nx\ny\nz\n"},
    {"start_zero_counts_as_one", kFive, 0, 2, "x", "x\nc\nd\ne\n"},
    {"negative_start_counts_as_one", kFive, -7, 1, "x", "x\nb\nc\nd\ne\n"},
    {"end_past_the_end_is_lowered", kFive, 4, 100, "x", "a\nb\nc\nx\n"},
    {"whole_int_range", kFive, INT_MIN, INT_MAX, "x", "x\n"},
    {"replace_just_past_end_appends", kFive, 6, 6, "x", "a\nb\nc\nd\ne\nx\n"},
    {"replace_far_past_end_appends", kFive, 9, 12, "x", "a\nb\nc\nd\ne\nx\n"},
    {"replace_below_one_inserts_at_top", kFive, -3, 0, "x", "x\na\nb\nc\nd\ne\n"},
    {"insert_before_line", kFive, 3, 2, "x\ny", "a\nb\nx\ny\nc\nd\ne\n"},
    {"insert_at_top", kFive, 1, 0, "x", "x\na\nb\nc\nd\ne\n"},
    {"insert_below_one_at_top", kFive, INT_MIN + 1, INT_MIN, "x", "x\na\nb\nc\nd\ne\n"},
    {"insert_after_last", kFive, 6, 5, "x", "a\nb\nc\nd\ne\nx\n"},
    {"insert_far_past_end", kFive, INT_MAX, 1, "x", "a\nb\nc\nd\ne\nx\n"},
    {"insert_empty_text_changes_nothing", kFive, 3, 2, "", kFive},
    {"delete_everything_leaves_empty_file", kFive, 1, 5, "", ""},
    {"empty_file_gets_one_line", "", 1, 1, "x", "x\n"},
    {"final_break_is_added", "a\nb"sv, 1, 1, "x", "x\nb\n"},
    {"crlf_stays_crlf", "a\r\nb\r\nc\r\n"sv, 2, 2, "x\ny", "a\r\nx\r\ny\r\nc\r\n"},
    {"mixed_mostly_crlf_becomes_crlf", fixture::more_crlf, 1, 0, "x", "x\r\nalpha\r\nbeta\r\ngamma\r\n"},
    {"mixed_tie_becomes_lf", fixture::tie_crlf_lf, 3, 3, "g", "alpha\nbeta\ng\n"},
    {"lone_cr_becomes_lf", fixture::lone_cr, 2, 2, "B", "alpha\nB\ngamma\n"},
    {"utf8_bom_kept", fixture::utf8_bom, 2, 2, "\xC3\xA9", "\xEF\xBB\xBF" "alpha\n\xC3\xA9\n"sv},
    {"bom_only_file", fixture::bom_only, 1, 1, "x", "\xEF\xBB\xBFx\n"sv},
    {"bom_kept_when_emptied", fixture::utf8_bom, 1, 2, "", "\xEF\xBB\xBF"sv},
    {"utf16le_kept", fixture::utf16le, 1, 1, "\xC3\xA9", "\xFF\xFE\xE9\0\n\0b\0e\0t\0a\0\n\0"sv},
    {"utf16be_kept", fixture::utf16be, 2, 2, "\xF0\x9F\x98\x80", "\xFE\xFF\0a\0l\0p\0h\0a\0\n\xD8\x3D\xDE\x00\0\n"sv},
    // Surrogates, paired and unpaired, survive an edit of another line; an
    // unpaired one may also be written in its three-byte form.
    {"utf16_surrogates_round_trip", "\xFF\xFE\x3D\xD8\x00\xDE\n\0\x00\xD8\x41\x00\n\0"sv, 3, 2, "\xED\xB0\x80",
     "\xFF\xFE\x3D\xD8\x00\xDE\n\0\x00\xD8\x41\x00\n\0\x00\xDC\n\0"sv},
    // UTF-8 files take any bytes, complete sequences or not.
    {"utf8_takes_any_bytes", kFive, 1, 1, "x\xC3", "x\xC3\nb\nc\nd\ne\n"},
    {"latin1_file_kept_byte_for_byte", fixture::latin1, 2, 1, "x", "caf\xE9 cr\xE8me\nx\n"sv},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceLines, testing::ValuesIn(kLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReplaceLinesFailure, MissingPathArgument) {
  EXPECT_EQ(grep_replace_lines(nullptr, 1, 1, "x"), -1);
  EXPECT_STREQ(grep_last_error(), "Missing file_path");
  EXPECT_EQ(grep_replace_lines("", 1, 1, "x"), -1);
  EXPECT_STREQ(grep_last_error(), "Missing file_path");
}

TEST(ReplaceLinesFailure, MissingFileIsNotCreated) {
  temp_tree t;
  const std::string path = t.path("missing.txt");
  EXPECT_EQ(grep_replace_lines(path.c_str(), 1, 1, "x"), -1);
  EXPECT_EQ(std::string(grep_last_error()), "Cannot open file '" + path + "': No such file or directory");
  // The return value alone would not show an empty file left behind by the failed open.
  EXPECT_FALSE(std::filesystem::exists(path));
  // The path is now the tree's own directory, which exists, so the reason in the message must
  // differ from the one above.
  EXPECT_EQ(grep_replace_lines(t.path().c_str(), 1, 1, "x"), -1);
  EXPECT_EQ(std::string(grep_last_error()), "Cannot open file '" + t.path() + "': Is a directory");
}

// Each refused edit leaves the file byte for byte as it was.
struct refusal_case {
  const char *name;
  std::string_view before;
  const char *new_text;
  const char *message; // after "Cannot edit '<path>': "
};

std::ostream &operator<<(std::ostream &os, const refusal_case &c) { return os << c.name; }

class ReplaceLinesRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(ReplaceLinesRefusal, LeavesTheFileUntouched) {
  const refusal_case &c = GetParam();
  temp_tree t;
  const std::string path = t.create("f.txt", c.before);
  EXPECT_EQ(grep_replace_lines(path.c_str(), 1, 1, c.new_text), -1);
  EXPECT_EQ(std::string(grep_last_error()), "Cannot edit '" + path + "': " + c.message);
  EXPECT_EQ(temp_tree::read(path), c.before);
}

constexpr const char *kNotUtf8 = "the new text for lines 1-1 is not valid UTF-8, which a UTF-16 file needs";

// In UTF-16 a zero byte is half of any ASCII letter, so only a whole zero unit counts as a NUL.
// For the odd-byte rows, count after the two-byte mark: FF FE 61 00 0A 00 62 leaves five bytes,
// two units and one byte over.
const refusal_case kRefusals[] = {
    {"nul_in_utf8_file", "a\nb\0c\nd\n"sv, "x", "the file holds a NUL byte"},
    {"nul_in_utf16_file", "\xFF\xFE" "a\0\n\0\0\0b\0"sv, "x", "the file holds a NUL byte"},
    // A lone lead byte would swallow the line break after it.
    {"utf16_lone_lead_at_end", fixture::utf16le, "x\xC3", kNotUtf8},
    {"utf16_cut_three_byte_sequence", fixture::utf16be, "\xE2\x82", kNotUtf8},
    {"utf16_stray_continuation", fixture::utf16le, "\x80x", kNotUtf8},
    {"utf16_lead_before_break", fixture::utf16le, "x\xE2\ny", kNotUtf8},
    {"utf16_overlong", fixture::utf16le, "\xC0\xAF", kNotUtf8},
    {"utf16_above_unicode", fixture::utf16le, "\xF4\x90\x80\x80", kNotUtf8},
    // Loading drops an odd last byte; storing the text back would lose it.
    {"utf16le_odd_last_byte", "\xFF\xFE" "a\0\n\0b"sv, "x", "the file ends with an incomplete UTF-16 unit"},
    {"utf16be_odd_last_byte", "\xFE\xFF\0a\0\n\0"sv, "x", "the file ends with an incomplete UTF-16 unit"},
    {"utf16_mark_and_one_byte", "\xFF\xFE" "a"sv, "x", "the file ends with an incomplete UTF-16 unit"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceLinesRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// An edit whose result the library could not load again is refused: the
// text of 256 MiB and the file's other lines pass the limit.
TEST(ReplaceLinesFailure, ResultAboveTheSizeLimitIsRefused) {
  temp_tree t;
  const std::string path = t.create("f.txt", kFive);
  // 256u << 20 is 268,435,456 bytes, so the text alone reaches the limit, and the eight bytes of
  // the four kept lines take the result past it.
  const std::string text(256u << 20, 'x');
  EXPECT_EQ(grep_replace_lines(path.c_str(), 2, 2, text.c_str()), -1);
  EXPECT_EQ(std::string(grep_last_error()),
            "Result of editing '" + path + "' would exceed maximum size limit (256MB)");
  EXPECT_EQ(temp_tree::read(path), kFive);
}

TEST(ReplaceLinesFailure, LastErrorSurvivesLaterSuccess) {
  temp_tree t;
  const std::string path = t.create("f.txt", kFive);
  EXPECT_EQ(grep_replace_lines(t.path("nope").c_str(), 1, 1, "x"), -1);
  // Copied into a string, because comparing the library's pointer with itself later would pass
  // even if the text behind it had changed.
  const std::string err = grep_last_error();
  EXPECT_EQ(grep_replace_lines(path.c_str(), 1, 1, "x"), 0);
  EXPECT_EQ(grep_last_error(), err);
}

} // namespace
