// The "submatches" option of both search exports: every non-overlapping
// match of the line, and nothing at all without the option.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

// Filled by the callback, which has no other way to reach a test, and cleared before each search.
std::vector<std::string> s_texts;
void keep(const char *json) { s_texts.emplace_back(json); }

// One line of text and what the search must say of it. col is the 1-based column of the first
// match, and submatches is the finished JSON array, compared as text.
struct submatch_case {
  const char *name;
  const char *line;
  const char *pattern;
  const char *options; // members besides "submatches"
  int col;
  const char *submatches;
};

// Columns count bytes from 1. In the whole_word line "abab" and "ab_" do not count, as a letter or
// an underscore touches the match, which leaves columns 6 and 14. In "anchored", ^ holds only at
// the line's start, not where a search resumes.
const submatch_case kCases[] = {
    {"literal", "abab ab", "ab", "", 1, R"([{"col":1,"len":2},{"col":3,"len":2},{"col":6,"len":2}])"},
    // Non-overlapping: the search goes on after each match.
    {"non_overlapping", "aaaaa", "aa", "", 1, R"([{"col":1,"len":2},{"col":3,"len":2}])"},
    {"ignore_case", "aB ab AB", "Ab", R"("ignore_case":true)", 1,
     R"([{"col":1,"len":2},{"col":4,"len":2},{"col":7,"len":2}])"},
    {"whole_word", "abab ab ab_ (ab)", "ab", R"("whole_word":true)", 6, R"([{"col":6,"len":2},{"col":14,"len":2}])"},
    // The byte before a resumed search counts for the whole-word test.
    {"whole_word_resumed", ":a:a :a", ":a", R"("whole_word":true)", 1, R"([{"col":1,"len":2},{"col":6,"len":2}])"},
    // After an empty match the next search starts one byte further.
    {"empty_matches", "baaa", "a*", R"("regex":true)", 1, R"([{"col":1,"len":0},{"col":2,"len":3},{"col":5,"len":0}])"},
    {"anchored", "aaa", "^a", R"("regex":true)", 1, R"([{"col":1,"len":1}])"},
    {"end_anchor", "xx", "x$", R"("regex":true)", 2, R"([{"col":2,"len":1}])"},
    {"alternation", "abab", "a|ab", R"("regex":true)", 1, R"([{"col":1,"len":1},{"col":3,"len":1}])"},
    {"class_ignore_case", "xABCyab", "[a-c]+", R"("regex":true,"ignore_case":true)", 2,
     R"([{"col":2,"len":3},{"col":6,"len":2}])"},
    {"digits", "a1b22", "\\d+", R"("regex":true)", 2, R"([{"col":2,"len":1},{"col":4,"len":2}])"},
};

// GoogleTest finds this by its name and argument type, and so shows a failing case by name rather
// than as raw bytes.
void PrintTo(const submatch_case &c, std::ostream *os) { *os << c.name; }

class Submatches : public testing::TestWithParam<submatch_case> {};

TEST_P(Submatches, ListEveryMatchInReportAndStream) {
  const submatch_case &c = GetParam();
  temp_tree t;
  const std::string f = t.create("a.txt", std::string(c.line) + "\n");
  // The comma goes behind the case's own members, so "submatches" can follow whether there are any
  // or not.
  const std::string extra = *c.options ? std::string(c.options) + "," : "";
  const std::string options = "{" + extra + "\"submatches\":true}";
  const std::string object = "{\"file\":\"" + f + "\",\"line\":1,\"col\":" + std::to_string(c.col) +
                             ",\"submatches\":" + c.submatches + ",\"text\":\"" + c.line +
                             "\",\"context\":[]}";
  s_texts.clear();
  // The return value counts lines, so it is 1 however many submatches the line has.
  EXPECT_EQ(grep_search_stream(f.c_str(), c.pattern, options.c_str(), keep), 1);
  EXPECT_EQ(s_texts, std::vector<std::string>{object});
  const std::string report = grep_search_json(f.c_str(), c.pattern, options.c_str());
  EXPECT_EQ(report.rfind("{\"matches\":[" + object + "],\"total_matches\":1,", 0), 0u) << report;

  // Without the option (or with a value that is not true) the texts are
  // those of before, without the member.
  const std::string plain = "{\"file\":\"" + f + "\",\"line\":1,\"col\":" + std::to_string(c.col) +
                            ",\"text\":\"" + c.line + "\",\"context\":[]}";
  // The number 1 is not taken for true: only the JSON value true turns the member on.
  for (const std::string &off : {"{" + extra + "\"submatches\":false}", "{" + extra + "\"submatches\":1}"}) {
    s_texts.clear();
    EXPECT_EQ(grep_search_stream(f.c_str(), c.pattern, off.c_str(), keep), 1);
    EXPECT_EQ(s_texts, std::vector<std::string>{plain}) << off;
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, Submatches, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SubmatchesOption, StandsAfterColInEveryObjectWithContext) {
  temp_tree t;
  const std::string f = t.create("a.txt", "x\nab ab\ny\n");
  s_texts.clear();
  EXPECT_EQ(grep_search_stream(t.root().c_str(), "ab", R"({"submatches":true,"context_lines":1})", keep), 1);
  EXPECT_EQ(s_texts, std::vector<std::string>{
                         "{\"file\":\"" + f + "\",\"line\":2,\"col\":1,\"submatches\":[{\"col\":1,\"len\":2},"
                         "{\"col\":4,\"len\":2}],\"text\":\"ab ab\",\"context\":[\"x\",\"ab ab\",\"y\"]}"});
}

} // namespace
