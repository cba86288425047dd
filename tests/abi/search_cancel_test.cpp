// "cancel_fd" as a host uses it: a descriptor the host makes readable from
// another thread stops a search that is under way, as a time budget stops
// it; the library never reads or closes the descriptor, and a value that
// names no descriptor fails the search with a message.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

constexpr int kDirs = 40;
constexpr int kFilesPerDir = 100;
constexpr int kFiles = kDirs * kFilesPerDir;

// 4,000 small files in 40 directories; each holds "hit" when `hits`.
void fill(const temp_tree &t, bool hits) {
  const std::string body = std::string(hits ? "a hit here\n" : "nothing here\n") + std::string(200, 'x') + "\n";
  for (int d = 0; d < kDirs; ++d)
    for (int f = 0; f < kFilesPerDir; ++f)
      t.create("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", body);
}

struct pipe_fds {
  int read_end = -1, write_end = -1;
  pipe_fds() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  pipe_fds(const pipe_fds &) = delete;
  pipe_fds &operator=(const pipe_fds &) = delete;
  ~pipe_fds() {
    if (read_end >= 0)
      close(read_end);
    if (write_end >= 0)
      close(write_end);
  }
  std::string options(std::string_view more = "") const {
    return "{\"cancel_fd\":" + std::to_string(read_end) + std::string(more) + "}";
  }
};

// A host thread that writes one byte to the pipe once the search has
// opened `after` files or directories of the tree: a stop that comes while
// the search is certainly under way, with most of the tree still ahead.
class canceller {
public:
  canceller(const temp_tree &t, const pipe_fds &p, int after) : inotify_(inotify_init1(IN_CLOEXEC)) {
    for (int d = 0; d < kDirs; ++d)
      inotify_add_watch(inotify_, t.path("d" + std::to_string(d)).c_str(), IN_OPEN);
    thread_ = std::thread([this, fd = p.write_end, after] {
      alignas(inotify_event) char buf[4096];
      for (int seen = 0; seen < after;) {
        // A search that ended without the event (a fault) must not hang here.
        pollfd w{inotify_, POLLIN, 0};
        if (poll(&w, 1, 10) == 0) {
          if (done_)
            break;
          continue;
        }
        const ssize_t n = read(inotify_, buf, sizeof buf);
        if (n <= 0)
          break;
        for (ssize_t at = 0; at < n; ++seen)
          at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event *>(buf + at)->len);
      }
      EXPECT_EQ(write(fd, "x", 1), 1);
    });
  }
  canceller(const canceller &) = delete;
  canceller &operator=(const canceller &) = delete;
  ~canceller() {
    done_ = true;
    thread_.join();
    close(inotify_);
  }

private:
  int inotify_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

int64_t member(const std::string &report, std::string_view key) {
  const std::string k = "\"" + std::string(key) + "\":";
  const std::size_t at = report.find(k);
  return at == std::string::npos ? -1 : std::stoll(report.substr(at + k.size()));
}

bool ends_cancelled(const std::string &report) {
  static constexpr std::string_view tail = ",\"cancelled\":true}";
  return report.size() > tail.size() && report.ends_with(tail);
}

// The match objects of a report, as one text.
std::string matches_of(const std::string &report) {
  const std::size_t end = report.find("],\"total_matches\"");
  return report.substr(0, end);
}

// The pipe written from another thread stops a search for a pattern that
// is nowhere in the tree: with no match to stop at, only the descriptor can.
TEST(SearchCancel, PipeWrittenFromAnotherThreadStopsARarePatternSearch) {
  temp_tree t;
  fill(t, false);
  for (const char *threads : {"", ",\"threads\":4"}) {
    {
      pipe_fds p;
      const canceller c(t, p, 1);
      const std::string report = grep_search_json(t.path().c_str(), "needle", p.options(threads).c_str());
      EXPECT_TRUE(ends_cancelled(report)) << threads << report;
      EXPECT_STREQ(grep_last_error(), "Search cancelled") << threads;
      EXPECT_LT(member(report, "files_searched"), kFiles) << threads;
      // Never read: the byte is still there for the host.
      char byte = 0;
      EXPECT_EQ(read(p.read_end, &byte, 1), 1);
    }
    {
      pipe_fds p;
      const canceller c(t, p, 1);
      grep_read_lines(nullptr, 0, 0); // a last-error text the stop must replace
      EXPECT_EQ(grep_search_each(t.path().c_str(), "needle", p.options(threads).c_str(), nullptr, nullptr), 0);
      EXPECT_STREQ(grep_last_error(), "Search cancelled") << threads;
    }
  }
}

// Stopped anywhere, a search reports a prefix of the full search's matches
// in walk order, with counts that agree with it, on one thread or several.
TEST(SearchCancel, CancelledReportIsAPrefixOfTheFullOne) {
  temp_tree t;
  fill(t, true);
  const std::string full = grep_search_json(t.path().c_str(), "hit", nullptr);
  ASSERT_EQ(member(full, "total_matches"), kFiles);
  for (const char *threads : {"", ",\"threads\":2", ",\"threads\":8"})
    for (const int after : {1, 300, 2000}) {
      pipe_fds p;
      std::string report;
      {
        const canceller c(t, p, after);
        report = grep_search_json(t.path().c_str(), "hit", p.options(threads).c_str());
      }
      const std::string where = std::string(threads) + " after " + std::to_string(after);
      const std::string found = matches_of(report);
      EXPECT_EQ(full.compare(0, found.size(), found), 0) << where;
      const int64_t total = member(report, "total_matches");
      EXPECT_EQ(total, member(report, "files_searched")) << where; // one hit per file
      if (ends_cancelled(report)) {
        EXPECT_STREQ(grep_last_error(), "Search cancelled") << where;
        EXPECT_LT(total, kFiles) << where;
      } else {
        EXPECT_EQ(total, kFiles) << where; // ended before the byte came
      }
      // Each delivered match object ends with "}" and the next starts with
      // ",{" in the full report: the cut is between two matches.
      if (total > 0 && total < kFiles) {
        EXPECT_EQ(full.compare(found.size(), 2, ",{"), 0) << where;
      }
    }
}

int keep_summary(const grep_match *m, void *user_data) {
  if (m->event == GREP_EVENT_SUMMARY)
    static_cast<std::string *>(user_data)->assign(m->message, m->message_length);
  return 0;
}

// A descriptor readable before the search starts stops it before its first
// file, on every path; one at its end (the writer gone) stops it too.
TEST(SearchCancel, ReadableBeforeTheStartStopsAtOnce) {
  temp_tree t;
  fill(t, true);
  const std::string big = t.create("big.txt", std::string(17 << 20, 'a') + "\nhit\n");
  for (const std::string &root : {t.path(), big})
    for (const char *threads : {"", ",\"threads\":4"})
      for (const bool close_writer : {false, true}) {
        pipe_fds p;
        if (close_writer) {
          close(p.write_end);
          p.write_end = -1;
        } else {
          ASSERT_EQ(write(p.write_end, "x", 1), 1);
        }
        const std::string report = grep_search_json(root.c_str(), "hit", p.options(threads).c_str());
        EXPECT_TRUE(report.starts_with("{\"matches\":[],\"total_matches\":0,\"files_searched\":0,"))
            << root << threads << report;
        EXPECT_TRUE(ends_cancelled(report)) << report;
        EXPECT_EQ(grep_search_stream(root.c_str(), "hit", p.options(threads).c_str(), nullptr), 0);
        EXPECT_STREQ(grep_last_error(), "Search cancelled");
        // The closing counters a host builds the report from say so too.
        std::string summary;
        const std::string more = std::string(threads) + ",\"summary\":true";
        EXPECT_EQ(grep_search_each(root.c_str(), "hit", p.options(more).c_str(), keep_summary, &summary), 0);
        EXPECT_TRUE(summary.starts_with("{\"total_matches\":0,\"files_searched\":0,")) << summary;
        EXPECT_TRUE(summary.ends_with(",\"cancelled\":true}")) << summary;
      }
  // Not readable: the search runs to its end and the report is as without it.
  pipe_fds p;
  std::string with = grep_search_json(t.path().c_str(), "hit", p.options().c_str());
  std::string without = grep_search_json(t.path().c_str(), "hit", nullptr);
  with.erase(with.rfind("\"duration_ms\""));
  without.erase(without.rfind("\"duration_ms\""));
  EXPECT_EQ(with, without);
}

TEST(SearchCancel, ValuesThatNameNoDescriptorFailTheSearch) {
  temp_tree t;
  t.create("a.txt", "hit\n");
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  close(closed[1]);
  const std::string not_fd = "Invalid cancel_fd in options: not a file descriptor (a non-negative integer)";
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"-1", not_fd},
      {"\"3\"", not_fd},
      {"1.5", not_fd},
      {"null", not_fd},
      {"true", not_fd},
      {"4294967296", not_fd},
      {std::to_string(closed[0]), "Invalid cancel_fd in options: " + std::to_string(closed[0]) +
                                      " is not an open file descriptor"},
  };
  for (const auto &c : cases) {
    const std::string options = "{\"cancel_fd\":" + c.value + "}";
    const std::string report = grep_search_json(t.path().c_str(), "hit", options.c_str());
    EXPECT_EQ(report, "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0,\"matches\":[],\"error\":\"" +
                          c.message + "\"}") << c.value;
    EXPECT_EQ(grep_last_error(), c.message) << c.value;
    EXPECT_EQ(grep_search_stream(t.path().c_str(), "hit", options.c_str(), nullptr), -1) << c.value;
    EXPECT_EQ(grep_search_each(t.path().c_str(), "hit", options.c_str(), nullptr, nullptr), -1) << c.value;
  }
}

} // namespace
