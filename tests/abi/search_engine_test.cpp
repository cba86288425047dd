// The option "engine" through the exports: what each dialect finds in one
// line (columns, lengths and submatches in bytes), the error of a refused
// pattern before any file is opened, and the message of a line that costs
// PCRE2 more than its limits.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

std::vector<std::string> s_texts;
void keep(const char *json) { s_texts.emplace_back(json); }

struct engine_case {
  const char *name;
  const char *engine;
  const char *line;
  const char *pattern;
  const char *options; // members besides "engine" and "submatches"
  const char *submatches; // "" for no match
};

const engine_case kCases[] = {
    {"re2_groups", "re2", "int main(void)", "(void|int) main", "", R"([{"col":1,"len":8}])"},
    {"re2_counted", "re2", "on 2023-11-05", "[0-9]{4}-[0-9]{2}", "", R"([{"col":4,"len":7}])"},
    {"re2_leftmost_first", "re2", "foobar", "foo|foobar", "", R"([{"col":1,"len":3}])"},
    {"re2_unicode_class", "re2", "x Émile", "\\p{Lu}\\pL+", "", R"([{"col":3,"len":6}])"},
    {"re2_fold", "re2", "CAFÉ", "café", R"("ignore_case":true)", R"([{"col":1,"len":5}])"},
    {"re2_fold_kelvin", "re2", "\xE2\x84\xAA", "k", R"("ignore_case":true)", R"([{"col":1,"len":3}])"},
    {"re2_whole_word_dash", "re2", "a -foo x-foo", "-foo", R"("whole_word":true)", R"([{"col":3,"len":4}])"},
    {"re2_whole_word_unicode", "re2", "éfoo foo", "foo", R"("whole_word":true)", R"([{"col":7,"len":3}])"},
    {"re2_whole_word_adjacent", "re2", "foo foo", "foo", R"("whole_word":true)",
     R"([{"col":1,"len":3},{"col":5,"len":3}])"},
    {"re2_empty", "re2", "ab", "x*", "", R"([{"col":1,"len":0},{"col":2,"len":0},{"col":3,"len":0}])"},
    {"pcre2_lookbehind", "pcre2", "foo_bar bar", "(?<=_)bar", "", R"([{"col":5,"len":3}])"},
    {"pcre2_backreference", "pcre2", "abcabc xx", "(\\w)\\1", "", R"([{"col":8,"len":2}])"},
    {"pcre2_possessive", "pcre2", "aaab", "a++b", "", R"([{"col":1,"len":4}])"},
    {"pcre2_fold", "pcre2", "ÉCOLE", "école", R"("ignore_case":true)", R"([{"col":1,"len":6}])"},
    {"pcre2_whole_word", "pcre2", "foobar foo", "foo", R"("whole_word":true)", R"([{"col":8,"len":3}])"},
    {"auto_takes_pcre2", "auto", "foobar", "foo(?=bar)", "", R"([{"col":1,"len":3}])"},
    {"auto_takes_re2", "auto", "ab", "a|ab", "", R"([{"col":1,"len":1}])"},
};

void PrintTo(const engine_case &c, std::ostream *os) { *os << c.name; }

class Engines : public testing::TestWithParam<engine_case> {};

TEST_P(Engines, FindByteColumnsInReportAndStream) {
  const engine_case &c = GetParam();
  temp_tree t;
  const std::string f = t.create("a.txt", std::string(c.line) + "\n");
  const std::string extra = *c.options ? std::string(c.options) + "," : "";
  const std::string options = "{" + extra + "\"engine\":\"" + c.engine + "\",\"submatches\":true}";
  s_texts.clear();
  const bool hit = *c.submatches != '\0';
  EXPECT_EQ(grep_search_stream(f.c_str(), c.pattern, options.c_str(), keep), hit ? 1 : 0);
  if (!hit) {
    EXPECT_TRUE(s_texts.empty());
    return;
  }
  ASSERT_EQ(s_texts.size(), 1u);
  const std::string col = std::string(c.submatches).substr(8, std::string(c.submatches).find(',') - 8);
  EXPECT_EQ(s_texts[0], "{\"file\":\"" + f + "\",\"line\":1,\"col\":" + col + ",\"submatches\":" + c.submatches +
                            ",\"text\":\"" + c.line + "\",\"context\":[]}");
  const std::string report = grep_search_json(f.c_str(), c.pattern, options.c_str());
  EXPECT_EQ(report.rfind("{\"matches\":[" + s_texts[0] + "],\"total_matches\":1,", 0), 0u) << report;
}

INSTANTIATE_TEST_SUITE_P(Lines, Engines, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// \b of RE2 and PCRE2, and the library's own language where ( is a byte.
TEST(EngineOption, WordBoundaryAndGroupsAreTheDialects) {
  temp_tree t;
  const std::string f = t.create("a.txt", "reopen(x)\nopen(y)\nint main\n");
  for (const char *engine : {"re2", "pcre2"}) {
    const std::string options = std::string("{\"engine\":\"") + engine + "\"}";
    s_texts.clear();
    EXPECT_EQ(grep_search_stream(f.c_str(), "\\bopen\\(", options.c_str(), keep), 1) << engine;
    EXPECT_NE(s_texts.at(0).find("\"line\":2,\"col\":1,"), std::string::npos) << s_texts[0];
  }
  // Without "engine" the pattern is the library's language, as before.
  s_texts.clear();
  EXPECT_EQ(grep_search_stream(f.c_str(), "(void|int) main", R"({"regex":true})", keep), 0);
  EXPECT_EQ(grep_search_stream(f.c_str(), "(void|int) main", R"({"engine":"re2"})", keep), 1);
}

// A line that is not UTF-8 is searched byte by byte: `.` takes the Latin-1
// byte; the reported text carries U+FFFD, as every text does.
TEST(EngineOption, BytesThatAreNotUtf8AreSearched) {
  temp_tree t;
  const std::string f = t.create("a.txt", "caf\xE9 au lait\nno\n");
  for (const char *engine : {"re2", "pcre2"}) {
    const std::string options = std::string("{\"engine\":\"") + engine + "\",\"submatches\":true}";
    s_texts.clear();
    EXPECT_EQ(grep_search_stream(f.c_str(), "caf. au", options.c_str(), keep), 1) << engine;
    EXPECT_EQ(s_texts.at(0), "{\"file\":\"" + f + "\",\"line\":1,\"col\":1,\"submatches\":[{\"col\":1,\"len\":7}],"
                             "\"text\":\"caf\xEF\xBF\xBD au lait\",\"context\":[]}");
  }
}

TEST(EngineOption, RefusedPatternFailsBeforeAnyFileIsOpened) {
  struct refused {
    const char *engine, *pattern, *error;
  };
  const refused cases[] = {
      {"re2", "(foo", "Invalid pattern: missing ) at offset 4"},
      {"re2", "a{2,1}", "Invalid pattern: invalid repetition size at offset 1"},
      {"re2", "(?<=a)b", "Invalid pattern: invalid perl operator at offset 0"},
      {"pcre2", "(foo", "Invalid pattern: missing closing parenthesis at offset 4"},
      {"pcre2", "a)b", "Invalid pattern: unmatched closing parenthesis at offset 1"},
      {"auto", "[z-a]", "Invalid pattern: range out of order in character class at offset 3"},
  };
  for (const refused &c : cases) {
    const std::string options = std::string("{\"engine\":\"") + c.engine + "\"}";
    // The root does not exist: a search that opened it would say so instead.
    const std::string doc = grep_search_json("/nonexistent/tree", c.pattern, options.c_str());
    EXPECT_NE(doc.find(std::string("\"error\":\"") + c.error + "\""), std::string::npos) << doc;
    EXPECT_EQ(grep_search_stream("/nonexistent/tree", c.pattern, options.c_str(), keep), -1);
    EXPECT_STREQ(grep_last_error(), c.error);
  }
  EXPECT_EQ(grep_search_stream("/nonexistent/tree", "x", R"({"engine":"perl"})", keep), -1);
  EXPECT_STREQ(grep_last_error(), "Unknown engine in options: use \"re2\", \"pcre2\" or \"auto\"");
}

// A line on which PCRE2 reaches its limits is no match; the file gets the
// message and the search goes on to the next line and the next file.
TEST(EngineOption, PatternTooComplexForALineIsReportedAndPassedOver) {
  temp_tree t;
  const std::string hard = t.create("a/hard.txt", std::string(5000, 'a') + "b\nab\n");
  t.create("b/easy.txt", "ab\n");
  s_texts.clear();
  EXPECT_EQ(grep_search_stream(t.root().c_str(), "^(a+)+$|ab", R"({"engine":"pcre2"})", keep), 2);
  std::string all;
  for (const std::string &text : s_texts)
    all += text;
  EXPECT_NE(all.find("\"file\":\"" + hard + "\",\"line\":2,"), std::string::npos) << all;
  EXPECT_EQ(std::string(grep_last_error()), "Pattern too complex for a line in '" + hard + "'");
  // RE2 answers the same pattern in linear time, with every line.
  s_texts.clear();
  EXPECT_EQ(grep_search_stream(t.root().c_str(), "^(a+)+$|ab", R"({"engine":"re2"})", keep), 3);
}

// "multiline": a match across lines is raised at its first line, with where
// it ends; CR LF and a lone CR are each one \n; the members appear only in
// this mode, and threads give the same texts.
TEST(EngineOption, MultilineMatchesSpanLinesAndSayWhereTheyEnd) {
  temp_tree t;
  const std::string f = t.create("a.h", "struct a {\r\n  int x;\r\n};\rstruct b {\n  long y;\n}\n");
  const std::string want = "{\"file\":\"" + f + "\",\"line\":1,\"col\":1,\"end_line\":2,\"end_col\":6,"
                           "\"text\":\"struct a {\",\"context\":[\"struct a {\",\"  int x;\"]}";
  for (const char *engine : {"re2", "pcre2"}) {
    for (const char *threads : {"", ",\"threads\":4"}) {
      const std::string options = std::string("{\"engine\":\"") + engine + "\",\"multiline\":true,\"context_lines\":1" +
                                  threads + "}";
      s_texts.clear();
      EXPECT_EQ(grep_search_stream(t.root().c_str(), "struct \\w+ \\{\\n\\s+int", options.c_str(), keep), 1);
      EXPECT_EQ(s_texts, std::vector<std::string>{want}) << engine << threads;
      const std::string report = grep_search_json(t.root().c_str(), "struct \\w+ \\{\\n\\s+int", options.c_str());
      EXPECT_EQ(report.rfind("{\"matches\":[" + want + "],\"total_matches\":1,", 0), 0u) << report;
    }
    // Two matches that start on line 1 are one event; \n matches the lone CR.
    s_texts.clear();
    const std::string options = std::string("{\"engine\":\"") + engine + "\",\"multiline\":true}";
    EXPECT_EQ(grep_search_stream(f.c_str(), "[a-z]|\\};\\nstruct", options.c_str(), keep), 5);
    EXPECT_NE(s_texts.at(2).find("\"line\":3,\"col\":1,\"end_line\":4,\"end_col\":7,"), std::string::npos)
        << s_texts[2];
    // "max_per_file" holds as in the line scan.
    s_texts.clear();
    const std::string limited = std::string("{\"engine\":\"") + engine + "\",\"multiline\":true,\"max_per_file\":2}";
    EXPECT_EQ(grep_search_stream(t.root().c_str(), "[a-z]|\\};\\nstruct", limited.c_str(), keep), 2);
    // "files_without_match" asks the same question of the whole text.
    const std::string without = std::string("{\"engine\":\"") + engine + "\",\"multiline\":true,\"files_without_match\":true}";
    EXPECT_EQ(std::string(grep_search_json(f.c_str(), "\\};\\nstruct", without.c_str())).rfind("{\"matches\":[],\"files\":[],", 0), 0u);
    EXPECT_EQ(std::string(grep_search_json(f.c_str(), "\\};\\nunion", without.c_str()))
                  .rfind("{\"matches\":[],\"files\":[{\"file\":\"" + f + "\"}],", 0),
              0u);
    // Without the option: line by line, and no end members.
    s_texts.clear();
    const std::string lines = std::string("{\"engine\":\"") + engine + "\"}";
    EXPECT_EQ(grep_search_stream(f.c_str(), "int", lines.c_str(), keep), 1);
    EXPECT_EQ(s_texts.at(0).find("end_line"), std::string::npos);
  }
}

} // namespace
