// Counting the line breaks of a span of text without splitting it.
#pragma once

#include <cstddef>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "grep_core/base/cpu_level.h"

// The line breaks in text[0, length), a span that begins and ends at line
// starts (or the text's ends): CR LF counts once, a lone CR or LF once each,
// as the line splitter cuts them.
std::size_t count_line_breaks(const char *text, std::size_t length, simd_level level = simd_level_best());

// The first CR or LF in [begin, end), or `end`: where the line starting at
// `begin` ends. One pass for both bytes, 32 at a time.
inline const char *find_line_break(const char *begin, const char *end) {
#if defined(__x86_64__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const auto breaks = [&](const char *at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
  };
  for (; end - begin >= 32; begin += 32)
    if (const unsigned hits = breaks(begin) | breaks(begin + 16) << 16; hits != 0)
      return begin + __builtin_ctz(hits);
  if (end - begin >= 16) {
    if (const unsigned hits = breaks(begin); hits != 0)
      return begin + __builtin_ctz(hits);
    begin += 16;
  }
#endif
  for (; begin < end; ++begin)
    if (*begin == '\n' || *begin == '\r')
      return begin;
  return end;
}

// The start of the line holding the byte at `at`, not before `lo`: just
// after the last CR or LF in [lo, at), or `lo`. A matching line is found
// from within it, so this runs once per match: 16 bytes a step backwards,
// the last step a load of [lo, lo + 16) that ignores what lies at or
// past `at`.
inline const char *find_line_start(const char *lo, const char *at) {
#if defined(__x86_64__)
  if (at - lo >= 16) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const auto breaks = [&](const char *from) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    for (; at - lo >= 16; at -= 16)
      if (const unsigned hits = breaks(at - 16); hits != 0)
        return at - 16 + (32 - __builtin_clz(hits));
    const unsigned hits = breaks(lo) & ((1u << (at - lo)) - 1);
    return hits != 0 ? lo + (32 - __builtin_clz(hits)) : lo;
  }
#endif
  for (; at > lo; --at)
    if (at[-1] == '\n' || at[-1] == '\r')
      return at;
  return lo;
}
