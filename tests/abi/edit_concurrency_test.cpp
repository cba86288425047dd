// Edits of one file from two processes at once, through the shared library:
// every version stored is the whole result of one edit applied to the
// whole result of another, whether the file is replaced by rename or, with
// a second hard link, written in place.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

constexpr int kBodyLines = 3000;
constexpr int kRounds = 3000; // per process; the deadline usually comes first
constexpr auto kDeadline = std::chrono::milliseconds(1500);

std::string body_of(char letter) {
  const std::string line = std::string(60, letter) + "\n";
  std::string body;
  for (int i = 0; i < kBodyLines; ++i)
    body += line;
  return body;
}

// The file as it is between two edits: the lock the library's edits take
// conflicts with this read lock, so no edit is half written while it reads.
std::string read_between_edits(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "cannot open";
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
    if (errno != EINTR) {
      ::close(fd);
      return "cannot lock";
    }
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

// "" when `text` is one head line and a body of one letter throughout;
// else what is wrong with it.
std::string fault_of(const std::string &text, const std::string &body_a, const std::string &body_b) {
  const size_t head_end = text.find('\n');
  if (head_end == std::string::npos || text.compare(0, 5, "head ") != 0)
    return "no head line";
  const std::string_view body = std::string_view(text).substr(head_end + 1);
  if (body == body_a || body == body_b)
    return "";
  size_t a = 0, b = 0;
  for (const char c : body) {
    a += c == 'A';
    b += c == 'B';
  }
  return "a mixed body: " + std::to_string(a / 60) + " lines of A, " + std::to_string(b / 60) + " of B, " +
         std::to_string(body.size()) + " bytes";
}

// Runs `edit(round)` in a child until the deadline; the child's exit status
// is the number of failed edits (at most 100).
template <class Edit> pid_t spawn_editor(std::chrono::steady_clock::time_point deadline, Edit edit) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  int failures = 0, round = 0;
  for (; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round)
  {
    failures += edit(round) ? 0 : 1;
    ::usleep(50); // the lock is not fair: let the other editor have a turn
  }
  ::_exit(failures > 100 ? 100 : failures);
}

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// How the second process edits line 1: one call, a batch, an atomic batch.
enum class head_edit { replace_lines, batch, atomic_batch };

bool edit_head(head_edit how, const std::string &path, const std::string &text) {
  if (how == head_edit::replace_lines)
    return grep_replace_lines(path.c_str(), 1, 1, text.c_str()) == 0;
  const std::string item = "{\"file\":\"" + path + "\",\"start_line\":1,\"end_line\":1,\"new_text\":\"" + text + "\"}";
  const std::string batch =
      how == head_edit::batch ? "[" + item + "]" : "{\"atomic\":true,\"edits\":[" + item + "]}";
  return std::string_view(grep_batch_replace_json(batch.c_str())).starts_with("{\"success\":true,");
}

struct concurrency_case {
  const char *name;
  bool hard_linked;
  head_edit how;
};

std::ostream &operator<<(std::ostream &os, const concurrency_case &c) { return os << c.name; }

class ConcurrentEdits : public testing::TestWithParam<concurrency_case> {};

TEST_P(ConcurrentEdits, StoreOneWholeVersionAtATime) {
  const bool hard_linked = GetParam().hard_linked;
  // Each edit syncs its file: on a memory file system that costs nothing,
  // so the rounds are many.
  std::error_code ec;
  temp_tree t(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "");
  const std::string body_a = body_of('A'), body_b = body_of('B');
  const std::string path = t.create("f.txt", "head 0\n" + body_a);
  // With a second name the file is written in place; each process edits
  // through its own name.
  std::string other = path;
  if (hard_linked) {
    other = t.path("g.txt");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  }

  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  const pid_t bodies = spawn_editor(deadline, [&](int round) {
    const std::string &body = round % 2 ? body_a : body_b;
    return grep_replace_lines(path.c_str(), 2, kBodyLines + 1, body.c_str()) == 0;
  });
  // Each head edit must still be there when the next one loads: an edit of
  // the body that loaded before it and stored after it would drop it.
  const pid_t heads = spawn_editor(deadline, [&](int round) {
    const std::string before = read_between_edits(other);
    if (before.compare(0, before.find('\n'), "head " + std::to_string(round)) != 0)
      return false;
    return edit_head(GetParam().how, other, "head " + std::to_string(round + 1));
  });

  int checks = 0;
  std::string first_fault;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string fault = fault_of(read_between_edits(path), body_a, body_b);
    ++checks;
    ::usleep(50);
    if (!fault.empty() && first_fault.empty())
      first_fault = fault;
  }
  EXPECT_EQ(exit_code(bodies), 0) << "failed body edits";
  EXPECT_EQ(exit_code(heads), 0) << "failed or lost head edits";
  EXPECT_EQ(first_fault, "") << "after " << checks << " checks";
  EXPECT_EQ(fault_of(temp_tree::read(path), body_a, body_b), "");
  if (hard_linked) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the file was split from its other name";
  }
}

const concurrency_case kConcurrencyCases[] = {
    {"single_name", false, head_edit::replace_lines},
    {"hard_linked", true, head_edit::replace_lines},
    {"single_name_batch", false, head_edit::batch},
    {"hard_linked_batch", true, head_edit::batch},
    {"single_name_atomic_batch", false, head_edit::atomic_batch},
    {"hard_linked_atomic_batch", true, head_edit::atomic_batch},
};

INSTANTIATE_TEST_SUITE_P(Files, ConcurrentEdits, testing::ValuesIn(kConcurrencyCases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
