#include "search_core/ignore_glob.h"

#include <cstring>

namespace {

using uchar = unsigned char;

// Failure kinds let a star give up early: `abort_all` means no later split
// of any enclosing star can succeed (the text ran out, or the pattern is
// malformed); `abort_to_double_star` means a single star met a `/` it cannot
// cross, so only an enclosing `**` may still try further.
enum class result { match, no_match, abort_all, abort_to_double_star };

bool is_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool is_alpha(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(uchar c) { return c >= '0' && c <= '9'; }
bool is_graph(uchar c) { return c > 0x20 && c < 0x7f; }

// A `[:name:]` member; `name` is not NUL-terminated. -1: an unknown name,
// which makes the whole pattern malformed.
int in_named_class(const uchar *name, std::size_t len, uchar c) {
  auto is = [&](const char *n) { return std::strlen(n) == len && std::memcmp(n, name, len) == 0; };
  if (is("alnum"))
    return is_alpha(c) || is_digit(c);
  if (is("alpha"))
    return is_alpha(c);
  if (is("blank"))
    return c == ' ' || c == '\t';
  if (is("cntrl"))
    return c < 0x20 || c == 0x7f;
  if (is("digit"))
    return is_digit(c);
  if (is("graph"))
    return is_graph(c);
  if (is("lower"))
    return c >= 'a' && c <= 'z';
  if (is("print"))
    return is_graph(c) || c == ' ';
  if (is("punct"))
    return is_graph(c) && !is_alpha(c) && !is_digit(c);
  if (is("space"))
    return c == ' ' || (c >= '\t' && c <= '\r');
  if (is("upper"))
    return c >= 'A' && c <= 'Z';
  if (is("xdigit"))
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return -1;
}

// Matches one bracket class at `p` (on the `[`) against `t`. On success `p`
// is left on the closing `]`.
result match_class(const uchar *&p, uchar t) {
  uchar pc = *++p;
  if (pc == '^')
    pc = '!';
  const bool negated = pc == '!';
  if (negated)
    pc = *++p;
  uchar prev = 0;
  bool matched = false;
  // The first member is taken before the test for `]`, so `[]a]` holds `]`.
  do {
    if (!pc)
      return result::abort_all;
    if (pc == '\\') {
      pc = *++p;
      if (!pc)
        return result::abort_all;
      matched |= t == pc;
    } else if (pc == '-' && prev && p[1] && p[1] != ']') {
      pc = *++p;
      if (pc == '\\') {
        pc = *++p;
        if (!pc)
          return result::abort_all;
      }
      matched |= t <= pc && t >= prev;
      pc = 0; // a range end cannot start another range
    } else if (pc == '[' && p[1] == ':') {
      const uchar *name = p += 2;
      while (*p && *p != ']')
        ++p;
      if (!*p)
        return result::abort_all;
      if (p == name || p[-1] != ':') {
        // Not a `[:name:]`: the `[` is an ordinary member.
        p = name - 2;
        pc = '[';
        matched |= t == pc;
        continue;
      }
      const int in = in_named_class(name, static_cast<std::size_t>(p - name - 1), t);
      if (in < 0)
        return result::abort_all;
      matched |= in == 1;
      pc = 0;
    } else {
      matched |= t == pc;
    }
  } while (prev = pc, (pc = *++p) != ']');
  return matched != negated && t != '/' ? result::match : result::no_match;
}

result match_here(const uchar *p, const uchar *text) {
  const uchar *const start = p;
  for (; *p; ++text, ++p) {
    uchar t = *text;
    if (!t && *p != '*')
      return result::abort_all;
    switch (*p) {
    case '\\':
      // A trailing backslash quotes the NUL, which no text byte equals.
      ++p;
      if (t != *p)
        return result::no_match;
      continue;
    default:
      if (t != *p)
        return result::no_match;
      continue;
    case '?':
      if (t == '/')
        return result::no_match;
      continue;
    case '[': {
      const result r = match_class(p, t);
      if (r != result::match)
        return r;
      continue;
    }
    case '*': {
      bool cross_slash = false;
      if (*++p == '*') {
        // `p` is on the second star: the byte before the first, if any.
        const bool segment_start = p - start < 2 || p[-2] == '/';
        while (*++p == '*') {
        }
        // `**` counts only as a whole path segment; elsewhere it is `*`.
        if (segment_start &&
            (!*p || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
          // `a/**/b` also matches `a/b`: let the `**/` match nothing.
          if (*p == '/') {
            const result r = match_here(p + 1, text);
            // What fails for lack of text here fails for every suffix too.
            if (r == result::match || r == result::abort_all)
              return r;
          }
          cross_slash = true;
        }
      }
      if (!*p) {
        if (!cross_slash && std::strchr(reinterpret_cast<const char *>(text), '/'))
          return result::no_match;
        return result::match;
      }
      if (!cross_slash && *p == '/') {
        // One star before a slash takes the rest of this segment. Every
        // enclosing single star in this segment ends at the same slash, so
        // a failure after it is theirs too.
        const char *slash = std::strchr(reinterpret_cast<const char *>(text), '/');
        if (!slash)
          return result::abort_all;
        const result r = match_here(p + 1, reinterpret_cast<const uchar *>(slash) + 1);
        return r == result::no_match ? result::abort_to_double_star : r;
      }
      for (;;) {
        if (!t)
          break;
        if (!is_special(*p)) {
          // The byte after the star must come next: skip to it.
          while ((t = *text) && (cross_slash || t != '/') && t != *p)
            ++text;
          if (t != *p)
            // Not in the rest of the text (or of this segment): no later
            // start of an enclosing star can find it either.
            return t ? result::abort_to_double_star : result::abort_all;
        }
        const result r = match_here(p, text);
        if (r != result::no_match) {
          if (!cross_slash || r != result::abort_to_double_star)
            return r;
        } else if (!cross_slash && t == '/') {
          return result::abort_to_double_star;
        }
        t = *++text;
      }
      return result::abort_all;
    }
    }
  }
  return *text ? result::no_match : result::match;
}

} // namespace

bool ignore_glob_match(const char *pattern, const char *text) {
  return match_here(reinterpret_cast<const uchar *>(pattern),
                    reinterpret_cast<const uchar *>(text)) == result::match;
}
