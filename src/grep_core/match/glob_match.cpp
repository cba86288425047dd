#include "grep_core/match/glob_match.h"

#include "grep_core/match/byte_class.h"

namespace {

// Does the one-byte element at `p` (`?`, a set or a plain byte; never `*`)
// accept the text byte `c`? `*after` gets the pattern position after it.
bool glob_element_match(const char *p, char c, const char **after) {
  if (*p == '?') {
    *after = p + 1;
    return true;
  }
  if (*p != '[') {
    *after = p + 1;
    return fold_byte(*p) == fold_byte(c);
  }
  ++p;
  bool negated = false;
  if (*p == '^' || *p == '!') {
    negated = true;
    ++p;
  }
  // No folding inside brackets; ranges compare bytes as signed values.
  bool in_set = false;
  while (*p && *p != ']') {
    if (p[1] == '-' && p[2] && p[2] != ']') {
      const auto lo = static_cast<signed char>(p[0]);
      const auto hi = static_cast<signed char>(p[2]);
      const auto b = static_cast<signed char>(c);
      in_set = in_set || (b >= lo && b <= hi);
      p += 3;
    } else {
      in_set = in_set || *p == c;
      ++p;
    }
  }
  if (*p == ']')
    ++p;
  *after = p;
  return in_set != negated;
}

} // namespace

// Each star is a choice of how many bytes it takes, fewest first. Every
// element between stars takes exactly one byte, so only the latest star ever
// needs to give up another byte: when the pattern after it fails, earlier
// stars cannot do better than having let it start further on. This gives the
// same answer as trying every split recursively, in O(pattern x text) time
// and constant stack.
bool glob_match(const char *pattern, const char *text) {
  const char *p = pattern;
  const char *t = text;
  const char *star_rest = nullptr; // pattern after the latest star
  const char *star_text = nullptr; // where that star's take ends
  while (*t) {
    if (*p == '*') {
      while (*p == '*')
        ++p;
      if (!*p)
        return true; // a trailing star takes the rest of the text
      star_rest = p;
      star_text = t;
      continue;
    }
    const char *after = nullptr;
    if (*p && glob_element_match(p, *t, &after)) {
      p = after;
      ++t;
      continue;
    }
    if (!star_rest)
      return false;
    // Let the latest star take one more byte and try the rest again.
    p = star_rest;
    t = ++star_text;
  }
  while (*p == '*')
    ++p;
  return !*p;
}

const char *basename_portable(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}
