// Per-thread last-error channel: every failing operation writes its reason
// here, where the failure is found; callers pass failures up without a
// message of their own.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for 1023 bytes of message and the terminating NUL.
inline constexpr std::size_t TD_LAST_ERROR_SIZE = 1024;

// Formats into this thread's last-error text, replacing it. Longer messages
// are cut at 1023 bytes (a byte cut). errno is preserved.
void td_grep_set_last_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// This thread's last-error buffer; never NULL.
const char *td_grep_get_last_error();

void td_grep_clear_last_error();

// Counts the changes of this thread's text (sets and clears), so that a
// worker thread can tell that an operation left a message, to hand it on to
// the thread that asked for the work.
uint64_t td_grep_last_error_serial();

// Thread-safe system text for an error number (strerror is not).
struct td_errno_text {
  char buf[256];
  const char *str;
  explicit td_errno_text(int err);
};
