/*
 * Searches one NUL-terminated line for a literal. fixed_find_first takes hits from strstr or
 * strcasestr_p from left to right and, for whole words, lets is_word_bound accept or reject each
 * one.
 */
#include "grep_core/match/literal_finder.h"

#include <cstring>

#include "grep_core/match/byte_class.h"

bool fixed_find_first(const char *pattern, const char *line, bool case_sensitive, bool whole_word,
                      int32_t *out_col, int32_t *out_len) {
  if (!pattern || !*pattern || !line)
    return false;
  const auto len = static_cast<int32_t>(std::strlen(pattern));
  const char *p = line;
  while (*p) {
    const char *hit = case_sensitive ? std::strstr(p, pattern) : strcasestr_p(p, pattern);
    if (!hit)
      return false;
    // For the word "cat" in "cat_1 cat", the hit at offset 0 is rejected because '_' follows it;
    // the one at offset 6 gives column 7.
    if (!whole_word || is_word_bound(line, hit, len)) {
      if (out_col)
        *out_col = static_cast<int32_t>(hit - line) + 1;
      if (out_len)
        *out_len = len;
      return true;
    }
    // Retry one byte after the rejected start, so overlapping occurrences
    // get their chance.
    p = hit + 1;
  }
  return false;
}

const char *strcasestr_p(const char *text, const char *needle) {
  if (!*needle)
    return text;
  const size_t n = std::strlen(needle);
  const int first = fold_byte(needle[0]);
  for (const char *t = text; *t; ++t) {
    if (fold_byte(*t) != first)
      continue;
    size_t i = 1;
    // Testing t[i] stops at the text's NUL, so a needle longer than what remains fails without
    // reading past it.
    while (i < n && t[i] && fold_byte(t[i]) == fold_byte(needle[i]))
      ++i;
    if (i == n)
      return t;
  }
  return nullptr;
}

bool is_word_bound(const char *line_start, const char *occurrence, int32_t length) {
  if (occurrence != line_start && is_word_byte(occurrence[-1]))
    return false;
  const char after = occurrence[length];
  return after == '\0' || !is_word_byte(after);
}
