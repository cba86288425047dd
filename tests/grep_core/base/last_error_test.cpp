/*
 * Checks the last-error text: formatting, replacement, clearing, its length limit and its
 * separation between threads. Each test sets a message first, so none relies on what an earlier
 * one left.
 */
#include "grep_core/base/last_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/threads.h"

TEST(LastError, FormatsReplacesAndClears) {
  td_grep_set_last_error("Cannot open file '%s': %s", "a.txt", "No such file or directory");
  EXPECT_STREQ(td_grep_get_last_error(), "Cannot open file 'a.txt': No such file or directory");
  td_grep_set_last_error("lines %d-%d", 3, 5);
  EXPECT_STREQ(td_grep_get_last_error(), "lines 3-5");
  td_grep_clear_last_error();
  EXPECT_STREQ(td_grep_get_last_error(), "");
}

TEST(LastError, LongMessageIsCutAt1023Bytes) {
  const std::string path(3000, 'p');
  td_grep_set_last_error("Cannot open file '%s': %s", path.c_str(), "x");
  const std::string got = td_grep_get_last_error();
  EXPECT_EQ(got.size(), 1023u);
  // The prefix takes 18 bytes, so the cut falls inside the path, after 1005 of its 3000 bytes.
  EXPECT_EQ(got.substr(0, 18), "Cannot open file '");
}

TEST(LastError, ArgumentMayBeTheCurrentMessageAndErrnoIsKept) {
  td_grep_set_last_error("inner");
  // Set after the first message, so the check below covers the nested call alone.
  errno = EACCES;
  td_grep_set_last_error("outer: %s", td_grep_get_last_error());
  EXPECT_EQ(errno, EACCES);
  EXPECT_STREQ(td_grep_get_last_error(), "outer: inner");
}

TEST(LastError, EachThreadHasItsOwn) {
  td_grep_set_last_error("main thread");
  run_on_threads(1, [](int) {
    // Empty here although the starting thread has already set its message.
    EXPECT_STREQ(td_grep_get_last_error(), "");
    td_grep_set_last_error("worker");
    return 0;
  });
  EXPECT_STREQ(td_grep_get_last_error(), "main thread");
}
