#include "stdin_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kRunBytes = std::size_t{1} << 20;
constexpr std::size_t kReadBytes = std::size_t{256} << 10;
// Lines kept for the next run beyond this are given up (see keep_from).
constexpr std::size_t kCarryBytes = std::size_t{16} << 20;

// The LFs of `s`. Whole blocks of a fixed size are counted in a byte, a
// loop the compiler turns into vector instructions.
int64_t count_lf(std::string_view s) {
  constexpr std::size_t kBlock = 128;
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const std::size_t whole = s.size() - s.size() % kBlock;
  int64_t total = 0;
  for (std::size_t at = 0; at < whole; at += kBlock) {
    unsigned char block = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
      block = static_cast<unsigned char>(block + (p[at + i] == '\n'));
    total += block;
  }
  for (std::size_t i = whole; i < s.size(); ++i)
    total += p[i] == '\n';
  return total;
}

// Line breaks of a run that ends with LF (or is the last one): each LF,
// and each CR that no LF follows.
int64_t count_lines(std::string_view s) {
  int64_t n = count_lf(s);
  for (const char *p = s.data(), *end = p + s.size();
       (p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))); ++p)
    if (p + 1 == end || p[1] != '\n')
      ++n;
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
  // A larger pipe lets the writer run ahead and the tool read in fewer
  // calls; where the system refuses, the pipe stays as it is.
  if (S_ISFIFO(st.st_mode))
    (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kRunBytes));
  fd_ = ::memfd_create("tandrel-grep-stdin", MFD_CLOEXEC);
  if (fd_ < 0)
    return false;
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  return ::access(path_.c_str(), R_OK) == 0;
}

// Reads once (waiting when `wait`, up to the deadline); false on an error
// or when the deadline passed.
bool stdin_stream::fill(bool wait, int *err) {
  if (!wait || has_deadline_) {
    int timeout_ms = 0;
    if (wait) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready;
    do
      ready = ::poll(&p, 1, timeout_ms);
    while (ready < 0 && errno == EINTR && wait && clock::now() < deadline_);
    if (ready < 0 && errno != EINTR) {
      *err = errno;
      return false;
    }
    if (ready <= 0) {
      if (!wait)
        return true; // nothing there at once
      timed_out_ = true;
      return false;
    }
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

bool stdin_stream::put_run(std::string_view run, int *err) {
  // Written over the run before, then cut to size: the file keeps its pages.
  if (!write_all_at(fd_, run) || ::ftruncate(fd_, static_cast<off_t>(run.size())) != 0) {
    *err = errno ? errno : EIO;
    return false;
  }
  return true;
}

void stdin_stream::stop_reading() {
  ended_ = true;
  pending_.clear();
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
  const int64_t kept = count_lines(carry_);
  // Without kept lines the run goes on where the one before ended.
  const int64_t start = carry_.empty() ? first_line_ + carried_ + lines_ : carry_line_;
  if (pending_.empty()) {
    // The last run was taken before the end was seen: the lines it kept,
    // whose matches waited for the lines after them, get a run of their own.
    if (!ended_ || carry_.empty() || last_done_)
      return false;
    last_done_ = true;
    run_ = std::move(carry_);
    carry_.clear();
    if (!put_run(run_, err))
      return false;
    first_line_ = start;
    carried_ = kept;
    lines_ = 0;
    return true;
  }
  const std::size_t last = pending_.rfind('\n');
  const std::size_t take = ended_ || last == std::string::npos ? pending_.size() : last + 1;
  const std::string_view fresh(pending_.data(), take);
  run_ = std::move(carry_);
  carry_.clear();
  run_.append(fresh);
  if (!put_run(run_, err))
    return false;
  first_line_ = start;
  carried_ = kept;
  lines_ = count_lines(fresh);
  last_done_ = ended_ && pending_.size() == take;
  first_ = false;
  pending_.erase(0, take);
  return true;
}

void stdin_stream::keep_from(int64_t line, int64_t fallback) {
  carry_.clear();
  const int64_t end = first_line_ + carried_ + lines_;
  carry_line_ = std::max(line, first_line_);
  if (carry_line_ >= end) {
    carry_line_ = end;
    return;
  }
  // The byte where line `want` begins. Without a CR, counted back from the
  // end, as the lines kept are most often the last few.
  const bool has_cr = std::memchr(run_.data(), '\r', run_.size()) != nullptr;
  const auto offset_of = [&](int64_t want) {
    if (!has_cr && !run_.empty() && run_.back() == '\n') {
      std::size_t at = run_.size() - 1; // the break of the last line
      for (int64_t n = end; n > want; --n) {
        const void *lf = at > 0 ? memrchr(run_.data(), '\n', at) : nullptr;
        if (!lf)
          return std::size_t{0};
        at = static_cast<std::size_t>(static_cast<const char *>(lf) - run_.data());
      }
      return at + 1;
    }
    int64_t n = first_line_;
    std::size_t i = 0;
    for (; n < want && i < run_.size(); ++i)
      if (run_[i] == '\n' || (run_[i] == '\r' && (i + 1 >= run_.size() || run_[i + 1] != '\n')))
        ++n;
    return i;
  };
  std::size_t at = offset_of(carry_line_);
  if (run_.size() - at > kCarryBytes && fallback > carry_line_) {
    carry_line_ = std::min(fallback, end);
    at = offset_of(carry_line_);
  }
  carry_.assign(run_, at);
}
