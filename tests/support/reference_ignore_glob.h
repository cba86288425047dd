// The wildcards of ignore files as plain recursion over every split, with
// none of the matcher's early exits: the oracle it is compared with.
// Exponential, so only for short inputs.
#pragma once

#include <cstddef>
#include <string>

namespace reference {

using uchar = unsigned char;

// -1: an unknown `[:name:]`; else whether `c` is in the named class.
inline int ignore_named_class(const uchar *name, std::size_t len, uchar c) {
  const std::string n(reinterpret_cast<const char *>(name), len);
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7f;
  if (n == "alnum") return alpha || digit;
  if (n == "alpha") return alpha;
  if (n == "blank") return c == ' ' || c == '\t';
  if (n == "cntrl") return c < 0x20 || c == 0x7f;
  if (n == "digit") return digit;
  if (n == "graph") return graph;
  if (n == "lower") return c >= 'a' && c <= 'z';
  if (n == "print") return graph || c == ' ';
  if (n == "punct") return graph && !alpha && !digit;
  if (n == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (n == "upper") return c >= 'A' && c <= 'Z';
  if (n == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return -1;
}

// A class starting after its `[`: -1 when it is malformed (unclosed, or an
// unknown name), else whether `c` is in it; `*end` after its `]`.
inline int ignore_class(const uchar *p, uchar c, const uchar **end) {
  bool neg = false, in = false, first = true;
  if (*p == '!' || *p == '^') {
    neg = true;
    ++p;
  }
  uchar prev = 0; // the last single member, 0 after a range or a name
  for (;; first = false) {
    if (!*p)
      return -1;
    if (*p == ']' && !first)
      break;
    if (*p == '\\') {
      if (!p[1])
        return -1;
      in |= c == p[1];
      prev = p[1];
      p += 2;
    } else if (*p == '-' && prev && p[1] && p[1] != ']') {
      uchar hi = p[1];
      p += 2;
      if (hi == '\\') {
        if (!*p)
          return -1;
        hi = *p++;
      }
      in |= prev <= c && c <= hi;
      prev = 0;
    } else if (*p == '[' && p[1] == ':') {
      const uchar *close = p + 2;
      while (*close && *close != ']')
        ++close;
      if (!*close)
        return -1;
      if (close == p + 2 || close[-1] != ':') {
        in |= c == '[';
        prev = '[';
        ++p;
        continue;
      }
      const int named = ignore_named_class(p + 2, static_cast<std::size_t>(close - p - 3), c);
      if (named < 0)
        return -1;
      in |= named == 1;
      prev = 0;
      p = close + 1;
    } else {
      in |= c == *p;
      prev = *p++;
    }
  }
  *end = p + 1;
  return in != neg && c != '/';
}

inline bool ignore_here(const uchar *p, const uchar *t, const uchar *start) {
  switch (*p) {
  case '\0':
    return !*t;
  case '\\':
    return p[1] && *t == p[1] && ignore_here(p + 2, t + 1, start);
  case '?':
    return *t && *t != '/' && ignore_here(p + 1, t + 1, start);
  case '[': {
    const uchar *end = nullptr;
    return *t && ignore_class(p + 1, *t, &end) == 1 && ignore_here(end, t + 1, start);
  }
  case '*': {
    const uchar *q = p;
    while (*q == '*')
      ++q;
    const bool segment = (p == start || p[-1] == '/') &&
                         (!*q || *q == '/' || (q[0] == '\\' && q[1] == '/'));
    if (q - p >= 2 && segment) {
      // Any run of bytes, slashes included; before a slash also none at all
      // together with the slash.
      if (!*q)
        return true;
      if (*q == '/' && ignore_here(q + 1, t, start))
        return true;
      for (const uchar *s = t; *s; ++s)
        if (ignore_here(q, s, start))
          return true;
      return false;
    }
    for (const uchar *s = t;; ++s) {
      if (ignore_here(q, s, start))
        return true;
      if (!*s || *s == '/')
        return false;
    }
  }
  default:
    return *t == *p && ignore_here(p + 1, t + 1, start);
  }
}

inline bool ignore_glob_match(const char *pattern, const char *text) {
  const auto *p = reinterpret_cast<const uchar *>(pattern);
  return ignore_here(p, reinterpret_cast<const uchar *>(text), p);
}

} // namespace reference
