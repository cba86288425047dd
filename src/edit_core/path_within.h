// Confining a batch to a directory: every file it would touch must lie
// beneath it after every link is followed. The path is resolved once, with
// openat2(RESOLVE_BENEATH) where the kernel has it and a checked realpath
// walk otherwise, to the file's real directory, which is then held open:
// the load and the store go through that descriptor, so a link swapped in
// later cannot lead them elsewhere.
#pragma once

#include <memory>
#include <string>

#include "grep_core/base/ownership.h"

// The directory a batch is confined to, opened once per batch.
class confinement {
public:
  // False with the last-error text when `dir` is no directory that can be
  // opened.
  bool open(const std::string &dir);

  // The file `path` names, if it lies beneath: its real directory held open
  // in *dir_fd and the path that reaches it through that descriptor
  // ("/proc/self/fd/N/NAME") in *through. False with the last-error text
  // ("'%s' is outside '%s'", or why it could not be resolved) otherwise;
  // nothing is opened for writing.
  bool resolve(const char *path, fd_guard *dir_fd, std::string *through) const;

  // openat2 was there (tests).
  bool kernel_resolves() const { return kernel_; }
  // Tests only: take the realpath walk even where openat2 exists.
  static void force_fallback(bool on);

private:
  std::string dir_;  // as given, for messages
  std::string real_; // its real path
  fd_guard fd_;
  bool kernel_ = false;
};
