/*
 * Cuts a text into separately allocated lines and glues such lines back into one text. Splitting
 * and appending both double a full array before storing, so line_count never passes capacity. The
 * ending each line had is not kept: a split followed by a join writes one uniform ending, and
 * gives the last line one even if it had none.
 */
#include "grep_core/text/line_array.h"

#include <cstdlib>
#include <cstring>

#include "grep_core/text/line_ending.h"

bool la_init(line_array *la) {
  la->line_count = 0;
  la->lines = static_cast<char **>(std::calloc(LA_INITIAL_CAPACITY, sizeof(char *)));
  // With capacity 0 after a failed allocation, an append goes to la_grow, which refuses.
  la->capacity = la->lines ? LA_INITIAL_CAPACITY : 0;
  return la->lines != nullptr;
}

void la_free(line_array *la) {
  if (la->lines) {
    for (int32_t i = 0; i < la->line_count; ++i)
      std::free(la->lines[i]);
    std::free(la->lines);
  }
  la->lines = nullptr;
  la->line_count = 0;
  la->capacity = 0;
}

bool la_grow(line_array *la) {
  // Without a block there is nothing to double: appending would then write
  // past a zero-sized one.
  if (!la->lines || la->capacity <= 0 || la->capacity > INT32_MAX / 2)
    return false;
  const int32_t grown = la->capacity * 2;
  // Held apart from la->lines, since a failed realloc leaves the old block allocated and still
  // owned by the array.
  auto **block = static_cast<char **>(std::realloc(la->lines, sizeof(char *) * static_cast<size_t>(grown)));
  if (!block)
    return false;
  // New slots start empty, like those of a fresh block.
  std::memset(block + la->capacity, 0, sizeof(char *) * static_cast<size_t>(grown - la->capacity));
  la->lines = block;
  la->capacity = grown;
  return true;
}

bool la_append(line_array *la, const char *text) {
  if (la->line_count == la->capacity && !la_grow(la))
    return false;
  char *copy = strdup(text ? text : "");
  if (!copy)
    return false;
  la->lines[la->line_count++] = copy;
  return true;
}

bool split_into_lines(const char *text, line_array *la) {
  if (!la_init(la))
    return false;
  if (!text)
    return true;
  const char *p = text;
  while (*p) {
    // Zero at an empty line, stored as "": "a\r\n\nb\n" gives "a", "" and "b", with no fourth line
    // after the final break.
    const size_t n = std::strcspn(p, "\r\n");
    char *line = static_cast<char *>(std::malloc(n + 1));
    if (!line)
      return false;
    std::memcpy(line, p, n);
    line[n] = '\0';
    if (la->line_count == la->capacity && !la_grow(la)) {
      // Not in the array yet, so la_free would miss it.
      std::free(line);
      return false;
    }
    la->lines[la->line_count++] = line;
    p += n;
    if (p[0] == '\r' && p[1] == '\n')
      p += 2;
    else if (*p)
      ++p;
  }
  return true;
}

char *join_lines(const line_array *la, int32_t ending) {
  const char *sep = le_str(ending);
  const size_t sep_len = std::strlen(sep);
  // Starts at 1 for the NUL: "a" and "bc" with CR LF take 1 + 3 + 4 = 8 bytes.
  size_t total = 1;
  for (int32_t i = 0; i < la->line_count; ++i)
    total += (la->lines[i] ? std::strlen(la->lines[i]) : 0) + sep_len;
  char *out = static_cast<char *>(std::malloc(total));
  if (!out)
    return nullptr;
  char *w = out;
  for (int32_t i = 0; i < la->line_count; ++i) {
    if (la->lines[i]) {
      const size_t n = std::strlen(la->lines[i]);
      std::memcpy(w, la->lines[i], n);
      w += n;
    }
    std::memcpy(w, sep, sep_len);
    w += sep_len;
  }
  *w = '\0';
  return out;
}
