/*
 * Byte-level helpers that share no state: a folding table, a commonness rank and a range search.
 * The range search takes 16 bytes at a time on x86-64, then finishes byte by byte.
 */
#include "grep_core/match/byte_class.h"

#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

std::array<unsigned char, 256> fold_table() {
  std::array<unsigned char, 256> fold{};
  for (int b = 0; b < 256; ++b)
    fold[static_cast<std::size_t>(b)] = static_cast<unsigned char>(fold_byte(static_cast<unsigned char>(b)));
  return fold;
}

std::size_t text_byte_commonness(unsigned char b) {
  static constexpr std::string_view kCommonFirst =
      " etaoinsrlcdhu_pmf\n\t()gy;,b=.*/vx-w\"k0{}1T:ESRANIC><LOD2P#[]&M'";
  const std::size_t at = kCommonFirst.find(static_cast<char>(b));
  // Position gives the rank: the space at index 0 gets the full list size and the last byte gets
  // 1, which leaves 0 for absent bytes.
  return at == std::string_view::npos ? 0 : kCommonFirst.size() - at;
}

std::size_t find_byte_in_range(const char *p, std::size_t n, unsigned char lo, unsigned char hi) {
  // Needs lo <= hi. For '0' to '9' the width is 9; '/' minus '0' wraps to 255, so one compare
  // rejects both sides.
  const auto width = static_cast<unsigned char>(hi - lo);
  std::size_t i = 0;
#if defined(__x86_64__)
  // c - lo <= width, unsigned: min(c - lo, width) == c - lo.
  const __m128i base = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i top = _mm_set1_epi8(static_cast<char>(width));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), base);
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
    if (mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i)
    if (static_cast<unsigned char>(static_cast<unsigned char>(p[i]) - lo) <= width)
      return i;
  return n;
}
