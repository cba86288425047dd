// Direct transcriptions of the matchers' rules as plain recursion, kept
// small and literal: the oracles that the real matchers are compared with.
// Exponential and deeply recursive, so only for short inputs.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace reference {

// ---- Pattern engine ------------------------------------------------------
// It copies every left alternative, rescans for `|` at every step and
// recurses once per atom.

inline bool regex_here(const char *p, const char *s, bool ic, size_t *len);

inline bool regex_char(unsigned char pc, unsigned char c, bool ic) {
  return ic ? std::tolower(pc) == std::tolower(c) : pc == c;
}

// No case folding happens here: an escape without a class meaning is compared exactly, so `\A`
// refuses 'a' even when case is ignored. `\D`, `\W` and `\S` would accept a zero byte, so callers
// test for the end of the text first.
inline bool regex_escape(unsigned char e, unsigned char c) {
  auto word = [](unsigned char b) { return std::isalnum(b) || b == '_'; };
  switch (e) {
  case 'd': return std::isdigit(c);
  case 'D': return !std::isdigit(c);
  case 'w': return word(c);
  case 'W': return !word(c);
  case 's': return std::isspace(c);
  case 'S': return !std::isspace(c);
  default: return e == c;
  }
}

// `p` points after the `[`. A `]` closes the class even in first place and a backslash is an
// ordinary member; regex_atom_len must measure a class by the same rules.
inline bool regex_class(const char *p, unsigned char c, bool ic) {
  bool neg = false;
  if (*p == '^') {
    neg = true;
    ++p;
  }
  bool in = false;
  while (*p && *p != ']') {
    if (p[1] == '-' && p[2] && p[2] != ']') {
      int lo = static_cast<unsigned char>(p[0]), hi = static_cast<unsigned char>(p[2]), b = c;
      // Folding the ends can shrink a range: `[A-z]` becomes 97 to 122 and loses '_' (95), which
      // 65 to 122 contains.
      if (ic) {
        lo = std::tolower(lo);
        hi = std::tolower(hi);
        b = std::tolower(b);
      }
      // As signed char, bytes from 0x80 up sort below ASCII: a range from 'a' (97) to 0xE9 (-23)
      // is empty.
      if (static_cast<signed char>(b) >= static_cast<signed char>(lo) &&
          static_cast<signed char>(b) <= static_cast<signed char>(hi))
        in = true;
      p += 3;
    } else {
      if (regex_char(static_cast<unsigned char>(*p), c, ic))
        in = true;
      ++p;
    }
  }
  return in != neg;
}

inline size_t regex_atom_len(const char *p) {
  if (p[0] == '\\' && p[1])
    return 2;
  if (p[0] != '[')
    return 1;
  const char *q = p + 1;
  if (*q == '^')
    ++q;
  while (*q && *q != ']')
    ++q;
  // The `]` counts only when present: 4 for `[ab]`, 3 for an unclosed `[ab`, so the caller's
  // pointer stops on the terminator, not past it.
  return static_cast<size_t>(q - p) + (*q ? 1 : 0);
}

inline bool regex_atom(const char *p, unsigned char c, bool ic) {
  if (*p == '.')
    return c != 0;
  if (p[0] == '\\' && p[1])
    return regex_escape(static_cast<unsigned char>(p[1]), c);
  if (*p == '[')
    return regex_class(p + 1, c, ic);
  return regex_char(static_cast<unsigned char>(*p), c, ic);
}

inline bool regex_star(const char *atom, const char *rest, const char *s, bool ic, size_t *len) {
  size_t k = 0;
  while (s[k] && regex_atom(atom, static_cast<unsigned char>(s[k]), ic))
    ++k;
  // Greedy: the longest run is tried first. With k = 2, j takes 2, 1 and 0, and the unsigned
  // counter never wraps inside the body.
  for (size_t j = k + 1; j-- > 0;) {
    size_t r;
    if (regex_here(rest, s + j, ic, &r)) {
      *len = j + r;
      return true;
    }
  }
  return false;
}

// Matches at `s` only and keeps the first way that works, not the longest: `a|ab` on "ab" gives
// length 1. `*len` has meaning only on true, since the `$` case writes it before it may fail.
inline bool regex_here(const char *p, const char *s, bool ic, size_t *len) {
  if (!*p) {
    *len = 0;
    return true;
  }
  if (p[0] == '$' && !p[1]) {
    *len = 0;
    return !*s;
  }
  // A remainder that starts with an escape skips this search, so the escape is taken before a
  // later `|` is seen: `\d|a` needs a digit first.
  if (*p != '\\') {
    int depth = 0;
    for (const char *q = p; *q; ++q) {
      if (*q == '\\') {
        if (!q[1])
          break;
        ++q;
      } else if (*q == '[') {
        ++depth;
      } else if (*q == ']') {
        --depth;
      } else if (*q == '|' && depth == 0) {
        // The copy gives the left alternative its own terminator, so the `$` in `a$|b` is last
        // there and acts as an anchor.
        const std::string left(p, q);
        if (regex_here(left.c_str(), s, ic, len))
          return true;
        return regex_here(q + 1, s, ic, len);
      }
    }
  }
  const size_t al = regex_atom_len(p);
  const char *after = p + al;
  size_t r;
  // A quantifier counts only after an atom: in `*a` the star is the atom itself, and in `a**` the
  // second star is a literal.
  switch (*after) {
  case '*': return regex_star(p, after + 1, s, ic, len);
  case '+':
    if (!*s || !regex_atom(p, static_cast<unsigned char>(*s), ic) || !regex_star(p, after + 1, s + 1, ic, &r))
      return false;
    *len = r + 1;
    return true;
  case '?':
    if (*s && regex_atom(p, static_cast<unsigned char>(*s), ic) && regex_here(after + 1, s + 1, ic, &r)) {
      *len = r + 1;
      return true;
    }
    return regex_here(after + 1, s, ic, len);
  default:
    if (!*s || !regex_atom(p, static_cast<unsigned char>(*s), ic) || !regex_here(after, s + 1, ic, &r))
      return false;
    *len = r + 1;
    return true;
  }
}

inline bool regex_find(const char *p, const char *s, bool cs, int32_t *col, int32_t *len) {
  const bool ic = !cs;
  size_t l;
  // The `^` binds the whole pattern: `^a|b` tries 'b' at the start of the text only.
  if (*p == '^') {
    if (!regex_here(p + 1, s, ic, &l))
      return false;
    *col = 1;
    *len = static_cast<int32_t>(l);
    return true;
  }
  for (const char *t = s;; ++t) {
    if (regex_here(p, t, ic, &l)) {
      *col = static_cast<int32_t>(t - s) + 1;
      *len = static_cast<int32_t>(l);
      return true;
    }
    // Tested after the attempt, so that an empty match at the end is found: `$` on "ab" gives
    // column 3, length 0.
    if (!*t)
      return false;
  }
}

// Can the pattern match the whole of `s` in any of its ways (not only the
// one preferred)? Every choice is tried, with "the text is used up" as the
// only success.
inline bool regex_whole_here(const char *p, const char *s, bool ic) {
  if (!*p || (p[0] == '$' && !p[1]))
    return !*s;
  if (*p != '\\') {
    int depth = 0;
    for (const char *q = p; *q; ++q) {
      if (*q == '\\') {
        if (!q[1])
          break;
        ++q;
      } else if (*q == '[') {
        ++depth;
      } else if (*q == ']') {
        --depth;
      } else if (*q == '|' && depth == 0) {
        const std::string left(p, q);
        // Either side may use up the text: `a|ab` matches "ab" whole here, though regex_find stops
        // at length 1.
        return regex_whole_here(left.c_str(), s, ic) || regex_whole_here(q + 1, s, ic);
      }
    }
  }
  const char *after = p + regex_atom_len(p);
  const auto takes = [&](const char *t) { return *t && regex_atom(p, static_cast<unsigned char>(*t), ic); };
  switch (*after) {
  case '*':
  case '+':
    // Only `*` may take nothing; the loop below then serves both, trying the rest after each byte
    // taken.
    if (*after == '*' && regex_whole_here(after + 1, s, ic))
      return true;
    for (const char *t = s; takes(t); ++t)
      if (regex_whole_here(after + 1, t + 1, ic))
        return true;
    return false;
  case '?': return (takes(s) && regex_whole_here(after + 1, s + 1, ic)) || regex_whole_here(after + 1, s, ic);
  default: return takes(s) && regex_whole_here(after, s + 1, ic);
  }
}

inline bool regex_whole(const char *p, const char *s, bool cs) {
  return regex_whole_here(*p == '^' ? p + 1 : p, s, !cs);
}

// ---- Glob matcher --------------------------------------------------------

// Backtracking over every split of the text at every star.
inline bool glob_match(const char *p, const char *t) {
  while (*p && *t) {
    if (*p == '*') {
      ++p;
      if (!*p)
        return true;
      // Leaving out the empty rest loses no match: further stars already succeed on an earlier
      // byte, and anything else needs a byte.
      for (; *t; ++t)
        if (glob_match(p, t))
          return true;
      return false;
    }
    if (*p == '?') {
      ++p;
      ++t;
      continue;
    }
    if (*p == '[') {
      ++p;
      bool neg = false;
      if (*p == '^' || *p == '!') {
        neg = true;
        ++p;
      }
      // Class members are compared without folding, unlike plain characters: `[a]` refuses 'A'
      // while `a` takes it.
      bool in = false;
      while (*p && *p != ']') {
        if (p[1] == '-' && p[2] && p[2] != ']') {
          if (static_cast<signed char>(*t) >= static_cast<signed char>(p[0]) &&
              static_cast<signed char>(*t) <= static_cast<signed char>(p[2]))
            in = true;
          p += 3;
        } else {
          if (*t == *p)
            in = true;
          ++p;
        }
      }
      if (*p == ']')
        ++p;
      if (in == neg)
        return false;
      ++t;
      continue;
    }
    if (std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*t)))
      return false;
    ++p;
    ++t;
  }
  while (*p == '*')
    ++p;
  return !*p && !*t;
}

} // namespace reference
