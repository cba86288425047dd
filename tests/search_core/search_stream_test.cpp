// The streaming search: one text per match, counting without a callback,
// and text that is not UTF-8 delivered like any other.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "search_core/search_stream.h"
#include "support/temp_tree.h"

namespace {

// Filled by receive() and emptied by stream(). Being per thread, it shows a test only the matches
// whose callback ran on the thread that called stream().
thread_local std::vector<std::string> s_received;

void receive(const char *match_json) { s_received.emplace_back(match_json); }

int stream(const std::string &root, const char *pattern, const char *options,
           stream_callback cb = receive) {
  // Without this, a second search in the same test would also see the first one's matches, and the
  // size and index checks would be off.
  s_received.clear();
  return grep_core_search_stream(root.c_str(), pattern, options, cb);
}

TEST(SearchStream, OneCompactObjectPerMatch) {
  temp_tree t;
  const auto f = t.create("a.txt", "first hit\nmiss\nsecond hit\n");
  EXPECT_EQ(stream(f, "hit", R"({"context_lines":1})"), 2);
  EXPECT_EQ(s_received, (std::vector<std::string>{
                            "{\"file\":\"" + f + "\",\"line\":1,\"col\":7,\"text\":\"first hit\","
                            "\"context\":[\"first hit\",\"miss\"]}",
                            "{\"file\":\"" + f + "\",\"line\":3,\"col\":8,\"text\":\"second hit\","
                            "\"context\":[\"miss\",\"second hit\"]}"}));
  EXPECT_EQ(stream(f, "hit", nullptr), 2);
  EXPECT_EQ(s_received[0], "{\"file\":\"" + f + "\",\"line\":1,\"col\":7,\"text\":\"first hit\",\"context\":[]}");
}

TEST(SearchStream, CountsWithoutCallbackAndHonoursMaxResults) {
  temp_tree t;
  for (const char *rel : {"a.txt", "b.txt", "s/c.txt"})
    t.create(rel, "hit\nhit\n");
  EXPECT_EQ(stream(t.root().string(), "hit", nullptr, nullptr), 6);
  // Two matches per file, so the limit of 3 falls inside the second file scanned.
  EXPECT_EQ(stream(t.root().string(), "hit", R"({"max_results":3})"), 3);
  EXPECT_EQ(s_received.size(), 3u);
}

TEST(SearchStream, TimeBudgetReturnsTheCountSoFar) {
  temp_tree t;
  // 100 files in each of 30 directories, enough work that the search must outlast its 1 ms budget;
  // finishing in time would return 3000 and fail the test.
  for (int i = 0; i < 3000; ++i)
    t.create("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "hit\n");
  const int n = stream(t.root().string(), "hit", R"({"timeout_ms":1})");
  EXPECT_LT(n, 3000);
  EXPECT_EQ(static_cast<std::size_t>(n), s_received.size());
  EXPECT_STREQ(td_grep_get_last_error(), "Search stopped after 1 ms");
}

TEST(SearchStream, TextThatIsNotUtf8IsDeliveredWithReplacementCharacters) {
  temp_tree t;
  const auto f = t.create("l.txt", "hit one\nhit caf\xE9\nhit three\n");
  // A marker: finding it unchanged at the end shows that the invalid byte, delivered as U+FFFD,
  // reported no error.
  td_grep_set_last_error("earlier");
  EXPECT_EQ(stream(f, "hit", R"({"context_lines":1})"), 3);
  ASSERT_EQ(s_received.size(), 3u);
  EXPECT_EQ(s_received[1], "{\"file\":\"" + f + "\",\"line\":2,\"col\":1,\"text\":\"hit caf\xEF\xBF\xBD\","
                           "\"context\":[\"hit one\",\"hit caf\xEF\xBF\xBD\",\"hit three\"]}");
  EXPECT_STREQ(td_grep_get_last_error(), "earlier");
}

TEST(SearchStream, Failures) {
  EXPECT_EQ(stream("", "x", nullptr), 0); // empty root: searched, nothing readable
  EXPECT_STREQ(td_grep_get_last_error(), "Cannot open file '': No such file or directory");
  // Called directly because stream() takes the root as a std::string, which cannot carry a null
  // pointer.
  EXPECT_EQ(grep_core_search_stream(nullptr, "x", nullptr, receive), -1);
  EXPECT_STREQ(td_grep_get_last_error(), "root_path and pattern are required");
  EXPECT_EQ(stream("/", "x", "{]"), -1);
  EXPECT_STREQ(td_grep_get_last_error(), "Invalid JSON in options: {]");
  EXPECT_TRUE(s_received.empty());
}

} // namespace
