/*
 * Builds a byte string in one heap block. The append functions get their room from
 * td_strbuf_ensure, the one place where the block grows, then write the bytes and move the NUL. A
 * released builder can be appended to again.
 */
#include "grep_core/base/strbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void td_strbuf_init(td_strbuf *sb) {
  sb->capacity = TD_STRBUF_INITIAL;
  sb->length = 0;
  // If this fails, `capacity` still says 1024, so `text` is what tells whether a block exists.
  sb->text = static_cast<char *>(std::malloc(TD_STRBUF_INITIAL));
  if (sb->text)
    sb->text[0] = '\0';
}

void td_strbuf_free(td_strbuf *sb) {
  std::free(sb->text);
  sb->text = nullptr;
  sb->length = 0;
  sb->capacity = 0;
}

void td_strbuf_reset(td_strbuf *sb) {
  // The block and its capacity are kept for reuse.
  sb->length = 0;
  if (sb->text)
    sb->text[0] = '\0';
}

bool td_strbuf_ensure(td_strbuf *sb, uint64_t extra) {
  // Compared by subtraction, so that length + extra + 1 can't wrap around.
  if (extra > UINT64_MAX - 1 - sb->length)
    return false;
  const uint64_t needed = sb->length + extra + 1;
  if (sb->text && needed <= sb->capacity)
    return true;
  // A builder without a block (released, or its first allocation failed)
  // starts afresh at the initial size.
  uint64_t grown = (sb->text && sb->capacity) ? sb->capacity * 2 : TD_STRBUF_INITIAL;
  // With capacity 1024, length 1000 and extra 3000, needed is 4001 and grown goes from 2048 to
  // 4096.
  while (grown < needed) {
    if (grown > UINT64_MAX / 2)
      return false;
    grown *= 2;
  }
  if (grown > SIZE_MAX)
    return false;
  // A failed realloc leaves the old block valid, so `text` is replaced only after the check.
  char *block = static_cast<char *>(std::realloc(sb->text, grown));
  if (!block)
    return false;
  if (!sb->text) {
    block[0] = '\0';
    sb->length = 0;
  }
  sb->text = block;
  sb->capacity = grown;
  return true;
}

bool td_strbuf_append_len(td_strbuf *sb, const char *bytes, uint64_t count) {
  if (!bytes || count == 0)
    return true;
  if (!td_strbuf_ensure(sb, count))
    return false;
  // `bytes` must not point into this builder's own block, which the call above may have moved.
  std::memcpy(sb->text + sb->length, bytes, count);
  sb->length += count;
  sb->text[sb->length] = '\0';
  return true;
}

bool td_strbuf_append(td_strbuf *sb, const char *text) {
  if (!text)
    return true;
  return td_strbuf_append_len(sb, text, std::strlen(text));
}

bool td_strbuf_append_c(td_strbuf *sb, char c) {
  if (!td_strbuf_ensure(sb, 1))
    return false;
  sb->text[sb->length++] = c;
  sb->text[sb->length] = '\0';
  return true;
}

bool td_strbuf_printf(td_strbuf *sb, const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_copy(again, args);
  const int measured = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  bool ok = measured >= 0 && td_strbuf_ensure(sb, static_cast<uint64_t>(measured));
  if (ok) {
    // The size includes the NUL, for which td_strbuf_ensure has already made room.
    std::vsnprintf(sb->text + sb->length, static_cast<size_t>(measured) + 1, format, again);
    sb->length += static_cast<uint64_t>(measured);
  }
  va_end(again);
  return ok;
}

char *td_strbuf_detach(td_strbuf *sb) {
  char *text = sb->text;
  sb->text = nullptr;
  sb->length = 0;
  sb->capacity = 0;
  return text;
}
