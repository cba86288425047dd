#include "stdin_stream.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t kRunBytes = std::size_t{1} << 20;
constexpr std::size_t kReadBytes = std::size_t{64} << 10;

// Line breaks of a run that ends with LF (or is the last one).
int64_t count_lines(std::string_view s) {
  int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++n;
    } else if (s[i] == '\r') {
      ++n;
      if (i + 1 < s.size() && s[i + 1] == '\n')
        ++i;
    }
  }
  return n;
}

bool write_all_at(int fd, std::string_view s) {
  for (off_t at = 0; !s.empty();) {
    const ssize_t w = ::pwrite(fd, s.data(), s.size(), at);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    s.remove_prefix(static_cast<std::size_t>(w));
    at += w;
  }
  return true;
}

} // namespace

stdin_stream::~stdin_stream() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool stdin_stream::open() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
    return false;
  fd_ = ::memfd_create("tandrel-grep-stdin", MFD_CLOEXEC);
  if (fd_ < 0)
    return false;
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  return ::access(path_.c_str(), R_OK) == 0;
}

// Reads once (waiting when `wait`); false on an error.
bool stdin_stream::fill(bool wait, int *err) {
  if (!wait) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
      return true; // nothing there at once
  }
  const std::size_t at = pending_.size();
  pending_.resize(at + kReadBytes);
  ssize_t n;
  do
    n = ::read(STDIN_FILENO, pending_.data() + at, kReadBytes);
  while (n < 0 && errno == EINTR);
  pending_.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) {
    *err = errno;
    return false;
  }
  if (n == 0)
    ended_ = true;
  return true;
}

bool stdin_stream::next(int *err) {
  *err = 0;
  // At least one complete line, or the end.
  while (!ended_ && pending_.find('\n') == std::string::npos)
    if (!fill(true, err))
      return false;
  // UTF-16 text is decoded from its mark at the start of a file: such input
  // is searched whole, as one run.
  if (first_ && (pending_.starts_with("\xFF\xFE") || pending_.starts_with("\xFE\xFF")))
    while (!ended_)
      if (!fill(true, err))
        return false;
  // Then what is there at once, within the bound of a run.
  while (!ended_ && pending_.size() < kRunBytes) {
    const std::size_t before = pending_.size();
    if (!fill(false, err))
      return false;
    if (pending_.size() == before)
      break;
  }
  if (pending_.empty()) {
    // The last run was taken before the end was seen: its last lines,
    // which waited for their after-context, get a run of their own.
    if (!ended_ || carry_want_ == 0 || carry_.empty() || last_done_)
      return false;
    last_done_ = true;
    if (::ftruncate(fd_, 0) != 0 || !write_all_at(fd_, carry_)) {
      *err = errno ? errno : EIO;
      return false;
    }
    carried_ = count_lines(carry_);
    lines_ = 0;
    return true;
  }
  const std::size_t last = pending_.rfind('\n');
  const std::size_t take = ended_ || last == std::string::npos ? pending_.size() : last + 1;
  const std::string_view fresh(pending_.data(), take);
  std::string run = carry_;
  run.append(fresh);
  if (::ftruncate(fd_, 0) != 0 || !write_all_at(fd_, run)) {
    *err = errno ? errno : EIO;
    return false;
  }
  lines_ = count_lines(fresh);
  carried_ = count_lines(carry_);
  last_done_ = ended_ && pending_.size() == take;
  first_ = false;
  pending_.erase(0, take);
  if (carry_want_ > 0) {
    // The run's line starts, to keep its last lines for the next run.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < run.size(); ++i)
      if (run[i] == '\n' || (run[i] == '\r' && (i + 1 >= run.size() || run[i + 1] != '\n')))
        starts.push_back(i + 1);
    if (starts.back() == run.size())
      starts.pop_back(); // the end of the last line starts none
    const std::size_t keep = static_cast<std::size_t>(std::min<int64_t>(carry_want_, starts.size()));
    carry_ = run.substr(starts[starts.size() - keep]);
  }
  return true;
}
