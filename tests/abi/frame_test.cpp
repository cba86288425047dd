// The frame as a host sees it: only the public header and the shared library.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "support/threads.h"
#include "tandrel_grep.h"

TEST(Frame, VersionIsStaticAndMatchesMacros) {
  EXPECT_STREQ(grep_version(), "1.0.0");
  EXPECT_EQ(grep_version(), grep_version());
  EXPECT_STREQ(grep_version(), TANDREL_GREP_VERSION);
}

TEST(Frame, LibraryLoadsByNameWithItsExportsUnderTheirVersions) {
  void *lib = dlopen(TDGREP_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"grep_version", "grep_last_error", "grep_search_json", "grep_search_stream",
                           "grep_replace_lines", "grep_batch_replace_json", "grep_read_lines"})
    EXPECT_NE(dlvsym(lib, name, "TANDREL_GREP_1.0"), nullptr) << name;
  // Exports added later each sit under a node of their own.
  EXPECT_NE(dlvsym(lib, "grep_search_each", "TANDREL_GREP_1.1"), nullptr);
  // Internals stay private (the symbol table test checks every symbol,
  // mangled names included).
  for (const char *name : {"td_grep_set_last_error", "read_file_to_utf8"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  auto version = reinterpret_cast<const char *(*)()>(dlsym(lib, "grep_version"));
  EXPECT_STREQ(version(), "1.0.0");
  dlclose(lib);
}

TEST(Frame, LastErrorStaysAfterLaterSuccess) {
  // A fresh thread starts with an empty last-error text.
  run_on_threads(1, [](int) {
    EXPECT_STREQ(grep_last_error(), "");
    temp_tree t;
    const std::string ok = t.create("ok.txt", "x\n");
    EXPECT_STREQ(grep_read_lines("", 0, 0), "");
    EXPECT_STREQ(grep_last_error(), "Missing file_path");
    EXPECT_STREQ(grep_read_lines(ok.c_str(), 0, 0), "1: x\n");
    EXPECT_STREQ(grep_last_error(), "Missing file_path");
    return 0;
  });
}

TEST(Frame, SlotsAreFreedPerExportAndPerThread) {
  temp_tree t;
  const std::string a = t.create("a.txt", "first\n");
  const std::string b = t.create("b.txt", "second\n");
  const char *read1 = grep_read_lines(a.c_str(), 0, 0);
  EXPECT_STREQ(read1, "1: first\n");
  const char *search = grep_search_json(nullptr, "x", nullptr);
  const std::string search_copy = search;
  const char *read2 = grep_read_lines(b.c_str(), 0, 0);
  EXPECT_STREQ(read2, "1: second\n");
  // The search result is untouched by the second read (ASan would flag a
  // use after free here).
  EXPECT_EQ(std::string(search), search_copy);
}

TEST(Frame, ThreadsKeepTheirOwnResultsAndErrors) {
  temp_tree t;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::string files[kThreads];
  for (int i = 0; i < kThreads; ++i)
    files[i] = t.create("f" + std::to_string(i) + ".txt", "thread " + std::to_string(i) + "\n");
  const int failures = run_on_threads(kThreads, [&](int i) {
    int failures = 0;
    const std::string want = "1: thread " + std::to_string(i) + "\n";
    const std::string missing = t.path("missing" + std::to_string(i));
    for (int r = 0; r < kRounds; ++r) {
      const char *text = grep_read_lines(files[i].c_str(), 0, 0);
      if (want != text)
        ++failures;
      if (*grep_read_lines(missing.c_str(), 0, 0) != '\0')
        ++failures;
      const std::string err = grep_last_error();
      if (err.find(missing) == std::string::npos)
        ++failures;
    }
    return failures;
  });
  EXPECT_EQ(failures, 0);
}
