// grep_search_stream as a host sees it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

// The callback has no user data, so it copies each text into this list; a test clears it first.
std::vector<std::string> s_texts;
void keep(const char *json) { s_texts.emplace_back(json); }

TEST(SearchStreamExport, DeliversEachMatchAndReturnsTheCount) {
  temp_tree t;
  // The byte E9 alone is not valid UTF-8, so the text must come back with U+FFFD, the bytes EF BF
  // BD, in its place.
  const std::string f = t.create("a.txt", "one hit\nhit caf\xE9\nlast hit\n");
  s_texts.clear();
  EXPECT_EQ(grep_search_stream(f.c_str(), "hit", "{\"max_results\":10}", keep), 3);
  EXPECT_EQ(s_texts, (std::vector<std::string>{
                         "{\"file\":\"" + f + "\",\"line\":1,\"col\":5,\"text\":\"one hit\",\"context\":[]}",
                         "{\"file\":\"" + f + "\",\"line\":2,\"col\":1,\"text\":\"hit caf\xEF\xBF\xBD\",\"context\":[]}",
                         "{\"file\":\"" + f + "\",\"line\":3,\"col\":6,\"text\":\"last hit\",\"context\":[]}"}));
  // Without options or a callback the matches are still counted.
  EXPECT_EQ(grep_search_stream(f.c_str(), "hit", nullptr, nullptr), 3);
}

TEST(SearchStreamExport, FailuresReturnMinusOneWithoutCallingBack) {
  s_texts.clear();
  // A failure gives -1, which no count can be, and leaves its message for grep_last_error.
  EXPECT_EQ(grep_search_stream(nullptr, "x", nullptr, keep), -1);
  EXPECT_STREQ(grep_last_error(), "root_path and pattern are required");
  EXPECT_EQ(grep_search_stream(".", "x", "[", keep), -1);
  EXPECT_STREQ(grep_last_error(), "Invalid JSON in options: [");
  EXPECT_TRUE(s_texts.empty());
}

} // namespace
