#include "grep_core/text/line_breaks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

std::size_t count_breaks_portable(const char *p, std::size_t len, std::size_t i) {
  std::size_t n = 0;
  for (; i < len; ++i)
    if (p[i] == '\n' || (p[i] == '\r' && !(i + 1 < len && p[i + 1] == '\n')))
      ++n;
  return n;
}

#if defined(__x86_64__)
// Each byte lane counts the breaks that end in it, for up to 255 rounds;
// then the lanes are summed. A CR is looked at only in blocks that hold one.
__attribute__((target("avx2"))) std::size_t count_breaks_avx2(const char *p, std::size_t len) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
  const auto ends_at = [&](std::size_t at) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
    const __m256i crs = _mm256_cmpeq_epi8(v, cr);
    __m256i ends = _mm256_cmpeq_epi8(v, lf);
    if (!_mm256_testz_si256(crs, crs)) {
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at + 1));
      ends = _mm256_or_si256(ends, _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), crs));
    }
    return ends;
  };
  std::size_t n = 0, i = 0;
  while (i + 65 <= len) {
    __m256i lanes = zero;
    // Two blocks a round: each lane gains at most 2, so 127 rounds fit a byte.
    for (int round = 0; round < 127 && i + 65 <= len; ++round, i += 64)
      lanes = _mm256_sub_epi8(_mm256_sub_epi8(lanes, ends_at(i)), ends_at(i + 32)); // a break is -1
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    n += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                  _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  // The spans between two matching lines are short: their ends go by
  // blocks too, not byte by byte.
  for (; i + 33 <= len; i += 32)
    n += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(ends_at(i)))));
  if (i == len || len < 16)
    return n + count_breaks_portable(p, len, i);
  // The last 1 to 32 bytes as the 16-byte blocks that end the span: their
  // lanes before i were counted, and the byte after the span is not looked
  // at (a CR there ends its line, as in count_breaks_portable).
  const __m128i lf16 = _mm_set1_epi8('\n'), cr16 = _mm_set1_epi8('\r');
  const auto ends16 = [&](const char *at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i lfs = _mm_cmpeq_epi8(v, lf16);
    const __m128i ends = _mm_or_si128(lfs, _mm_andnot_si128(_mm_srli_si128(lfs, 1), _mm_cmpeq_epi8(v, cr16)));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
  };
  if (len - i > 16) {
    // The lane after the first block's last is the second block's first.
    const unsigned first = ends16(p + i) & ~(p[i + 15] == '\r' && p[i + 16] == '\n' ? 0x8000u : 0u);
    n += static_cast<std::size_t>(__builtin_popcount(first));
    i += 16;
  }
  const unsigned last = ends16(p + len - 16) & (~0u << (16 - (len - i)));
  return n + static_cast<std::size_t>(__builtin_popcount(last));
}

std::size_t count_breaks_sse2(const char *p, std::size_t len) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  std::size_t n = 0, i = 0;
  while (i + 17 <= len) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && i + 17 <= len; ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      const __m128i next_lf = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1)), lf);
      const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_andnot_si128(next_lf, _mm_cmpeq_epi8(v, cr)));
      lanes = _mm_sub_epi8(lanes, ends);
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return n + count_breaks_portable(p, len, i);
}
#endif


} // namespace

std::size_t count_line_breaks(const char *text, std::size_t length, simd_level level) {
#if defined(__x86_64__)
  if (level > simd_level_best())
    level = simd_level_best();
  if (level == simd_level::avx2)
    return count_breaks_avx2(text, length);
  if (level == simd_level::sse2)
    return count_breaks_sse2(text, length);
#endif
  (void)level;
  return count_breaks_portable(text, length, 0);
}
