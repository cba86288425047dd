// Growable NUL-terminated byte string. Capacity starts at 1024 and doubles,
// so it is always 1024 times a power of two.
#pragma once

#include "grep_core/base/ownership.h"

#include <cstdint>

struct td_strbuf {
  char *text = nullptr;  // heap block of `capacity` bytes, NUL-terminated
  uint64_t length = 0;   // bytes before the NUL
  uint64_t capacity = 0; // size of the block
};

inline constexpr uint64_t TD_STRBUF_INITIAL = 1024;

void td_strbuf_init(td_strbuf *sb);
void td_strbuf_free(td_strbuf *sb);
void td_strbuf_reset(td_strbuf *sb);
// Room for length + extra + 1 bytes. On false the builder is unchanged.
bool td_strbuf_ensure(td_strbuf *sb, uint64_t extra);
bool td_strbuf_append_len(td_strbuf *sb, const char *bytes, uint64_t count);
bool td_strbuf_append(td_strbuf *sb, const char *text);
bool td_strbuf_append_c(td_strbuf *sb, char c);
bool td_strbuf_printf(td_strbuf *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Hands the block to the caller (who frees it with free()) and leaves the
// builder released. Returns NULL when the builder holds no block.
char *td_strbuf_detach(td_strbuf *sb);

// Releases the builder when it goes out of scope (nothing, once its text was
// taken with td_strbuf_detach).
using td_strbuf_guard = td_scope_release<td_strbuf, td_strbuf_free>;
