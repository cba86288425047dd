#include "edit_core/edit_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "grep_core/base/ownership.h"

namespace {

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Blocks until the whole file is locked; false when it cannot be.
bool lock_whole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0; // to the end, however far the file grows
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
    if (errno != EINTR)
      return false;
  return true;
}

} // namespace

void edit_lock::acquire(const char *path) {
  // Each retry follows an edit that replaced the file, so the loop ends
  // unless the file is replaced without end; then the edit goes on unlocked
  // rather than hang.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
      return;
    // A write lock needs a descriptor open for writing.
    fd_guard fd(::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat locked;
    if (fd.get() < 0 || ::fstat(fd.get(), &locked) != 0 || !S_ISREG(locked.st_mode) || !lock_whole(fd.get()))
      return;
    if (::stat(path, &st) == 0 && same_file(st, locked)) {
      release();
      fd_ = fd.release();
      return;
    }
  }
}

void edit_lock::release() {
  if (fd_ >= 0)
    ::close(fd_); // closing the descriptor drops the lock
  fd_ = -1;
}
