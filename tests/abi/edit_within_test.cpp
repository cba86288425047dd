// "within": a batch confined to a directory never writes outside it, whatever
// paths and links it is handed, and not when a directory link is swapped
// while it runs.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/batch_report.h"
#include "support/temp_tree.h"
#include "support/within_cases.h"
#include "tandrel_grep.h"

namespace {

std::string item(const std::string &path) {
  // A guard that only the fixture's files inside could hold.
  return "{\"file\":\"" + path + "\",\"old_text\":\"" +
         std::string(path.find("deep") != std::string::npos ? "deep" : "ok") + "\",\"new_text\":\"changed\"}";
}

TEST(Within, HostilePathsAndLinks) {
  for (const bool atomic : {false, true}) {
    temp_tree t;
    const auto cases = within_fixture(t);
    for (const within_case &c : cases) {
      SCOPED_TRACE(c.path);
      within_fixture_reset(t);
      const auto before = tree_files(t.root());
      const std::string json = std::string("{") + (atomic ? "\"atomic\":true," : "") + "\"within\":\"" +
                               t.path("R") + "\",\"edits\":[" + item(c.path) + "]}";
      const std::string got = grep_batch_replace_json(json.c_str());
      auto after = tree_files(t.root());
      if (c.inside) {
        EXPECT_EQ(got, "{\"success\":true,\"files_modified\":1,\"total_edits\":1,\"errors\":[]}");
        EXPECT_EQ(after[c.wrote], "changed\n");
        after[c.wrote] = before.at(c.wrote);
      } else {
        EXPECT_EQ(got, "{\"success\":false,\"files_modified\":0,\"total_edits\":1,\"errors\":[\"" + c.path + ": '" +
                           c.path + "' is outside '" + t.path("R") + "'\"]}");
      }
      EXPECT_EQ(after, before);
    }
  }
}

// A directory inside the root and a link to one outside swap places, again
// and again, while batches edit files through the directory's name: some
// edits land inside, some are refused, none lands outside.
TEST(Within, DirectoryLinkSwappedDuringTheBatch) {
  temp_tree t;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    t.create("R/d/f" + std::to_string(i) + ".txt", "inside\n");
    t.create("O/d/f" + std::to_string(i) + ".txt", "inside\n");
  }
  t.symlink(t.path("O/d"), "R/swap");
  const auto outside = tree_files(t.path("O"));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread racer([&] {
    const std::string a = t.path("R/d"), b = t.path("R/swap");
    while (!stop) {
      if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  });
  std::string json = "{\"within\":\"" + t.path("R") + "\",\"edits\":[";
  for (int i = 0; i < kFiles; ++i)
    json += std::string(i ? "," : "") + "{\"file\":\"" + t.path("R/d/f" + std::to_string(i) + ".txt") +
            "\",\"start_line\":1,\"end_line\":0,\"new_text\":\"+\"}";
  json += "]}";
  int refused = 0, applied = 0;
  // A racer off its CPU leaves one of the two in place for a while: rounds
  // go on until an edit has landed inside, for some seconds at most.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 30 || (applied == 0 && std::chrono::steady_clock::now() < give_up); ++round) {
    const std::string got = grep_batch_replace_json(json.c_str());
    for (size_t at = got.find("is outside"); at != std::string::npos; at = got.find("is outside", at + 1))
      ++refused;
    applied += std::atoi(got.c_str() + got.find("files_modified\":") + 16);
  }
  stop = true;
  racer.join();
  EXPECT_EQ(tree_files(t.path("O")), outside) << "a file outside the root was written";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(applied, 0);
  RecordProperty("refused", refused);
}

} // namespace
