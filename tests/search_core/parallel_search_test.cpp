// The threaded walk with the caller's thread taking over every head run
// whose worker has not finished a file the moment it looks (no patience at
// all), against the one-thread walk: the same match objects in the same
// order, the same counts and last-error text. The take-over races the
// worker still on the run, which must hand over nothing more of it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "search_core/parallel_search.h"
#include "search_core/search_stream.h"
#include "search_core/tree_walk.h"
#include "support/stream_outcome.h"
#include "support/temp_tree.h"

namespace {

using outcome = stream_outcome;

// workers 0: the one-thread walk; else the threaded one, taking over at
// once, with pieces of `piece_bytes`.
outcome walk(const std::string &root, const char *pattern, const char *options, int workers,
             std::size_t piece_bytes = SEARCH_PIECE_BYTES) {
  td_grep_set_last_error("sentinel");
  search_session session;
  EXPECT_TRUE(search_open(&session, root.c_str(), pattern, options));
  return record_stream(session, [&](stream_context *sc) {
    if (workers == 0)
      search_directory_posix(session.root_path, &session.matcher, &session.stats, stream_match_handler, sc, 0);
    else
      search_tree_parallel(&session, workers, stream_match_handler, stream_written_match, sc, match_format::json,
                           piece_bytes, std::chrono::microseconds(0));
  });
}

// Runs of small files, some large enough to be handed over in pieces, a
// binary file, a UTF-16 one, and one beyond the size limit, whose message
// must stay in its place.
void build(const temp_tree &t) {
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 50; ++f) {
      std::string body;
      const int lines = f % 17 == 3 ? 4000 : (f * 5 + d) % 7;
      for (int k = 0; k < lines; ++k)
        body += (k % 3 ? "miss " : "hit ") + std::to_string(d * 1000 + f * 10 + k) + "\n";
      t.create("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", body);
    }
  t.create("d1/bin.dat", std::string("hit\0hit\n", 8));
  t.create("d4/utf16.txt", std::string("\xFF\xFEh\0i\0t\0\n\0", 10));
  const std::string big = t.create("d2/huge.sparse", "");
  ASSERT_EQ(truncate(big.c_str(), 300 << 20), 0);
}

TEST(ParallelSearchTakeOver, GivesWhatOneThreadGives) {
  temp_tree t;
  build(t);
  const char *const options[] = {
      "{}",
      "{\"context_lines\":2}",
      "{\"max_results\":1}",
      "{\"max_results\":333}",
      "{\"invert\":true,\"max_results\":5000}",
      "{\"regex\":true,\"submatches\":true}",
  };
  for (const char *o : options) {
    const outcome one = walk(t.path(), "hit", o, 0);
    ASSERT_GT(one.texts.size(), 0u) << o;
    for (const int workers : {2, 8})
      for (const std::size_t piece : {std::size_t{1}, SEARCH_PIECE_BYTES}) {
        // The moment a worker is late differs from run to run: a few runs.
        for (int round = 0; round < 2; ++round)
          EXPECT_EQ(walk(t.path(), "hit", o, workers, piece), one)
              << o << ", " << workers << " workers, pieces of " << piece;
      }
  }
}

// Count only (no one takes the matches): the workers count each file.
TEST(ParallelSearchTakeOver, CountsWhatOneThreadCounts) {
  temp_tree t;
  build(t);
  const std::string root = t.path(); // the session keeps the pointer
  search_session one;
  ASSERT_TRUE(search_open(&one, root.c_str(), "hit", "{}"));
  search_directory_posix(one.root_path, &one.matcher, &one.stats, nullptr, nullptr, 0);
  for (int round = 0; round < 5; ++round) {
    search_session s;
    ASSERT_TRUE(search_open(&s, root.c_str(), "hit", "{}"));
    search_tree_parallel(&s, 8, nullptr, nullptr, nullptr, match_format::json, SEARCH_PIECE_BYTES,
                         std::chrono::microseconds(0));
    EXPECT_EQ(s.stats.total_matches, one.stats.total_matches);
    EXPECT_EQ(s.stats.files_searched, one.stats.files_searched);
  }
}

} // namespace
