// The lock an edit holds on its file from before the load to after the
// store, so that edits through the library (in any thread or process) of
// one file take turns instead of one loading what another is writing.
#pragma once

// An exclusive open-file-description lock (F_OFD_SETLKW) on the whole file
// `path` names, links followed. It conflicts with every other such lock on
// the same file, in this process too, and is released when the object ends
// (the descriptor is closed after the store has finished). Only other edits
// of the library honour it: readers that take no lock can still see a file
// being written in place.
class edit_lock {
public:
  edit_lock() = default;
  edit_lock(const edit_lock &) = delete;
  edit_lock &operator=(const edit_lock &) = delete;
  edit_lock(edit_lock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

  // Waits for the lock of the file `path` names now. When an edit that held
  // it replaced the file by rename meanwhile, the path names another file:
  // the wait starts again on that one. A path that cannot be locked (missing,
  // not a regular file, not writable, a file system without these locks) is
  // edited unlocked: its load or store then fails as it would have (or, for
  // a file system without locks, the edit goes on as it always did).
  void acquire(const char *path);
  bool held() const { return fd_ >= 0; }
  // Lets the lock go now (the object then holds none).
  void release();
  ~edit_lock() { release(); }

private:
  int fd_ = -1;
};
