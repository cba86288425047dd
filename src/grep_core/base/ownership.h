// The ownership helpers every room uses at the edges of plain records and
// system handles: each releases what it holds on every path out of a scope,
// an exception included.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

// Releases a plain record with its own release function when the scope ends.
template <class T, void (*Release)(T *)> class td_scope_release {
public:
  explicit td_scope_release(T *record) : record_(record) {}
  td_scope_release(const td_scope_release &) = delete;
  td_scope_release &operator=(const td_scope_release &) = delete;
  ~td_scope_release() { Release(record_); }

private:
  T *record_;
};

struct td_free_deleter {
  void operator()(void *p) const { std::free(p); }
};
// Owner of a malloc'd text.
using td_unique_text = std::unique_ptr<char, td_free_deleter>;

struct td_dir_closer {
  void operator()(DIR *d) const { closedir(d); }
};
// Owner of an open directory stream.
using dir_handle = std::unique_ptr<DIR, td_dir_closer>;

// Closes a descriptor on every path out of a function. On the write path
// call close() and check it; the destructor is only the safety net.
class fd_guard {
public:
  fd_guard() = default;
  explicit fd_guard(int fd) : fd_(fd) {}
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
  ~fd_guard() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes the descriptor held and holds `fd` instead.
  void reset(int fd) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor over: the guard no longer closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the result; the destructor then does nothing.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_ = -1;
};
