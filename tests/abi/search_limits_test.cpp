// Searches under a tight descriptor limit (set in a child process), and the
// walk's own limits (depth, path length, loops) as a host sees them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

thread_local std::string s_texts;

void keep(const char *match_json) {
  s_texts += match_json;
  s_texts += '\n';
}

// Everything a stream says: its texts, its count and the last-error text.
std::string streamed(const std::string &root, const std::string &options) {
  s_texts.clear();
  const int n = grep_search_stream(root.c_str(), "hit", options.c_str(), keep);
  return s_texts + "count " + std::to_string(n) + "\nerror " + grep_last_error();
}

// In a child whose descriptor numbers stop at `limit`.
template <class Body> std::string under_descriptor_limit(rlim_t limit, Body body) {
  return in_child([&] {
    const struct rlimit lim = {limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      _exit(2);
    return body();
  });
}

// The lowest descriptor number free in a child: what a limit leaves room
// for is the limit minus this.
int lowest_free_descriptor() {
  const int fd = dup(0);
  close(fd);
  return fd;
}


std::string chain(int levels, const std::string &name = "d") {
  std::string rel;
  for (int i = 0; i < levels; ++i)
    rel += name + "/";
  return rel;
}

// Each level of a 64-level chain holds a file: a walk that kept a
// descriptor per level ran out of them long before the bottom.
TEST(SearchLimits, DeepTreeUnderSixteenDescriptors) {
  temp_tree t;
  for (int depth = 0; depth <= 64; ++depth)
    t.create(chain(depth) + "f.txt", "hit\n");
  const std::string root = t.root().string();
  for (const char *options : {"{}", R"({"threads":4})"}) {
    SCOPED_TRACE(options);
    const std::string got = under_descriptor_limit(16, [&] {
      return std::to_string(grep_search_stream(root.c_str(), "hit", options, nullptr));
    });
    EXPECT_EQ(got, "65");
  }
}

// 5 levels of 4 directories, each with 8 matching files: 2,728 files. Under
// every limit with room for a directory and a file (the limits 8 to 64 of a
// process with only its standard streams open), every thread count says
// what one thread says, and that is every file. (With less room the
// workers, whose tables hold nothing of the caller's, still find files the
// caller's thread could not open.)
// GCC and clang say ThreadSanitizer apart.
#if defined(__SANITIZE_THREAD__)
#define TDGREP_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TDGREP_TEST_TSAN 1
#endif
#endif

TEST(SearchLimits, ThreadsGiveTheOneThreadResultsUnderAnyDescriptorLimit) {
#if defined(TDGREP_TEST_TSAN)
  GTEST_SKIP() << "ThreadSanitizer keeps one descriptor table, which the workers then share with the caller";
#endif
#if defined(TDGREP_TEST_ASAN)
  // The sanitizer runtime tests memory through a pipe of its own; with no
  // descriptor left a thread's start is then taken for a bad object.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  temp_tree t;
  std::vector<std::string> dirs = {""};
  for (int level = 0; level < 5; ++level) {
    std::vector<std::string> next;
    for (const std::string &d : dirs) {
      for (int f = 0; f < 8; ++f)
        t.create(d + "f" + std::to_string(f) + ".txt", "hit NEEDLE\n");
      if (level < 4)
        for (int s = 0; s < 4; ++s)
          next.push_back(d + "s" + std::to_string(s) + "/");
    }
    dirs = std::move(next);
  }
  const std::string root = t.root().string();
  const int free_from = std::stoi(in_child([] { return std::to_string(lowest_free_descriptor()); }));
  const std::string whole = streamed(root, "{}");
  ASSERT_NE(whole.find("count 2728\n"), std::string::npos);
  // The texts are long: a difference is shown by its summary.
  const auto summary = [](const std::string &texts) { return texts.substr(texts.rfind("count ")); };
  for (const int room : {3, 4, 8, 16, 32, 60}) {
    const rlim_t limit = static_cast<rlim_t>(free_from + room);
    const std::string one = under_descriptor_limit(limit, [&] { return streamed(root, "{}"); });
    EXPECT_TRUE(one == whole) << "one thread, room for " << room << " descriptors: " << summary(one);
    for (const int threads : {2, 4, 16}) {
      const std::string options = "{\"threads\":" + std::to_string(threads) + "}";
      const std::string got = under_descriptor_limit(limit, [&] { return streamed(root, options); });
      EXPECT_TRUE(got == one) << threads << " threads, room for " << room << " descriptors: " << summary(got)
                              << " where one thread says " << summary(one);
    }
  }
}

// A directory that cannot be opened for lack of descriptors is never
// silent: the last-error text says so, and "report_errors" lists it.
TEST(SearchLimits, DirectoryThatCannotBeOpenedForLackOfDescriptors) {
  temp_tree t;
  t.create("f.txt", "hit\n");
  const std::string root = t.root().string();
  const std::string message = "Cannot open directory '" + root + "': Too many open files";
  const std::string got = in_child([&] {
    const rlim_t limit = static_cast<rlim_t>(lowest_free_descriptor());
    const struct rlimit lim = {limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      _exit(2);
    grep_read_lines(nullptr, 0, 0); // a known last-error text first: no call clears it
    const std::string plain = streamed(root, "{}");
    return plain + "\n" + streamed(root, R"({"report_errors":true})");
  });
  EXPECT_EQ(got, "count 0\nerror " + message + "\n{\"error\":{\"path\":\"" + root + "\",\"message\":\"" + message +
                     "\"}}\ncount 0\nerror " + message);
}

std::string errors_in(const std::string &root, const std::string &options) {
  const std::string r = grep_search_json(root.c_str(), "hit", options.c_str());
  const size_t at = r.find("\"errors\":");
  return at == std::string::npos ? "" : r.substr(at, r.find("],\"total_matches\"") - at + 1);
}

// With threads, the options' object gains "threads":4 (`options` ends
// with '}').
std::string with_threads(const std::string &options) {
  return options.substr(0, options.size() - 1) + (options.size() > 2 ? "," : "") + "\"threads\":4}";
}

// What a report with "report_errors" lists of the walk's limits; the same
// with threads, whose workers read the directories.
std::string errors_of(const std::string &root, const std::string &options) {
  const std::string one = errors_in(root, options);
  EXPECT_EQ(errors_in(root, with_threads(options)), one) << "with threads";
  return one;
}

int matches_of(const std::string &root, const std::string &options) {
  const int one = grep_search_stream(root.c_str(), "hit", options.c_str(), nullptr);
  EXPECT_EQ(grep_search_stream(root.c_str(), "hit", with_threads(options).c_str(), nullptr), one)
      << "with threads";
  return one;
}

TEST(SearchLimits, DepthLimitIsReportedAndRaisedByMaxDepth) {
  temp_tree t;
  for (int depth = 0; depth < 100; ++depth)
    t.create(chain(depth) + "f.txt", "hit\n");
  const std::string root = t.root().string();
  const std::string cut = root + "/" + chain(65).substr(0, 65 * 2 - 1);
  EXPECT_EQ(matches_of(root, "{}"), 65);
  EXPECT_EQ(errors_of(root, R"({"report_errors":true})"),
            "\"errors\":[{\"path\":\"" + cut + "\",\"message\":\"Depth limit reached at '" + cut + "'\"}]");
  // Asked for, a deeper walk finds all; a limit the caller set is no error.
  EXPECT_EQ(matches_of(root, R"({"max_depth":99})"), 100);
  EXPECT_EQ(matches_of(root, R"({"max_depth":4096})"), 100);
  EXPECT_EQ(errors_of(root, R"({"report_errors":true,"max_depth":80})"), "\"errors\":[]");
  EXPECT_EQ(matches_of(root, R"({"max_depth":80})"), 81);
}

// A chain of `levels` directories named `name`, each with f.txt, made
// relative to each other: their paths pass what a path may be.
void make_long_chain(const std::string &root, int levels, const std::string &name) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; depth <= levels && dir >= 0; ++depth) {
    const int f = openat(dir, "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(write(f, "hit\n", 4), 4);
    close(f);
    if (depth == levels)
      break;
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
    const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  close(dir);
}

// Removes what make_long_chain made, from the bottom up.
void remove_long_chain(int dir, const std::string &name) {
  const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (next >= 0) {
    remove_long_chain(next, name);
    close(next);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  unlinkat(dir, "f.txt", 0);
}

TEST(SearchLimits, PathTooLongIsReported) {
  temp_tree t;
  const std::string name(250, 'n');
  // The 17th level's path passes 4,096 bytes wherever the tree lies.
  make_long_chain(t.root().string(), 17, name);
  struct cleanup {
    std::string root, name;
    ~cleanup() {
      const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      remove_long_chain(fd, name);
      close(fd);
    }
  } remove_it{t.root().string(), name};
  const std::string root = t.root().string();
  const int found = matches_of(root, "{}");
  EXPECT_GE(found, 14);
  EXPECT_LE(found, 17);
  const std::string errors = errors_of(root, R"({"report_errors":true})");
  EXPECT_EQ(errors.find("\"errors\":[{\"path\":\"" + root + "/"), 0u) << errors;
  EXPECT_NE(errors.find("\",\"message\":\"Path too long: '" + root + "/" + name + "/"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Path too long", errors.find("Path too long") + 1), std::string::npos)
      << "only the first path that does not fit: nothing below it is read";
}

TEST(SearchLimits, LoopsAndDanglingLinksAreReported) {
  temp_tree t;
  t.create("a/f.txt", "hit\n");
  t.symlink("..", "a/up");
  t.symlink(t.path("nowhere"), "a/gone.txt");
  const std::string root = t.root().string();
  EXPECT_EQ(matches_of(root, "{}"), 1);
  const std::string up = root + "/a/up", gone = root + "/a/gone.txt";
  const std::string errors = errors_of(root, R"({"report_errors":true})");
  EXPECT_NE(errors.find("{\"path\":\"" + up + "\",\"message\":\"Recursive directory loop at '" + up + "'\"}"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("{\"path\":\"" + gone + "\",\"message\":\"Cannot open file '" + gone +
                        "': No such file or directory\"}"),
            std::string::npos)
      << errors;
}

} // namespace
