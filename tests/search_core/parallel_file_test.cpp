// A file split into chunks on worker threads against the one-thread scan
// of the same file: the same match objects in the same order, the same
// counts and last-error text, over generated files whose chunk edges fall
// on every kind of line break, with a mark, a NUL past the binary test, and
// lines longer than a chunk.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "search_core/parallel_file.h"
#include "search_core/search_stream.h"
#include "support/stream_outcome.h"
#include "support/temp_tree.h"

namespace {

using outcome = stream_outcome;

// threads 0: the one-thread scan; else search_file_parallel with tiny chunks.
outcome scan(const std::string &path, const char *pattern, const std::string &options, int threads,
             uint64_t chunk_bytes) {
  td_grep_set_last_error("sentinel");
  search_session session;
  EXPECT_TRUE(search_open(&session, path.c_str(), pattern, options.c_str()));
  return record_stream(session, [&](stream_context *sc) {
    if (threads == 0)
      search_file_content(path.c_str(), &session.matcher, &session.stats, stream_match_handler, sc);
    else
      search_file_parallel(&session, threads, stream_match_handler, stream_written_match, sc, match_format::json,
                           chunk_bytes);
  });
}

// Lines of words, some holding the pattern, each ended by LF, CR LF or a
// lone CR (the last one sometimes by nothing), now and then one very long.
std::string random_file(std::mt19937 &rng, std::size_t size) {
  static const char *const words[] = {"hit", "miss", "HIT", "hi", "t", "hitch", "a", "zz", "h it", "\xC3\xA9"};
  static const char *const breaks[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
  std::string s;
  if (rng() % 4 == 0)
    s = "\xEF\xBB\xBF";
  while (s.size() < size) {
    const int n = rng() % 50 == 0 ? 2000 : static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i)
      s += std::string(words[rng() % 10]) + (rng() % 3 ? " " : "");
    s += breaks[rng() % 5];
  }
  if (rng() % 3 == 0)
    s.pop_back();
  return s;
}

TEST(ParallelFile, ChunksGiveTheOneThreadScan) {
  temp_tree t;
  std::mt19937 rng(90210);
  const char *const options[] = {"{}", R"({"max_results":7})", R"({"submatches":true})",
                                 R"({"ignore_case":true,"whole_word":true})",
                                 R"({"regex":true,"submatches":true})", R"({"max_results":1})",
                                 R"({"binary":"text","submatches":true})", R"({"binary":"text","regex":true})"};
  const char *const patterns[] = {"hit", "hit", "i", "HIT", "h.t|^t$|z+", "t", "hit", "h.?t"};
  int split = 0;
  for (int round = 0; round < 64; ++round) {
    std::string text = random_file(rng, 9000 + rng() % 30000);
    const int k = round % 8;
    // A NUL past the binary test ends the text (a byte of a line with
    // "binary":"text", where a few more stand beside matches).
    if (round % 5 == 4 || k >= 6)
      for (int n = k >= 6 ? 4 : 1; n > 0; --n)
        text.insert(9000 + rng() % (text.size() - 9000), 1, '\0');
    if (const std::size_t hit = text.find("hit", 9000); k >= 6 && hit != std::string::npos)
      text.insert(hit + 1, 1, '\0');
    const std::string path = t.create("f" + std::to_string(round) + ".txt", text);
    const outcome one = scan(path, patterns[k], options[k], 0, 0);
    for (const uint64_t chunk : {uint64_t{512}, uint64_t{1000}, uint64_t{4096}})
      for (const int threads : {2, 3, 5}) {
        const outcome many = scan(path, patterns[k], options[k], threads, chunk);
        EXPECT_EQ(many.texts, one.texts) << round << " " << chunk << " " << threads;
        EXPECT_EQ(many.total, one.total) << round;
        EXPECT_EQ(many.files, one.files) << round;
        EXPECT_EQ(many.stop, one.stop) << round;
        EXPECT_EQ(many.error, one.error) << round;
        split += many.texts.size() > 0;
      }
  }
  EXPECT_GT(split, 0);
}

// What cannot be split is scanned as one thread scans it: a binary or UTF-16
// file, options whose answers span lines, a file too small to split.
TEST(ParallelFile, FilesOrOptionsThatCannotBeSplit) {
  temp_tree t;
  std::string lines;
  for (int k = 0; k < 3000; ++k)
    lines += "line " + std::to_string(k) + (k % 9 ? "\n" : " hit\n");
  const std::string plain = t.create("plain.txt", lines);
  std::string utf16 = "\xFF\xFE";
  for (const char c : lines)
    utf16 += std::string(1, c) + '\0';
  const struct {
    std::string path;
    const char *options;
  } cases[] = {
      {t.create("binary.dat", std::string("hit\0", 4) + lines), "{}"},
      {t.create("binary-text.dat", std::string("hit\0", 4) + lines), R"({"binary":"text"})"},
      {t.create("utf16.txt", utf16), "{}"},
      {plain, R"({"context_lines":2})"},
      {plain, R"({"invert":true,"max_results":50})"},
      {plain, R"({"max_per_file":3})"},
      {t.create("small.txt", "hit\nhit\n"), "{}"},
  };
  for (const auto &c : cases) {
    const outcome one = scan(c.path, "hit", c.options, 0, 0);
    EXPECT_EQ(scan(c.path, "hit", c.options, 4, 256), one) << c.path << " " << c.options;
  }
}

// A FIFO root with threads: nothing to split, and no open that waits for
// a writer (the search runs in a child, which must end by itself).
TEST(ParallelFile, AFifoRootDoesNotWaitForAWriter) {
  temp_tree t;
  const std::string fifo = t.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    scan(fifo, "hit", "{}", 4, 256);
    _exit(0);
  }
  int status = 0;
  for (int waited = 0; waited < 500 && waitpid(child, &status, WNOHANG) == 0; ++waited)
    usleep(10'000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the search waited on the FIFO";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
