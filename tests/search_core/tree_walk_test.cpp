// The tree walk: order, depth limit, exclusions and filters, links and loops,
// long paths and the stop flag.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "search_run.h"
#include "support/child_process.h"
#include "support/temp_tree.h"

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct opts_holder {
  grep_opts o;
  explicit opts_holder(const char *json) { EXPECT_TRUE(grep_opts_parse_json(&o, json)); }
  ~opts_holder() { grep_opts_free(&o); }
};

TEST(PathFilters, BuiltInDirectoryExclusions) {
  for (const char *name : {".git", ".config", ".", "node_modules", "bin", "obj", "target", "dist",
                           "build", "__pycache__"})
    EXPECT_TRUE(is_default_excluded_dir(name)) << name;
  for (const char *name : {"Build", "builds", "src", "bin2", "node_modules_x", "a.b", ""})
    EXPECT_FALSE(is_default_excluded_dir(name)) << name;
  opts_holder open(R"({"hidden":true,"builtin_excludes":false})");
  EXPECT_TRUE(should_exclude_dir_name(".git", &open.o));
  EXPECT_FALSE(should_exclude_dir_name(".github", &open.o));
  EXPECT_FALSE(should_exclude_dir_name("node_modules", &open.o));
  opts_holder h(R"({"exclude_dirs":"vendor* Third?Party"})");
  EXPECT_TRUE(should_exclude_dir_name("vendor_libs", &h.o));
  EXPECT_TRUE(should_exclude_dir_name("thirdXparty", &h.o)); // folded outside brackets
  EXPECT_TRUE(should_exclude_dir_name("dist", &h.o));
  EXPECT_FALSE(should_exclude_dir_name("src", &h.o));
}

TEST(PathFilters, FileFiltersOnBaseNames) {
  struct {
    const char *options;
    const char *path;
    bool scanned;
  } cases[] = {
      {"{}", "dir/a.txt", true},
      {"{}", "dir/.env", false},
      {R"({"include_globs":"*"})", "dir/.gitignore", false}, // dot files never
      {R"({"include_globs":"b.txt"})", "dir/a\\b.txt", true},    // both separators count
      {R"({"include_globs":"*.c","exclude_globs":"test*"})", "x/test_main.c", false},
      {R"({"include_globs":"*.c","exclude_globs":"test*"})", "x/main.c", true},
      {R"({"include_globs":"*.c","exclude_globs":"test*"})", "x/main.h", false},
      {R"({"include_globs":"*.TXT"})", "x/notes.txt", true},
      {R"({"include_globs":[""]})", "x/a", false}, // an empty glob matches no name
      {R"({"exclude_globs":"*.md"})", "md.dir/a.txt", true},
  };
  for (const auto &c : cases) {
    opts_holder h(c.options);
    EXPECT_EQ(should_include_file_path(c.path, &h.o), c.scanned) << c.options << " " << c.path;
  }
}

TEST(TreeWalk, SkipsExcludedDirectoriesDotFilesAndFilteredNames) {
  temp_tree t;
  for (const char *rel : {"a.txt", ".hidden.txt", ".git/x.txt", "node_modules/m.txt", "build/b.txt",
                          "sub/c.txt", "sub/target/t.txt", "sub/.cache/d.txt", "vendor/v.txt",
                          "notes.md", "sub/deeper/e.TXT"})
    t.create(rel, "needle\n");
  const auto run = run_search(t.root().string(), "needle",
                              R"({"include_globs":"*.txt","exclude_dirs":["vendor"]})");
  const std::string r = t.root().string();
  EXPECT_EQ(sorted(event_paths(run)),
            sorted({r + "/a.txt", r + "/sub/c.txt", r + "/sub/deeper/e.TXT"}));
  EXPECT_EQ(run.stats.files_searched, 3);
}

TEST(TreeWalk, HiddenAndBuiltInNamesOnRequest) {
  temp_tree t;
  for (const char *rel : {"a.txt", ".env.example", ".git/x.txt", ".github/w.yml", "node_modules/m.txt",
                          "src/build/b.txt", "vendor/v.txt", "sub/.git"})
    t.create(rel, "needle\n");
  const std::string r = t.root().string();
  auto walked = [&](const char *options) {
    std::vector<std::string> rel;
    for (const std::string &p : event_paths(run_search(r, "needle", options)))
      rel.push_back(p.substr(r.size() + 1));
    return sorted(rel);
  };
  using v = std::vector<std::string>;
  EXPECT_EQ(walked(R"({"exclude_dirs":"vendor"})"), (v{"a.txt"}));
  // The repository store is never entered, nor a linked work tree's .git
  // file read; exclude_dirs still applies.
  EXPECT_EQ(walked(R"({"hidden":true,"exclude_dirs":"vendor"})"),
            (v{".env.example", ".github/w.yml", "a.txt"}));
  EXPECT_EQ(walked(R"({"hidden":true,"include_globs":".env*"})"), (v{".env.example"}));
  EXPECT_EQ(walked(R"({"builtin_excludes":false,"exclude_dirs":"vendor"})"),
            (v{"a.txt", "node_modules/m.txt", "src/build/b.txt"}));
  EXPECT_EQ(walked(R"({"hidden":true,"builtin_excludes":false})"),
            (v{".env.example", ".github/w.yml", "a.txt", "node_modules/m.txt", "src/build/b.txt",
               "vendor/v.txt"}));
}

TEST(TreeWalk, IgnoreRulesOnTopOfTheOtherFilters) {
  temp_tree t;
  t.create(".gitignore", "*.log\n/gen/\n");
  for (const char *rel : {"a.txt", "b.log", "gen/g.txt", "sub/gen/g.txt", "build/c.txt"})
    t.create(rel, "needle\n");
  const std::string r = t.root().string();
  auto walked = [&](const char *options) { return sorted(event_paths(run_search(r, "needle", options))); };
  using v = std::vector<std::string>;
  EXPECT_EQ(walked(nullptr), (v{r + "/a.txt", r + "/b.log", r + "/gen/g.txt", r + "/sub/gen/g.txt"}));
  EXPECT_EQ(walked(R"({"gitignore":true})"), (v{r + "/a.txt", r + "/sub/gen/g.txt"}));
  EXPECT_EQ(walked(R"({"gitignore":true,"include_globs":"*.log"})"), v{});
  EXPECT_EQ(walked(R"({"gitignore":true,"exclude_globs":"a*"})"), (v{r + "/sub/gen/g.txt"}));
}

// Puts the deadline in the past at the `at`-th match event.
struct deadline_at {
  search_stats *stats;
  int32_t at;
  int32_t seen = 0;
};

void expire_deadline(void *context, const char *, int32_t, int32_t, const char *, const line_array *,
                     int32_t, int32_t) {
  auto *d = static_cast<deadline_at *>(context);
  if (++d->seen == d->at)
    d->stats->deadline_ms = 1;
}

TEST(TreeWalk, TimeBudgetStopsBetweenFilesAndWithinLongFiles) {
  temp_tree t;
  for (const char *rel : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    t.create(rel, "needle\n");
  std::string many;
  for (int i = 0; i < 10000; ++i)
    many += "needle\n";
  temp_tree u;
  const auto big = u.create("many.txt", many);
  struct {
    std::string root;
    int32_t at, total;
  } cases[] = {
      {t.root().string(), 2, 2},
      {big, 10, 63}, // checked before every 64th line
  };
  for (const auto &c : cases) {
    search_session s;
    ASSERT_TRUE(search_open(&s, c.root.c_str(), "needle", R"({"timeout_ms":60000})"));
    td_grep_set_last_error("earlier");
    deadline_at d{&s.stats, c.at};
    search_execute(&s, expire_deadline, &d);
    EXPECT_EQ(s.stats.total_matches, c.total) << c.root;
    EXPECT_TRUE(s.stats.stop && s.stats.timed_out);
    EXPECT_STREQ(td_grep_get_last_error(), "Search stopped after 60000 ms");
  }
  // Without a budget nothing is checked.
  search_session s;
  ASSERT_TRUE(search_open(&s, t.root().c_str(), "needle", R"({"timeout_ms":0})"));
  EXPECT_EQ(s.stats.deadline_ms, 0);
  search_execute(&s, nullptr, nullptr);
  EXPECT_EQ(s.stats.total_matches, 5);
  EXPECT_FALSE(s.stats.timed_out);
}

// The expected order, made with the same directory reading: entries in the
// order readdir gives them, each subdirectory finished before the next entry.
void expect_walk_order(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = dir + "/" + name;
    if (is_dir_path(path.c_str()))
      expect_walk_order(path, out);
    else
      out->push_back(path);
  }
  closedir(d);
}

// The glob that decides comes after a thousand others.
TEST(TreeWalk, GlobsFarDownTheListsStillCount) {
  temp_tree t;
  t.create("keep.txt", "needle\n");
  t.create("secret.key", "needle\n");
  t.create("vendor/v.txt", "needle\n");
  std::string globs, dirs;
  for (int i = 0; i < 1000; ++i) {
    globs += "\"*.no" + std::to_string(i) + "\",";
    dirs += "\"nodir" + std::to_string(i) + "\",";
  }
  const std::string options = "{\"exclude_globs\":[" + globs + "\"*.key\"],\"exclude_dirs\":[" + dirs +
                              "\"vendor\"],\"include_globs\":[" + globs + "\"*.txt\",\"*.key\"]}";
  EXPECT_EQ(event_paths(run_search(t.root().string(), "needle", options.c_str())),
            std::vector<std::string>{t.path("keep.txt")});
}

TEST(TreeWalk, DepthFirstInDirectoryOrder) {
  temp_tree t;
  for (const char *rel : {"m.txt", "a/1.txt", "a/b/2.txt", "a/3.txt", "z.txt", "c/4.txt", "c/d/e/5.txt",
                          "k.txt", "a/b/6.txt"})
    t.create(rel, "needle\n");
  std::vector<std::string> expected;
  expect_walk_order(t.root().string(), &expected);
  const auto run = run_search(t.root().string(), "needle", nullptr);
  EXPECT_EQ(event_paths(run), expected);
  EXPECT_EQ(run.stats.files_searched, 9);
}

TEST(TreeWalk, RootIsNeverExcludedAndTrailingSlashDoubles) {
  temp_tree t;
  t.create("build/a.txt", "needle\n");
  t.create("build/build/b.txt", "needle\n");
  t.create(".config/c.txt", "needle\n");
  EXPECT_EQ(event_paths(run_search(t.path("build"), "needle", nullptr)),
            std::vector<std::string>{t.path("build") + "/a.txt"});
  EXPECT_EQ(event_paths(run_search(t.path("build") + "/", "needle", nullptr)),
            std::vector<std::string>{t.path("build") + "//a.txt"});
  EXPECT_EQ(event_paths(run_search(t.path(".config"), "needle", nullptr)),
            std::vector<std::string>{t.path(".config") + "/c.txt"});
  // A file given as the root is scanned whatever its name.
  EXPECT_EQ(run_search(t.path(".config/c.txt"), "needle", R"({"include_globs":"*.md"})").events.size(),
            1u);
}

TEST(TreeWalk, DepthLimitIs64) {
  temp_tree t;
  std::string rel;
  for (int depth = 0; depth <= 66; ++depth) {
    t.create(rel + "f.txt", "depth " + std::to_string(depth) + "\n");
    rel += "d/";
  }
  const auto run = run_search(t.root().string(), "depth", nullptr);
  ASSERT_EQ(run.events.size(), 65u); // depths 0 to 64
  EXPECT_EQ(run.events.back().text, "depth 64");
}

TEST(TreeWalk, FollowsLinksOnceAndSkipsLoops) {
  temp_tree t;
  t.create("a.txt", "needle\n");
  t.create("other/x.txt", "needle\n");
  t.symlink("a.txt", "file_link.txt");
  t.symlink("../other", "sub/other_link"); // no loop: walked like a directory
  t.symlink("missing.txt", "dangling.txt");
  t.symlink("..", "sub/up");   // back to the root
  t.symlink(".", "sub/self"); // to its own directory
  t.symlink("..", "other/deep_up");
  td_grep_set_last_error("before");
  const auto run = run_search(t.root().string(), "needle", nullptr);
  const std::string r = t.root().string();
  // "other" is entered once, under whichever of its two paths the walk
  // reaches first; a link to a file is scanned as a file of its own.
  std::vector<std::string> paths = sorted(event_paths(run));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], r + "/a.txt");
  EXPECT_EQ(paths[1], r + "/file_link.txt");
  EXPECT_TRUE(paths[2] == r + "/other/x.txt" || paths[2] == r + "/sub/other_link/x.txt") << paths[2];
  EXPECT_STREQ(td_grep_get_last_error(), "before"); // the walk sets no message
}

// A link into /proc from an ordinary tree: the files there tell a size of 0
// and hand out a page or so per read, and the walk still has them read to
// their end (it asks each directory on another device what it is on).
TEST(TreeWalk, FilesOfProcReachedThroughALinkAreReadToTheirEnd) {
  const std::string kallsyms = temp_tree::read("/proc/kallsyms");
  if (kallsyms.size() <= 65536 || kallsyms.back() != '\n')
    GTEST_SKIP() << "no /proc/kallsyms larger than a read";
  temp_tree t;
  t.create("a/x.txt", "x\n");
  t.symlink("/proc", "p");
  const std::size_t start = kallsyms.rfind('\n', kallsyms.size() - 2) + 1;
  const std::string last = kallsyms.substr(start, kallsyms.size() - 1 - start);
  // Names of one byte only: "a", "p" and a few process directories.
  const char *options = R"({"exclude_dirs":"??*","include_globs":"kallsyms"})";
  const auto run = run_search(t.root().string(), last.c_str(), options);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back().path, t.root().string() + "/p/kallsyms");
  EXPECT_EQ(run.events.back().line, static_cast<int32_t>(std::count(kallsyms.begin(), kallsyms.end(), '\n')));
  // The workers' walk, counting: the same lines.
  search_session session;
  ASSERT_TRUE(search_open(&session, t.root().c_str(), last.c_str(),
                          R"({"exclude_dirs":"??*","include_globs":"kallsyms","threads":4})", true));
  search_execute(&session, nullptr, nullptr);
  EXPECT_EQ(session.stats.total_matches, static_cast<int32_t>(run.events.size()));
}

// Two links to the next level at each of 14 levels give 2^14 paths to the
// deepest directory: each directory is still entered once, under the first
// path in walk order, and a link back to the root's parent adds nothing.
TEST(TreeWalk, EachDirectoryIsEnteredOncePerSearch) {
  temp_tree t;
  constexpr int kLevels = 14;
  for (int i = 0; i <= kLevels; ++i) {
    const std::string dir = "d" + std::to_string(i);
    t.create(dir + "/f.txt", "needle " + std::to_string(i) + "\n");
    if (i < kLevels) {
      const std::string next = "../d" + std::to_string(i + 1);
      t.symlink(next, dir + "/left");
      t.symlink(next, dir + "/right");
    }
  }
  t.symlink("..", "d0/up"); // the parent of the root: every d again
  const std::string root = t.path("d0");
  const auto run = run_search(root, "needle", nullptr);
  ASSERT_EQ(run.events.size(), static_cast<size_t>(kLevels + 1));
  EXPECT_EQ(run.stats.files_searched, kLevels + 1);
  std::vector<std::string> texts;
  for (const auto &e : run.events)
    texts.push_back(e.text);
  for (int i = 0; i <= kLevels; ++i)
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "needle " + std::to_string(i)), 1) << i;
  for (const auto &e : run.events)
    EXPECT_EQ(e.path.rfind(root + "/", 0), 0u) << e.path;
}

// In a directory that may be read but not searched no entry's status can be
// read, so every entry is skipped without a message, whatever type the entry
// carries: whether the searcher is its owner or not, by one thread or by
// workers. Needs root to act as another user in a child.
TEST(TreeWalk, EntriesOfAnUnsearchableDirectoryAreSkippedSilently) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  constexpr uid_t kNobody = 65534; // as become_nobody
  struct {
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {0744, 0},       // others: read, not search
      {0655, kNobody}, // its owner: read, not search; others may search
  };
  for (const auto &c : cases)
    for (const char *options : {"{}", R"({"threads":3})"}) {
      temp_tree t;
      t.create("locked/f.txt", "needle\n");
      t.create("locked/sub/g.txt", "needle\n");
      t.create("open.txt", "needle\n");
      ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
      ASSERT_EQ(chown(t.path("locked").c_str(), c.owner, 0), 0);
      ASSERT_EQ(chmod(t.path("locked").c_str(), c.mode), 0);
      const std::string got = in_child([&] {
        if (!become_nobody())
          _exit(2);
        td_grep_set_last_error("before");
        const auto run = run_search(t.root().string(), "needle", options);
        std::string paths;
        for (const auto &p : event_paths(run))
          paths += p + ";";
        return paths + td_grep_get_last_error();
      });
      EXPECT_EQ(got, t.path("open.txt") + ";before") << std::oct << c.mode << " " << options;
    }
}

TEST(TreeWalk, StopsEverythingAtMaxResults) {
  temp_tree t;
  for (const char *rel : {"a.txt", "b.txt", "s/c.txt", "s/t/d.txt", "e.txt"})
    t.create(rel, "needle\nneedle\n");
  const auto run = run_search(t.root().string(), "needle", R"({"max_results":3})");
  EXPECT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.stats.total_matches, 3);
  EXPECT_EQ(run.stats.files_searched, 2); // no file after the one that reached it
  EXPECT_TRUE(run.stats.stop);
}

// Removes a tree whose paths may be too long for the path-based calls.
void remove_at(int dirfd, const char *name) {
  const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    unlinkat(dirfd, name, 0);
    return;
  }
  DIR *d = fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.push_back(e->d_name);
  for (const auto &n : names)
    remove_at(::dirfd(d), n.c_str());
  closedir(d);
  unlinkat(dirfd, name, AT_REMOVEDIR);
}

TEST(TreeWalk, PathsLongerThan4095BytesAreSkippedNotCut) {
  temp_tree t;
  // A directory whose path is 4090 bytes long, holding "keep" and longer
  // names whose joined paths, cut to 4095 bytes, would read ".../keep".
  const std::string root = t.root().string();
  std::vector<std::size_t> parts{4}; // "deep", then components of 200 bytes
  std::size_t rest = 4090 - root.size() - 5;
  for (; rest >= 201; rest -= 201)
    parts.push_back(200);
  if (rest == 1) {
    parts.back() = 100;
    rest += 100;
  }
  if (rest)
    parts.push_back(rest - 1);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::size_t len = root.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = i == 0 ? "deep" : std::string(parts[i], 'd');
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(fd = next, 0);
    len += 1 + name.size();
  }
  ASSERT_EQ(len, 4090u);
  for (const char *file : {"keep", "keepXXXXXXXX"}) {
    const int f = openat(fd, file, O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(f, "needle\n", 7), 7);
    close(f);
  }
  ASSERT_EQ(mkdirat(fd, "keep_directory", 0700), 0);
  close(fd);

  const auto run = run_search(root, "needle", nullptr);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].path.size(), 4095u);
  EXPECT_EQ(run.events[0].path.substr(4090), "/keep");

  const int rootfd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  remove_at(rootfd, "deep");
  close(rootfd);
}

} // namespace
