/*
 * Turns a path into a held descriptor of the file's real directory and a path through it, or
 * refuses it. open() comes first: it pins the directory, reads its real path back and picks the
 * lookup mode. resolve() then narrows in steps: a textual prefix check, a lookup that follows
 * links, and a check of where the resulting descriptor really lies.
 */
#include "edit_core/path_within.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "grep_core/base/last_error.h"

namespace {

std::atomic<bool> s_force_fallback{false};

int openat2_beneath(int dir_fd, const char *rel, uint64_t flags, uint64_t resolve) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = resolve;
  // The kernel answers EAGAIN when a rename or mount anywhere on the system
  // raced with resolving "..", and asks the caller to try again.
  int fd = -1;
  // Bounded, so constant renames cannot keep it here; after the last try the caller gets -1 with
  // errno still set.
  for (int tries = 0; tries < 256; ++tries) {
    fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, rel, &how, sizeof how));
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return fd;
}

// The real path of what `fd` refers to, or "".
std::string fd_path(int fd) {
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no NUL, so the returned length ends the string. The "" of a failure is never
  // beneath a root.
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Text comparison only, and strict: for root "/srv/a", "/srv/a/x" passes, while "/srv/a" itself
// and "/srv/ab" do not. A ".." is not interpreted, so "/srv/a/../b" passes here and is left to the
// lookup.
bool beneath(const std::string &real, const std::string &root) {
  if (root == "/")
    return real.size() > 1 && real[0] == '/';
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

void set_outside(const char *path, const std::string &dir) {
  td_grep_set_last_error("'%s' is outside '%s'", path, dir.c_str());
}

} // namespace

// Read only in open(), so a confinement already opened keeps its mode.
void confinement::force_fallback(bool on) { s_force_fallback = on; }

bool confinement::open(const std::string &dir) {
  dir_ = dir;
  fd_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open directory '%s': %s", dir.c_str(), why.str);
    return false;
  }
  // Taken from the descriptor, not from `dir`, so it names the directory actually held.
  real_ = fd_path(fd_.get());
  if (real_.empty()) {
    td_grep_set_last_error("Cannot resolve directory '%s'", dir.c_str());
    return false;
  }
  kernel_ = false;
  if (!s_force_fallback) {
    // Opening "." changes nothing; if it fails for whatever reason, resolve() uses realpath.
    const int probe = openat2_beneath(fd_.get(), ".", O_PATH | O_CLOEXEC, RESOLVE_BENEATH);
    if (probe >= 0) {
      ::close(probe);
      kernel_ = true;
    }
  }
  return true;
}

bool confinement::resolve(const char *path, fd_guard *dir_fd, std::string *through) const {
  // The path relative to the directory, as written: an absolute path or one
  // relative to the working directory must start with the directory's real
  // path (or the path as given).
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      const td_errno_text why(errno);
      td_grep_set_last_error("Cannot resolve '%s': %s", path, why.str);
      return false;
    }
    full = std::string(cwd) + "/" + full;
  }
  std::string rel;
  // Both spellings count: if "/tmp/l" links to "/srv/a", "/tmp/l/x" misses the real path but
  // matches the given one, leaving "x".
  for (const std::string &root : {real_, dir_}) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
      r.pop_back();
    std::string rfull = r;
    if (!rfull.empty() && rfull[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd))
        rfull = std::string(cwd) + "/" + rfull;
    }
    if (beneath(full, rfull)) {
      rel = full.substr(rfull == "/" ? 1 : rfull.size() + 1);
      break;
    }
  }
  if (rel.empty()) {
    set_outside(path, dir_);
    return false;
  }
  // The file itself, every link followed, without leaving the directory.
  fd_guard file;
  if (kernel_) {
    file.reset(openat2_beneath(fd_.get(), rel.c_str(), O_PATH | O_CLOEXEC, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
    if (file.get() < 0) {
      // openat2 reports a path that leaves the directory as EXDEV, and a refused magic link as
      // ELOOP.
      if (errno == EXDEV || errno == ELOOP) {
        set_outside(path, dir_);
      } else {
        const td_errno_text why(errno);
        td_grep_set_last_error("Cannot open file '%s': %s", path, why.str);
      }
      return false;
    }
  } else {
    const td_unique_text real{::realpath(full.c_str(), nullptr)};
    if (!real) {
      const td_errno_text why(errno);
      td_grep_set_last_error("Cannot open file '%s': %s", path, why.str);
      return false;
    }
    if (!beneath(real.get(), real_)) {
      set_outside(path, dir_);
      return false;
    }
    file.reset(::open(real.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
      const td_errno_text why(errno);
      td_grep_set_last_error("Cannot open file '%s': %s", path, why.str);
      return false;
    }
  }
  // Where it really is, checked again: the directory it lies in is then
  // opened without following any link and held.
  const std::string real = fd_path(file.get());
  if (!beneath(real, real_)) {
    set_outside(path, dir_);
    return false;
  }
  const size_t slash = real.rfind('/');
  const std::string parent = real.substr(0, slash), name = real.substr(slash + 1);
  // For a file directly in the directory no relative part remains, and the substr below would
  // throw; "." reopens the held directory instead.
  if (parent == real_) {
    dir_fd->reset(::openat(fd_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else if (kernel_) {
    const std::string parent_rel = parent.substr(real_ == "/" ? 1 : real_.size() + 1);
    dir_fd->reset(openat2_beneath(fd_.get(), parent_rel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                                  RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
  } else {
    dir_fd->reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  // The parent was opened by name after the check above, and O_NOFOLLOW covers only its last
  // component, so its location is read back from the new descriptor.
  if (dir_fd->get() < 0 || !beneath(fd_path(dir_fd->get()) + "/" + name, real_)) {
    set_outside(path, dir_);
    return false;
  }
  *through = "/proc/self/fd/" + std::to_string(dir_fd->get()) + "/" + name;
  return true;
}
