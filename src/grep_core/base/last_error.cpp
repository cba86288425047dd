/*
 * Keeps one message and one change counter per thread, so no locking is needed and threads never
 * see each other's text.
 */
#include "grep_core/base/last_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
thread_local char s_last_error[TD_LAST_ERROR_SIZE];
thread_local uint64_t s_last_error_serial;
}

void td_grep_set_last_error(const char *format, ...) {
  const int saved_errno = errno;
  // Format into a scratch buffer first: an argument may point into the
  // current message.
  char scratch[TD_LAST_ERROR_SIZE];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  // After a formatting error the scratch content can't be relied on, so the message becomes empty.
  if (n < 0)
    scratch[0] = '\0';
  std::memcpy(s_last_error, scratch, sizeof scratch);
  ++s_last_error_serial;
  errno = saved_errno;
}

const char *td_grep_get_last_error() { return s_last_error; }

void td_grep_clear_last_error() {
  s_last_error[0] = '\0';
  ++s_last_error_serial;
}

uint64_t td_grep_last_error_serial() { return s_last_error_serial; }

// The strerror_r used here returns the text, which may lie outside `buf`; read `str`, not `buf`.
td_errno_text::td_errno_text(int err) : buf{}, str(strerror_r(err, buf, sizeof buf)) {}
