// Searches with "threads" as a host sees them: the same report (apart from
// "duration_ms"), the same streamed texts in the same order, the same count
// and the same last-error text as the search on the caller's thread alone,
// over trees built to upset the order, and from several host threads at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

int thread_count() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (const dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The count once threads that were just joined have left /proc, where one
// may linger for a moment after its join.
int settled_thread_count(int expect = -1) {
  int last = thread_count(), same = 0;
  for (int wait = 0; wait < 200 && same < 5 && last != expect; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = thread_count();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// What one search gives a host, through both exports.
struct outcome {
  std::string report; // "duration_ms" taken out
  std::string report_error;
  std::vector<std::string> texts;
  int count = 0;
  std::string stream_error;
  int counted = 0; // the stream without a callback: counting alone
  std::string count_error;
  bool operator==(const outcome &) const = default;
};

thread_local std::vector<std::string> *s_texts;
thread_local std::thread::id s_caller;
std::atomic<bool> s_callback_elsewhere{false}; // seen from any thread
thread_local bool s_count_threads; // in each callback: costly
thread_local int s_most_threads;

void keep(const char *json) {
  s_texts->emplace_back(json);
  if (std::this_thread::get_id() != s_caller)
    s_callback_elsewhere = true;
  if (s_count_threads)
    s_most_threads = std::max(s_most_threads, thread_count());
}

// A last-error text the search must replace, or leave, as one thread does.
void set_sentinel() { grep_read_lines("/nonexistent/sentinel", 1, 1); }

// The report without the digits of its "duration_ms".
std::string timeless(std::string report) {
  static constexpr std::string_view key = "\"duration_ms\":";
  const std::size_t at = report.rfind(key);
  if (at != std::string::npos) {
    const std::size_t from = at + key.size();
    report.erase(from, report.find_first_not_of("0123456789", from) - from);
  }
  return report;
}

outcome run(const std::string &root, const std::string &pattern, const std::string &options) {
  outcome o;
  set_sentinel();
  o.report = timeless(grep_search_json(root.c_str(), pattern.c_str(), options.c_str()));
  o.report_error = grep_last_error();
  // The report's workers, joined, may still be listed for a moment.
  if (s_count_threads)
    settled_thread_count();
  set_sentinel();
  s_texts = &o.texts;
  s_caller = std::this_thread::get_id();
  o.count = grep_search_stream(root.c_str(), pattern.c_str(), options.c_str(), keep);
  o.stream_error = grep_last_error();
  set_sentinel();
  o.counted = grep_search_stream(root.c_str(), pattern.c_str(), options.c_str(), nullptr);
  o.count_error = grep_last_error();
  return o;
}

std::string with_threads(const std::string &options, int threads) {
  if (threads == 1)
    return options;
  const std::string member = "\"threads\":" + std::to_string(threads);
  return options == "{}" ? "{" + member + "}" : "{" + member + "," + options.substr(1);
}

std::string numbered(const char *what, int i) { return std::string(what) + std::to_string(i); }

// Files that cannot be loaded, each leaving its message: a sparse file
// beyond the size limit, and (unless the tests run as root) one that
// cannot be opened.
void add_unloadable(const temp_tree &t, const std::string &rel) {
  const std::string big = t.create(rel + "/huge.sparse", "");
  ASSERT_EQ(truncate(big.c_str(), 300 << 20), 0);
  const std::string closed = t.create(rel + "/closed.txt", "hit\n");
  chmod(closed.c_str(), 0);
}

// Trees that stress the order: the walk's order is the order of readdir,
// and a worker may finish any file before the ones ahead of it.
void many_small(const temp_tree &t) {
  for (int d = 0; d < 12; ++d)
    for (int f = 0; f < 40; ++f) {
      std::string body;
      for (int k = 0; k < (f * 7 + d) % 5; ++k)
        body += "line " + std::to_string(k) + " hit " + std::to_string(d * 100 + f) + "\n";
      t.create(numbered("d", d) + "/" + numbered("f", f) + ".txt", body + "tail\n");
    }
  t.create("d3/bin.dat", std::string("hit\0hit\n", 8));
  t.create("d5/utf16.txt", std::string("\xFF\xFEh\0i\0t\0\n\0", 10));
  add_unloadable(t, "d7");
  add_unloadable(t, "d2");
}

void huge_among_small(const temp_tree &t) {
  for (int f = 0; f < 30; ++f)
    t.create(numbered("a", f) + ".txt", "hit " + std::to_string(f) + "\n");
  std::string big;
  for (int k = 0; k < 120000; ++k)
    big += (k % 3 == 0 ? "a hit on line " : "a miss on line ") + std::to_string(k) + "\n";
  t.create("big.txt", big);
  for (int f = 0; f < 30; ++f)
    t.create(numbered("z", f) + "/x.txt", "hit\nhit again\n");
  add_unloadable(t, "z4");
}

void deep_and_wide(const temp_tree &t) {
  std::string dir = "deep";
  for (int level = 0; level < 40; ++level) {
    dir += "/" + numbered("l", level);
    t.create(dir + "/a.txt", "hit at " + dir + "\n");
    t.create(dir + "/b.txt", "none\n");
  }
  for (int f = 0; f < 300; ++f)
    t.create("wide/" + numbered("w", f) + ".c", f % 2 ? "int hit;\n" : "int x;\n");
  t.create("wide/.hidden.c", "hit\n");
  t.create("build/skipped.c", "hit\n");
  add_unloadable(t, "deep/l0/l1");
}

// A line that is not valid UTF-8 in the middle: its object carries U+FFFD
// for the bad byte, written by a worker as by the caller's thread.
void bad_utf8(const temp_tree &t) {
  for (int f = 0; f < 60; ++f)
    t.create(numbered("f", f) + ".txt", f == 31 ? "hit caf\xE9\nhit\n" : "hit\n");
}

// Links that reach one directory by several paths, ahead of and behind
// its own path in walk order, links back to an ancestor and to the root,
// and a chain deeper than the walk goes: each directory is walked once,
// under the path that comes first.
void links(const temp_tree &t) {
  for (int f = 0; f < 20; ++f)
    t.create("shared/s" + std::to_string(f) + ".txt", "hit shared " + std::to_string(f) + "\n");
  t.create("shared/inner/x.txt", "hit inner\n");
  for (int d = 0; d < 8; ++d) {
    const std::string dir = numbered("d", d);
    t.create(dir + "/own.txt", "hit own\n");
    t.symlink("../shared", dir + "/to_shared");
    t.symlink("../../" + dir, dir + "/sub/up");
    t.symlink(t.path(), dir + "/root");
  }
  t.symlink("nowhere", "d2/broken.txt");
  t.symlink("nowhere", "d5/sub/broken_dir");
  t.create("locked/inside.txt", "hit locked\n");
  chmod(t.path("locked").c_str(), 0); // still searched when the tests run as root
  std::string deep = "chain";
  for (int level = 0; level < 70; ++level) {
    deep += "/c";
    t.create(deep + "/hit.txt", "hit\n");
  }
}

// Ignore files at several levels, for searches with "gitignore".
void ignore_files(const temp_tree &t) {
  t.create(".gitignore", "*.log\nbuild-out/\n!keep.log\n");
  for (int d = 0; d < 10; ++d) {
    const std::string dir = numbered("p", d);
    t.create(dir + "/.gitignore", d % 2 ? "secret*\n" : "/top.txt\n");
    for (int f = 0; f < 12; ++f)
      t.create(dir + "/" + (f % 3 ? "secret" : "top") + std::to_string(f) + ".txt", "hit\n");
    t.create(dir + "/top.txt", "hit top\n");
    t.create(dir + "/a.log", "hit log\n");
    t.create(dir + "/keep.log", "hit keep\n");
    t.create(dir + "/build-out/o.txt", "hit built\n");
    t.create(dir + "/q/.ignore", "*.txt\n");
    t.create(dir + "/q/z.txt", "hit z\n");
    t.create(dir + "/q/z.c", "hit c\n");
  }
}

// 100,000 directories, few of them with a file: the walk is the work.
void many_dirs(const temp_tree &t) {
  const std::string root = t.path();
  for (int a = 0; a < 100; ++a) {
    const std::string top = root + "/" + numbered("a", a);
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    for (int b = 0; b < 999; ++b) {
      const std::string dir = top + "/" + numbered("b", b);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      if ((a * 999 + b) % 97 == 0)
        t.create(dir.substr(root.size() + 1) + "/f.txt", "hit " + std::to_string(a * 999 + b) + "\n");
    }
  }
}

// One directory of 60,000 files, most of them empty.
void huge_dir(const temp_tree &t) {
  const std::string big = t.path("big");
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  for (int f = 0; f < 60000; ++f) {
    const std::string name = numbered("f", f) + ".txt";
    if (f % 50 == 0) {
      t.create("big/" + name, "hit " + std::to_string(f) + "\n");
      continue;
    }
    const int fd = open((big + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

struct tree_case {
  const char *name;
  std::function<void(const temp_tree &)> build;
  bool large = false; // searched with fewer cases, to keep the run short
};
void PrintTo(const tree_case &c, std::ostream *os) { *os << c.name; }

const tree_case kTrees[] = {{"many_small", many_small},
                            {"huge_among_small", huge_among_small},
                            {"deep_and_wide", deep_and_wide},
                            {"bad_utf8", bad_utf8},
                            {"links", links},
                            {"ignore_files", ignore_files},
                            {"many_dirs", many_dirs, true},
                            {"huge_dir", huge_dir, true}};

struct search_case {
  const char *pattern;
  const char *options;
};

// max_results from the first match to beyond the last, so that the stop
// lands in files that workers have scanned ahead of the consumer.
const search_case kSearches[] = {
    {"hit", "{}"},
    {"hit", "{\"context_lines\":2}"},
    {"hit", "{\"max_results\":1}"},
    {"hit", "{\"max_results\":7,\"context_lines\":1}"},
    {"hit", "{\"max_results\":150}"},
    {"hit", "{\"max_results\":39990}"},
    {"h.t [0-9]+$", "{\"regex\":true}"},
    {"HIT", "{\"ignore_case\":true,\"whole_word\":true,\"include_globs\":\"*.txt\"}"},
    {"absent", "{}"},
    {"i", "{\"submatches\":true,\"max_results\":300}"},
    {"h*", "{\"regex\":true,\"submatches\":true,\"context_lines\":1}"},
    {"hit", "{\"gitignore\":true,\"hidden\":true}"},
    {"hit", "{\"gitignore\":true,\"exclude_dirs\":[\"q\",\"d3\"],\"exclude_globs\":\"top*\"}"},
    {"hit", "{\"include_globs\":[\"nothing-matches\"]}"},
    {"hit", "{\"report_errors\":true,\"context_lines\":1}"},
    {"hit", "{\"follow_links\":false,\"report_errors\":true}"},
    {"hit", "{\"max_depth\":2,\"report_errors\":true,\"max_results\":40}"},
};

// The case the large trees are searched with: the whole walk, ignore
// rules read in every directory.
const search_case kLargeSearches[] = {{"hit", "{\"gitignore\":true}"}};

class ParallelSearch : public ::testing::TestWithParam<tree_case> {};

TEST_P(ParallelSearch, GivesWhatOneThreadGives) {
  temp_tree t;
  GetParam().build(t);
  const std::string root = t.path();
  std::vector<search_case> searches(std::begin(kSearches), std::end(kSearches));
  if (GetParam().large)
    searches.assign(std::begin(kLargeSearches), std::end(kLargeSearches));
  for (const search_case &c : searches) {
    const outcome one = run(root, c.pattern, c.options);
    for (const int threads : {2, 8, -1}) {
      if (GetParam().large && threads == 8)
        continue;
      const std::string options = with_threads(c.options, threads);
      s_callback_elsewhere = false;
      const outcome many = run(root, c.pattern, options);
      EXPECT_EQ(many.report, one.report) << options;
      EXPECT_EQ(many.report_error, one.report_error) << options;
      EXPECT_EQ(many.texts, one.texts) << options;
      EXPECT_EQ(many.count, one.count) << options;
      EXPECT_EQ(many.stream_error, one.stream_error) << options;
      EXPECT_EQ(many.counted, one.counted) << options;
      EXPECT_EQ(many.count_error, one.count_error) << options;
      EXPECT_FALSE(s_callback_elsewhere) << options;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelSearch, ::testing::ValuesIn(kTrees),
                         [](const auto &info) { return std::string(info.param.name); });

// A file root large enough to be split into chunks on the workers: the
// same results as one thread, line numbers included.
TEST(ParallelSearchThreads, OneLargeFileGivesWhatOneThreadGives) {
  temp_tree t;
  std::string text = "\xEF\xBB\xBF";
  const char *const breaks[] = {"\n", "\r\n", "\r"};
  for (int k = 0; text.size() < (std::size_t{20} << 20); ++k)
    text += (k % 13 ? "a line of filler text " : "a hit on line ") + std::to_string(k) + breaks[k % 3];
  const std::string file = t.create("big.txt", text);
  for (const char *options : {"{}", "{\"max_results\":40000}", "{\"submatches\":true,\"ignore_case\":true}"}) {
    const outcome one = run(file, "hit", options);
    EXPECT_GE(one.count, 40000);
    for (const int threads : {3, -1})
      EXPECT_EQ(run(file, "hit", with_threads(options, threads)), one) << options;
  }
}

TEST(ParallelSearchThreads, WorkersExistOnlyDuringTheCallAndOnlyWhenAsked) {
  temp_tree t;
  many_small(t);
  const std::string root = t.path();
  // A sanitizer's runtime may start a thread of its own with the first one.
  run(root, "hit", "{\"threads\":2}");
  const int before = settled_thread_count();
  s_count_threads = true;
  for (const char *options : {"{}", "{\"threads\":1}", "{\"threads\":0}", "{\"threads\":\"8\"}"}) {
    s_most_threads = 0;
    run(root, "hit", options);
    EXPECT_EQ(s_most_threads, before) << options;
  }
  // Workers end once the walk is over and nothing is left for them, which
  // may be before the caller's thread delivers a match: with more files
  // than the search keeps pending, matches are delivered while the walk
  // still goes on, and its workers with it.
  for (int f = 0; f < 4200; ++f)
    t.create("many/" + numbered("g", f), "hit\n");
  s_most_threads = 0;
  run(root, "hit", "{\"threads\":4}");
  EXPECT_GT(s_most_threads, before);
  EXPECT_LE(s_most_threads, before + 4);
  EXPECT_EQ(settled_thread_count(before), before); // all joined
  // A root that is a file is scanned on the caller's thread.
  s_most_threads = 0;
  run(t.path("d1/f1.txt"), "hit", "{\"threads\":4}");
  EXPECT_EQ(s_most_threads, before);
  s_count_threads = false;
}

// Workers open and close files in tables of their own: the host's
// descriptors are all still open, and still its own, after the search.
TEST(ParallelSearchThreads, LeavesTheHostsDescriptorsOpen) {
  temp_tree t;
  many_small(t);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const outcome one = run(t.path(), "hit", "{}");
  EXPECT_EQ(run(t.path(), "hit", "{\"threads\":4}"), one);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(ends[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(close(ends[0]), 0);
  EXPECT_EQ(close(ends[1]), 0);
  // Each file a worker opened was closed: the next descriptor is the lowest.
  const int next = dup(0);
  EXPECT_LE(next, ends[1]);
  close(next);
}

// A time budget stops a threaded search as it stops one thread: with what
// was found until then, "timed_out" and the message.
TEST(ParallelSearchThreads, StopsAtTheDeadline) {
  temp_tree t;
  for (int f = 0; f < 3000; ++f)
    t.create(numbered("d", f % 10) + "/" + numbered("f", f) + ".txt", "hit\n");
  for (const char *threads : {"2", "8"}) {
    const std::string options = std::string("{\"timeout_ms\":1,\"threads\":") + threads + "}";
    const std::string report = grep_search_json(t.path().c_str(), "hit", options.c_str());
    EXPECT_EQ(report.substr(report.size() - 18), ",\"timed_out\":true}") << threads;
    EXPECT_STREQ(grep_last_error(), "Search stopped after 1 ms") << threads;
    s_texts = nullptr;
    EXPECT_LT(grep_search_stream(t.path().c_str(), "hit", options.c_str(), nullptr), 3000) << threads;
    EXPECT_STREQ(grep_last_error(), "Search stopped after 1 ms") << threads;
  }
}

TEST(ParallelSearchThreads, HostThreadsSearchAtOnce) {
  temp_tree small, big;
  many_small(small);
  huge_among_small(big);
  const std::string roots[] = {small.path(), big.path()};
  const char *options[] = {"{\"context_lines\":1}", "{\"max_results\":150}"};
  outcome expected[2][2];
  for (int r = 0; r < 2; ++r)
    for (int o = 0; o < 2; ++o)
      expected[r][o] = run(roots[r], "hit", options[o]);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> hosts;
  for (int h = 0; h < 6; ++h)
    hosts.emplace_back([&, h] {
      for (int i = 0; i < 4; ++i) {
        const int r = (h + i) % 2, o = (h / 2 + i) % 2;
        if (!(run(roots[r], "hit", with_threads(options[o], 3 + h % 3)) == expected[r][o]))
          ++mismatches;
      }
    });
  for (std::thread &h : hosts)
    h.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
