// Memory running out while one line is matched costs that file, not the
// search: matches already delivered stay delivered and counted. With worker
// threads too: the worker's message reaches the caller's thread.
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {
int delivered = 0;
void count_match(const char *) { ++delivered; }

} // namespace

class SearchMemory : public ::testing::TestWithParam<const char *> {};

TEST_P(SearchMemory, AFileThatExhaustsMemoryIsPassedOver) {
#if defined(TDGREP_TEST_ASAN)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#endif
  temp_tree t;
  // Either walk order works: the small file's match is delivered whether
  // the large file is passed over before or after it.
  t.create("small.txt", "b\n");
  t.create("long.txt", std::string(200000, 'a') + "c\n");
  // Longer than the line automaton and the required literals take, so that
  // backtracking meets the whole long line (with them, the line that holds
  // no `b` would be passed over at once).
  std::string pattern;
  for (int i = 0; i < 2100; ++i)
    pattern += "a*";
  pattern += "b";
  const std::string options = GetParam();
  const std::string root = t.path();

  const std::string got = in_child([&] {
    if (!limit_address_space(96u << 20))
      _exit(2);
    const int count = grep_search_stream(root.c_str(), pattern.c_str(), options.c_str(), count_match);
    return std::to_string(count) + " " + std::to_string(delivered) + " " + grep_last_error();
  });
  EXPECT_EQ(got, "1 1 Out of memory matching the pattern in '" + root + "/long.txt'");
}

INSTANTIATE_TEST_SUITE_P(Threads, SearchMemory,
                         ::testing::Values("{\"regex\":true}", "{\"regex\":true,\"threads\":4}"));

// A search that asks for threads where none can be created (no address
// space for a thread's stack) runs on the caller's thread alone, with the
// same report.
TEST(SearchMemory, WithoutRoomForThreadsTheCallerSearchesAlone) {
#if defined(TDGREP_TEST_ASAN)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#endif
  temp_tree t;
  for (int f = 0; f < 40; ++f)
    t.create("d" + std::to_string(f % 4) + "/f" + std::to_string(f) + ".txt", "a hit\nnone\nhit\n");
  const std::string root = t.path();
  const auto report = [&](const char *options) {
    std::string r = grep_search_json(root.c_str(), "hit", options);
    return r.substr(0, r.rfind("\"duration_ms\":"));
  };
  const std::string want = report("{}");
  const std::string got = in_child([&] {
    if (!limit_address_space(2u << 20))
      _exit(2);
    return report("{\"threads\":8}");
  });
  EXPECT_EQ(got, want);
}
