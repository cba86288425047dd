// The collected report: exact text, context windows, failures and the
// text that is not UTF-8.
#include <string>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "grep_core/text/text_file.h"
#include "search_core/search_report.h"
#include "support/report_text.h"
#include "support/temp_tree.h"

namespace {

// The report text, with its measured duration replaced by 0; "" for NULL.
std::string report(const std::string &root, const char *pattern, const char *options) {
  td_unique_text text(grep_core_search_json(root.c_str(), pattern, options));
  if (!text)
    return "";
  return zero_duration(text.get());
}

std::string context_of(const std::string &report_text) {
  const auto at = report_text.find("\"context\":");
  return report_text.substr(at + 10, report_text.find(']', at) - at - 9);
}

TEST(SearchReport, MatchObjectsInOrderWithTotals) {
  temp_tree t;
  const auto f = t.create("words.txt", "alpha\nbeta\ngamma\ndelta\n");
  EXPECT_EQ(report(f, "gamma", R"({"context_lines":1})"),
            "{\"matches\":[{\"file\":\"" + f +
                "\",\"line\":3,\"col\":1,\"text\":\"gamma\",\"context\":[\"beta\",\"gamma\",\"delta\"]}],"
                "\"total_matches\":1,\"files_searched\":1,\"duration_ms\":0}");
  EXPECT_EQ(report(f, "a", R"({"max_results":2})"),
            "{\"matches\":[{\"file\":\"" + f + "\",\"line\":1,\"col\":1,\"text\":\"alpha\",\"context\":[]},"
            "{\"file\":\"" + f + "\",\"line\":2,\"col\":4,\"text\":\"beta\",\"context\":[]}],"
            "\"total_matches\":2,\"files_searched\":1,\"duration_ms\":0}");
  EXPECT_EQ(report(t.root().string(), "", nullptr),
            "{\"matches\":[],\"total_matches\":0,\"files_searched\":1,\"duration_ms\":0}");
}

TEST(SearchReport, StringsAreEscapedOnlyAsJsonRequires) {
  temp_tree t;
  const auto f = t.create("esc.txt", "q\"b\\s/t\tc\x01\x1F\x7F \xC3\xA9\xF0\x9F\x98\x80\n");
  const std::string r = report(f, "q", nullptr);
  EXPECT_NE(r.find("\"text\":\"q\\\"b\\\\s/t\\tc\\u0001\\u001F\x7F \xC3\xA9\xF0\x9F\x98\x80\""),
            std::string::npos)
      << r;
}

TEST(SearchReport, ContextWindowsAreCutAtBothEnds) {
  temp_tree t;
  const auto ten = t.create("ten.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  const auto one = t.create("one.txt", "l1\n");
  struct {
    std::string file;
    const char *pattern;
    int context;
    const char *expected;
  } cases[] = {
      {ten, "l1\n", 2, ""}, // never matches: a pattern line break
      {ten, "l10", 2, "[\"l8\",\"l9\",\"l10\"]"},
      {ten, "l5", 2, "[\"l3\",\"l4\",\"l5\",\"l6\",\"l7\"]"},
      {one, "l1", 2, "[\"l1\"]"},
      {one, "l1", 0, "[]"},
      {one, "l1", -3, "[]"},
      {ten, "l7", 2147483647, "[\"l1\",\"l2\",\"l3\",\"l4\",\"l5\",\"l6\",\"l7\",\"l8\",\"l9\",\"l10\"]"},
  };
  for (const auto &c : cases) {
    const std::string options = "{\"context_lines\":" + std::to_string(c.context) + "}";
    const std::string r = report(c.file, c.pattern, options.c_str());
    if (*c.expected)
      EXPECT_EQ(context_of(r), c.expected) << c.pattern << " " << c.context;
    else
      EXPECT_EQ(r.find("\"context\""), std::string::npos);
  }
  // Line 1 of ten: lines 1 to 3 (the pattern "l1" also hits l10, whose
  // window is 8 to 10); neighbouring matches get overlapping windows.
  const std::string r = report(ten, "l1", R"({"context_lines":2})");
  EXPECT_NE(r.find("\"line\":1,\"col\":1,\"text\":\"l1\",\"context\":[\"l1\",\"l2\",\"l3\"]"),
            std::string::npos);
  EXPECT_NE(r.find("\"line\":10,\"col\":1,\"text\":\"l10\",\"context\":[\"l8\",\"l9\",\"l10\"]"),
            std::string::npos);
}

TEST(SearchReport, FailuresBeforeTheSearch) {
  EXPECT_EQ(grep_core_search_json(nullptr, "x", nullptr), nullptr);
  EXPECT_STREQ(td_grep_get_last_error(), "root_path and pattern are required");
  EXPECT_EQ(grep_core_search_json("/", nullptr, nullptr), nullptr);
  EXPECT_STREQ(td_grep_get_last_error(), "root_path and pattern are required");
  EXPECT_EQ(grep_core_search_json("/", "x", "{\"regex\":"), nullptr);
  EXPECT_STREQ(td_grep_get_last_error(), "Invalid JSON in options: {\"regex\":");
}

TEST(SearchReport, MissingRootIsAnEmptyReportWithTheLoaderMessage) {
  temp_tree t;
  const std::string missing = t.path("nope");
  EXPECT_EQ(report(missing, "x", ""),
            "{\"matches\":[],\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0}");
  EXPECT_EQ(td_grep_get_last_error(), "Cannot open file '" + missing + "': No such file or directory");
}

// Enough files that a walk of them cannot finish within 1 ms.
void many_files(const temp_tree &t, int n) {
  for (int i = 0; i < n; ++i)
    t.create("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "hit\n");
}

std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(SearchReport, TimedOutMemberOnlyWhenTheBudgetStoppedTheSearch) {
  temp_tree t;
  many_files(t, 3000);
  td_unique_text text(grep_core_search_json(t.root().c_str(), "hit", R"({"timeout_ms":1})"));
  ASSERT_TRUE(text);
  const std::string r = text.get();
  const std::string tail = ",\"timed_out\":true}";
  ASSERT_GT(r.size(), tail.size());
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  // The normal report of what was found before the stop.
  const auto total = r.find("\"total_matches\":");
  const std::size_t matches = std::stoul(r.substr(total + 16));
  EXPECT_LT(matches, 3000u);
  EXPECT_EQ(count_of(r, "{\"file\":"), matches);
  EXPECT_STREQ(td_grep_get_last_error(), "Search stopped after 1 ms");
  // A budget that is not used up leaves the report as it always was.
  const std::string full = report(t.root().string(), "hit", R"({"timeout_ms":600000})");
  const std::string totals = "],\"total_matches\":3000,\"files_searched\":3000,\"duration_ms\":0}";
  EXPECT_EQ(full.substr(full.size() - totals.size()), totals);
}

// Bytes that are not UTF-8 in a line, a context line or a path cost
// nothing but themselves: U+FFFD for each maximal subpart, byte columns of
// the original line, every other match as it was.
TEST(SearchReport, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  temp_tree t;
  const std::string R = "\xEF\xBF\xBD";
  const auto clean = t.create("a_clean.txt", "match here\n");
  const auto latin1 = t.create("b_latin1.txt", "ok\ncaf\xE9\xE1\x80 match\n");
  const auto ctx = t.create("c_ctx.txt", "match\ncaf\xE9\n");
  // The bad context line stands before the match, away from the file's start.
  const auto ctx_before = t.create("c_ctx_before.txt", "a\nb\ncaf\xE9\nmatch\n");
  const std::string bad_name = t.create("d_\xFF.txt", "match\n");
  const std::string shown_name = t.path("d_" + R + ".txt");
  const std::string want_clean = "{\"file\":\"" + clean + "\",\"line\":1,\"col\":1,\"text\":\"match here\",\"context\":[]}";
  const std::string want_latin1 = "{\"file\":\"" + latin1 + "\",\"line\":2,\"col\":8,\"text\":\"caf" + R + R + " match\",\"context\":[]}";
  const std::string tail = "\"duration_ms\":0}";
  EXPECT_EQ(report(latin1, "match", "{}"),
            "{\"matches\":[" + want_latin1 + "],\"total_matches\":1,\"files_searched\":1," + tail);
  EXPECT_EQ(report(ctx, "match", R"({"context_lines":1})"),
            "{\"matches\":[{\"file\":\"" + ctx + "\",\"line\":1,\"col\":1,\"text\":\"match\",\"context\":[\"match\",\"caf" + R +
                "\"]}],\"total_matches\":1,\"files_searched\":1," + tail);
  EXPECT_EQ(report(ctx_before, "match", R"({"context_lines":1})"),
            "{\"matches\":[{\"file\":\"" + ctx_before + "\",\"line\":4,\"col\":1,\"text\":\"match\",\"context\":[\"caf" + R +
                "\",\"match\"]}],\"total_matches\":1,\"files_searched\":1," + tail);
  EXPECT_EQ(report(bad_name, "match", "{}"),
            "{\"matches\":[{\"file\":\"" + shown_name + "\",\"line\":1,\"col\":1,\"text\":\"match\",\"context\":[]}],"
            "\"total_matches\":1,\"files_searched\":1," + tail);
  // In a tree the clean files keep their matches around the bad ones.
  const std::string r = report(t.root().string(), "match", R"({"include_globs":"a_* b_*"})");
  EXPECT_TRUE(r == "{\"matches\":[" + want_clean + "," + want_latin1 + "],\"total_matches\":2,\"files_searched\":2," + tail ||
              r == "{\"matches\":[" + want_latin1 + "," + want_clean + "],\"total_matches\":2,\"files_searched\":2," + tail)
      << r;
}

} // namespace
