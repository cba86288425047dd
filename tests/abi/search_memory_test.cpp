// Memory running out while one line is matched costs that file, not the
// search: matches already delivered stay delivered and counted.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {
int delivered = 0;
void count_match(const char *) { ++delivered; }

// Virtual size of this process, in bytes.
uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kb = 0;
  while (status >> key)
    if (key == "VmSize:" && status >> kb)
      return kb * 1024;
  return 0;
}
} // namespace

TEST(SearchMemory, AFileThatExhaustsMemoryIsPassedOver) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#endif
  temp_tree t;
  // Either walk order works: the small file's match is delivered whether
  // the large file is passed over before or after it.
  t.create("small.txt", "b\n");
  t.create("long.txt", std::string(200000, 'a') + "c\n");
  std::string pattern;
  for (int i = 0; i < 2000; ++i)
    pattern += "a*";
  pattern += "b";
  const std::string options = "{\"regex\":true}";
  const std::string root = t.path();

  const pid_t pid = fork();
  if (pid == 0) {
    const uint64_t limit = address_space_in_use() + (96u << 20);
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_AS, &lim);
    const int count = grep_search_stream(root.c_str(), pattern.c_str(), options.c_str(), count_match);
    const std::string err = grep_last_error();
    const bool named = err == "Out of memory matching the pattern in '" + root + "/long.txt'";
    _exit(count == 1 && delivered == 1 && named ? 0 : 10 + (count < 0 ? 0 : count) + (named ? 5 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
