// The file scan: one event per matching line, counting, binary and
// encoding handling, the max_results stop, and the prefilters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/clock.h"
#include "grep_core/base/last_error.h"
#include "grep_core/text/text_file.h"
#include "search_run.h"
#include "support/temp_tree.h"

namespace {

using namespace std::string_literals;

struct line_col {
  int32_t line;
  int32_t col;
  bool operator==(const line_col &) const = default;
};

void PrintTo(const line_col &lc, std::ostream *os) { *os << lc.line << ":" << lc.col; }

std::vector<line_col> lines_of(const search_run &run) {
  std::vector<line_col> out;
  for (const auto &e : run.events)
    out.push_back({e.line, e.col});
  return out;
}

TEST(FileScan, OneEventPerLineAtTheFirstOccurrence) {
  temp_tree t;
  const auto f = t.create("a.txt", "x needle needle needle\nnone\n\tneedle\n");
  const auto run = run_search(f, "needle", R"({"context_lines":-2})");
  ASSERT_EQ(run.events.size(), 2u);
  // Without context the event's lines are the matching line alone.
  EXPECT_EQ(run.events[0], (recorded_event{f, 1, 3, "x needle needle needle", 0, -2, 1}));
  EXPECT_EQ(run.events[1], (recorded_event{f, 3, 2, "\tneedle", 0, -2, 1}));
  EXPECT_EQ(run.stats.total_matches, 2);
  EXPECT_EQ(run.stats.files_searched, 1);
  EXPECT_FALSE(run.stats.stop);
}

TEST(FileScan, LineBreaksEncodingsAndBinaryContent) {
  temp_tree t;
  const std::string nul_late = std::string(9000, 'x') + "\n" + "needle\n" + '\0' + "needle\n";
  // A NUL in the first buffer, with no line to take there, still ends the
  // text when the next match is buffers away.
  std::string far;
  for (int i = 0; i < 30000; ++i)
    far += "\nyyyyyyyyy";
  far += "\nneedle\n";
  const std::string nul_then_far = std::string(9000, 'x') + "\n" + '\0' + far;
  const std::string hit_nul_then_far = "needle\n" + std::string(9000, 'x') + '\0' + far;
  // A NUL on the first byte past the binary test, which a match before it
  // makes the scan look for; the test starts after a byte-order mark.
  const std::string hit_then_nul_at_sniff = "needle\n" + std::string(8192 - 8, 'x') + "\n" + '\0' + "needle\n";
  const std::string marked_hit_then_nul_at_sniff = "\xEF\xBB\xBF" + hit_then_nul_at_sniff;
  // The last line, a match without a break, ends where the read buffer
  // ends: the byte after it is not the buffer's to write.
  const std::string hit_at_buffer_end = std::string(scan_scratch::DEFAULT_CAPACITY - 7, 'y') + "\nneedle";
  struct {
    std::string bytes;
    std::vector<line_col> expected;
    int files_searched;
  } cases[] = {
      {"", {}, 1},                                   // empty: counted, no event
      {"needle\n", {{1, 1}}, 1},                     // no empty line 2
      {"a\rb\nc\r\nneedle\n\rneedle", {{4, 1}, {6, 1}}, 1}, // LF CR is two breaks
      {"\xEF\xBB\xBF" "needle\n", {{1, 1}}, 1}, // the mark is not in line 1
      {"\xFF\xFE" "\xE9\0n\0e\0e\0d\0l\0e\0"s, {{1, 3}}, 1}, // UTF-16: UTF-8 byte columns
      {"\xFE\xFF" "\0\xE9\0n\0e\0e\0d\0l\0e"s, {{1, 3}}, 1},
      {"n\0e\0e\0d\0l\0e\0"s, {}, 0},                // UTF-16 without a mark: binary
      {"needle\n\0"s, {}, 0},                        // a NUL in the first 8192 bytes
      {nul_late, {{2, 1}}, 1},                       // a later NUL ends the text
      {nul_then_far, {}, 1},
      {hit_nul_then_far, {{1, 1}}, 1},
      {hit_then_nul_at_sniff, {{1, 1}}, 1},
      {marked_hit_then_nul_at_sniff, {{1, 1}}, 1},
      {hit_at_buffer_end, {{2, 1}}, 1},
  };
  for (const auto &c : cases) {
    const auto f = t.create("f.txt", c.bytes);
    const auto run = run_search(f, "needle", nullptr);
    EXPECT_EQ(lines_of(run), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_EQ(run.stats.files_searched, c.files_searched) << testing::PrintToString(c.bytes);
  }
}

TEST(FileScan, MissingFileIsPassedOverWithTheLoaderMessage) {
  temp_tree t;
  const std::string missing = t.path("missing.txt");
  const auto run = run_search(missing, "x", nullptr);
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.stats.files_searched, 0);
  EXPECT_EQ(td_grep_get_last_error(), "Cannot open file '" + missing + "': No such file or directory");
}

TEST(FileScan, MatcherModes) {
  temp_tree t;
  const auto f = t.create("m.txt", "foobar\n\nFOO foo\nxfoo_\n");
  struct {
    const char *pattern;
    const char *options;
    std::vector<line_col> expected;
  } cases[] = {
      {"foo", "{}", {{1, 1}, {3, 5}, {4, 2}}},
      {"foo", R"({"whole_word":true})", {{3, 5}}},
      {"foo", R"({"ignore_case":true})", {{1, 1}, {3, 1}, {4, 2}}},
      {"foo", R"({"regex":true,"whole_word":true})", {{1, 1}, {3, 5}, {4, 2}}}, // no word test
      {"^F|bar", R"({"regex":true,"ignore_case":true})", {{1, 1}, {3, 1}}},
      {"", "{}", {}},                                                        // empty literal
      {"", R"({"regex":true})", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},           // matches every line
  };
  for (const auto &c : cases) {
    const auto run = run_search(f, c.pattern, c.options);
    EXPECT_EQ(lines_of(run), c.expected) << c.pattern << " " << c.options;
    EXPECT_EQ(run.stats.total_matches, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(run.stats.files_searched, 1);
  }
}

TEST(FileScan, MaxResultsStopsAtTheMatchThatReachesIt) {
  temp_tree t;
  const auto f = t.create("a.txt", "hit 1\nhit 2\nhit 3\nhit 4\n");
  const auto run = run_search(f, "hit", R"({"max_results":2})");
  EXPECT_EQ(lines_of(run), (std::vector<line_col>{{1, 1}, {2, 1}})); // the second is delivered
  EXPECT_TRUE(run.stats.stop);
  for (const char *unlimited : {R"({"max_results":0})", R"({"max_results":-1})"})
    EXPECT_EQ(run_search(f, "hit", unlimited).events.size(), 4u);

  // A search that is already stopped opens nothing.
  grep_opts o;
  grep_opts_init(&o);
  search_matcher m;
  search_matcher_prepare(&m, "hit", &o);
  search_stats stats{};
  stats.stop = true;
  search_file_content(f.c_str(), &m, &stats, nullptr, nullptr);
  EXPECT_EQ(stats.files_searched, 0);
  EXPECT_EQ(stats.total_matches, 0);
  stats.stop = false;
  search_file_content(f.c_str(), &m, &stats, nullptr, nullptr); // no handler: counts only
  EXPECT_EQ(stats.total_matches, 4);
}

// The prefilters must give exactly the events and counters of the
// straightforward scan of every line: the literal one, and in pattern mode
// the text filter and the start filter together.
TEST(FileScan, PrefilterGivesTheSameEventsAsTheFullScan) {
  temp_tree t;
  const std::string late_nul = std::string(8200, 'y') + '\0' + "needle\n";
  const std::string contents[] = {
      "no match here\n",
      "needle at start\nand NEEDLE later\n",
      "ends with needle",
      "nee\ndle split by a break\n",
      "a\nb\r\nab\n",
      late_nul,
      "aaab aab\nAaB\n",
      "x1y X1Y\n1\nx1\n",
      "caf\xC3\xA9 CAF\xC3\x89\n",
      "foobar foo_bar\nfoo\n",
      "\xEF\xBB\xBF" "needle\n",
      "z qz aqz\nAQZ end\n", // the rare anchor z is not the first byte
      "",
      "pthread_mutex_\nlock pthread_mutex_Lock\r\npthread_mutex_lock()\n",
      "5ab\n5x\rx\n",
      "e\rd\ne d\n",
  };
  const struct {
    std::vector<const char *> patterns;
    std::vector<const char *> options;
  } groups[] = {
      {{"needle", "NEEDLE", "a\nb", "aab", "x1y", "1", "caf\xC3\xA9", "\xC3\x89", "foo", "", "e", "aqz"},
       {"{}", R"({"ignore_case":true})", R"({"whole_word":true})", R"({"ignore_case":true,"whole_word":true})"}},
      {{"pthread_mutex_[a-z]+", "ne+dle", "^needle|AQZ", "\\d+", "x1y$", "[A-Z]", "a*", "", "\\dab|x", "[]a]",
        "caf.", "y\\", "e.d", "b|^a", "\\Wd", "[\x80-\xC3]"},
       {R"({"regex":true})", R"({"regex":true,"ignore_case":true})"}},
  };
  int with_events = 0, without = 0;
  for (const auto &content : contents) {
    const auto f = t.create("p.txt", content);
    for (const auto &g : groups)
      for (const char *pattern : g.patterns)
        for (const char *opt : g.options) {
          const auto fast = run_search(f, pattern, opt, true);
          const auto full = run_search(f, pattern, opt, false);
          EXPECT_EQ(fast.events, full.events) << testing::PrintToString(content) << " / " << pattern
                                              << " / " << opt;
          EXPECT_TRUE(fast == full);
          ++(full.events.empty() ? without : with_events);
        }
  }
  // Both outcomes are well represented, so the prefilters are met with
  // texts they must pass and texts they may turn away.
  EXPECT_GT(with_events, 100);
  EXPECT_GT(without, 100);
}

// A file that changes while it is read: it is read up to the size it had
// when it was opened, and a cut shortens the text; never a crash, and the
// events are those of the bytes read.
struct changing_file {
  std::string path;
  bool grow;
  std::vector<int32_t> lines;
};

void change_file(void *context, const char *, int32_t line_number, int32_t, const char *, const line_array *,
                 int32_t, int32_t) {
  auto *c = static_cast<changing_file *>(context);
  c->lines.push_back(line_number);
  if (c->lines.size() != 1)
    return;
  if (c->grow) {
    std::FILE *f = std::fopen(c->path.c_str(), "ab");
    std::fputs(std::string(100000, 'x').append("\nhit\n").c_str(), f);
    std::fclose(f);
  } else {
    ASSERT_EQ(::truncate(c->path.c_str(), 40000), 0);
  }
}

TEST(FileScan, AFileThatGrowsOrShrinksWhileReadGivesTheBytesRead) {
  temp_tree t;
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content += i % 1000 == 0 ? "hit\n" : "line\n"; // 99,000 bytes, a hit every 5,000
  grep_opts o;
  grep_opts_init(&o);
  search_matcher m;
  search_matcher_prepare(&m, "hit", &o);
  for (bool grow : {true, false}) {
    changing_file c{t.create(grow ? "grow.txt" : "shrink.txt", content), grow, {}};
    scan_scratch scratch;
    scratch.capacity = scan_scratch::MIN_CAPACITY;
    scratch.read_max = 4096;
    search_stats stats{};
    search_file_at(AT_FDCWD, c.path.c_str(), c.path.c_str(), &m, &stats, change_file, &c, &scratch);
    // Growing: the 20 hits of the size at opening, not the appended one.
    // Shrinking to 40,000 bytes: the hits within them that the buffer had not
    // yet read are gone (9 hits stand there; the first chunks were read).
    if (grow) {
      EXPECT_EQ(c.lines.size(), 20u);
    } else {
      EXPECT_GE(c.lines.size(), 1u);
      EXPECT_LE(c.lines.size(), 9u);
    }
    for (std::size_t k = 0; k < c.lines.size(); ++k)
      EXPECT_EQ(c.lines[k], static_cast<int32_t>(k * 1000 + 1));
    EXPECT_EQ(stats.total_matches, static_cast<int32_t>(c.lines.size()));
  }
}

// The size limit holds on both roads: a path given as the root (status
// asked first) and a file of a walked directory (asked only once the first
// read fills the buffer). Sparse files: nothing is written.
// Files of /proc tell a size of 0 and still have content: the scan reads
// them to their end, a small one and one far larger than its first read.
TEST(FileScan, FilesWhoseSizeSaysZeroAreScannedToTheirEnd) {
  int tried = 0;
  for (const char *path : {"/proc/version", "/proc/self/mountinfo", "/proc/kallsyms"}) {
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size != 0)
      continue;
    const std::string text = temp_tree::read(path);
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string::npos)
      continue;
    ++tried;
    // The last line, searched for as it stands, is found at its number.
    const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
    const std::string last = text.substr(start, text.size() - 1 - start);
    const int32_t lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
    const auto run = run_search(path, last.c_str(), nullptr);
    ASSERT_FALSE(run.events.empty()) << path;
    EXPECT_EQ(run.events.back().line, lines) << path;
    EXPECT_EQ(run.events.back().text, last) << path;
  }
  if (tried == 0)
    GTEST_SKIP() << "no /proc file with content and a size of 0";
  // Met by a walk as a plain file of /proc, whose size is not asked.
  const std::string kallsyms = temp_tree::read("/proc/kallsyms");
  if (kallsyms.size() > 65536 && kallsyms.back() == '\n') {
    const auto run = run_search("/proc", "\n", R"({"exclude_dirs":"*","include_globs":"kallsyms"})");
    EXPECT_TRUE(run.events.empty()); // a pattern line break never matches
    EXPECT_EQ(run.stats.files_searched, 1);
    const std::size_t start = kallsyms.rfind('\n', kallsyms.size() - 2) + 1;
    const std::string last = kallsyms.substr(start, kallsyms.size() - 1 - start);
    const auto found = run_search("/proc", last.c_str(), R"({"exclude_dirs":"*","include_globs":"kallsyms"})");
    ASSERT_FALSE(found.events.empty());
    EXPECT_EQ(found.events.back().line,
              static_cast<int32_t>(std::count(kallsyms.begin(), kallsyms.end(), '\n')));
  }
}

TEST(FileScan, FilesAboveTheLimitArePassedOverWithTheLoaderMessage) {
  temp_tree t;
  const auto big = t.create("d/big.txt", "hit\n" + std::string(9000, 'x') + "\n");
  const auto edge = t.create("e/edge.txt", "hit\n" + std::string(9000, 'x') + "\n");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(TD_MAX_FILE_SIZE) + 1), 0);
  ASSERT_EQ(::truncate(edge.c_str(), static_cast<off_t>(TD_MAX_FILE_SIZE)), 0);
  for (const std::string &root : {big, t.path("d")}) {
    td_grep_clear_last_error();
    const auto run = run_search(root, "hit", "{}");
    EXPECT_EQ(run.events.size(), 0u) << root;
    EXPECT_EQ(run.stats.files_searched, 0) << root;
    EXPECT_EQ(std::string(td_grep_get_last_error()), "File '" + big + "' exceeds maximum size limit (256MB)");
  }
  // Exactly the limit is searched: the hit, then text past the binary test,
  // then NULs, which end the text.
  for (const std::string &root : {edge, t.path("e")}) {
    const auto run = run_search(root, "hit", "{}");
    EXPECT_EQ(run.events.size(), 1u) << root;
    EXPECT_EQ(run.stats.files_searched, 1) << root;
  }
}

// The time budget is looked at inside a file too (every chunk read, every
// few thousand lines tried), not only between files.
struct deadline_probe {
  search_stats *stats;
  int32_t events = 0;
};

void expire_deadline(void *context, const char *, int32_t, int32_t, const char *, const line_array *, int32_t,
                     int32_t) {
  auto *p = static_cast<deadline_probe *>(context);
  if (++p->events == 1)
    p->stats->deadline_ms = 1; // long past
}

TEST(FileScan, TheTimeBudgetEndsTheScanInsideAFile) {
  temp_tree t;
  std::string content;
  for (int i = 0; i < 200000; ++i)
    content += "hit\n";
  const auto f = t.create("many.txt", content);
  grep_opts o;
  grep_opts_init(&o);
  search_matcher m;
  search_matcher_prepare(&m, "hit", &o);
  for (std::size_t capacity : {scan_scratch::MIN_CAPACITY, std::size_t{1} << 20}) {
    search_stats stats{};
    stats.deadline_ms = td_time_ms() + 600000;
    stats.timeout_ms = 5;
    deadline_probe probe{&stats};
    scan_scratch scratch;
    scratch.capacity = capacity;
    search_file_at(AT_FDCWD, f.c_str(), f.c_str(), &m, &stats, expire_deadline, &probe, &scratch);
    EXPECT_TRUE(stats.timed_out) << capacity;
    EXPECT_TRUE(stats.stop);
    EXPECT_LE(probe.events, 4096) << capacity;
    EXPECT_EQ(std::string(td_grep_get_last_error()), "Search stopped after 5 ms");
  }
}

} // namespace
