#include "grep_core/match/literal_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TDGREP_X86 1
#else
#define TDGREP_X86 0
#endif

namespace {

// Counted over /usr/include and licence and manual texts (about 128 MB),
// then 255 * log(1 + count) / log(1 + largest count), rounded.
constexpr uint8_t kByteFrequency[256] = {
    0,   0,   0,   0,   0,   0,   0,   29,  0,   199, 227, 0,   84,  0,   0,   0,   //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
    255, 155, 186, 203, 181, 146, 176, 200, 216, 216, 217, 164, 216, 206, 203, 211, //
    206, 202, 197, 190, 185, 194, 187, 178, 185, 192, 197, 204, 188, 191, 191, 141, //
    172, 212, 198, 214, 203, 219, 201, 200, 188, 214, 164, 190, 214, 203, 214, 214, //
    211, 164, 213, 222, 216, 198, 192, 176, 199, 185, 161, 171, 179, 171, 134, 236, //
    141, 228, 206, 225, 223, 240, 219, 209, 216, 232, 167, 209, 224, 215, 232, 228, //
    220, 174, 229, 232, 236, 218, 206, 197, 203, 209, 179, 185, 166, 185, 142, 0,   //
    87,  53,  48,  38,  43,  41,  57,  59,  50,  57,  54,  54,  44,  39,  29,  35,  //
    42,  40,  40,  39,  80,  41,  43,  43,  49,  57,  45,  40,  55,  61,  45,  73,  //
    59,  47,  55,  32,  60,  53,  56,  47,  48,  85,  64,  59,  50,  52,  51,  32,  //
    42,  41,  49,  43,  42,  32,  65,  36,  59,  51,  45,  45,  54,  46,  40,  35,  //
    0,   0,   86,  70,  17,  17,  0,   0,   17,  0,   0,   0,   0,   0,   35,  51,  //
    32,  29,  0,   0,   0,   0,   0,   35,  0,   0,   0,   0,   17,  0,   0,   0,   //
    24,  41,  101, 49,  29,  17,  0,   0,   29,  17,  17,  0,   0,   0,   0,   49,  //
    69,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
};

inline unsigned lowest_bit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

// The first NUL of text[lo, hi), or npos.
std::size_t nul_in(const char *text, std::size_t lo, std::size_t hi) {
  const void *nul = lo < hi ? std::memchr(text + lo, '\0', hi - lo) : nullptr;
  return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - text) : literal_scan::npos;
}

} // namespace

uint8_t byte_frequency_rank(unsigned char b) { return kByteFrequency[b]; }

literal_scan::literal_scan(std::string_view needle, bool case_sensitive, bool whole_word, simd_level level)
    : needle_(needle), case_sensitive_(case_sensitive), whole_word_(whole_word),
      never_(needle.empty() || needle.find_first_of("\r\n") != std::string_view::npos),
      level_(level > simd_level_best() ? simd_level_best() : level) {
  for (int b = 0; b < 256; ++b) {
    const auto u = static_cast<std::size_t>(b);
    fold_[u] = case_sensitive ? static_cast<unsigned char>(b) : static_cast<unsigned char>(std::tolower(b));
    word_[u] = std::isalnum(b) || b == '_';
  }
  if (needle_.empty())
    return;
  // Each byte value stands for the bytes that fold like it; a class is as
  // common as its most common member.
  std::array<uint8_t, 256> class_rank{};
  std::array<uint8_t, 256> class_size{};
  for (int b = 0; b < 256; ++b) {
    const unsigned char f = fold_[static_cast<std::size_t>(b)];
    class_rank[f] = std::max(class_rank[f], kByteFrequency[b]);
    ++class_size[f];
  }
  for (char &c : needle_)
    c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
  // The rarest position first, then the rarest of another byte value; only
  // classes of at most two bytes fit the kernels' two compares.
  const auto rank_at = [&](std::size_t k) {
    const unsigned char f = static_cast<unsigned char>(needle_[k]);
    return class_size[f] <= 2 ? int{class_rank[f]} : 1000;
  };
  std::size_t best = 0;
  for (std::size_t k = 1; k < needle_.size(); ++k)
    if (rank_at(k) < rank_at(best))
      best = k;
  std::size_t second = best;
  for (std::size_t k = 0; k < needle_.size(); ++k) {
    if (k == best)
      continue;
    const bool other_byte = needle_[k] != needle_[best];
    const bool second_other = second != best && needle_[second] != needle_[best];
    if (second == best || (other_byte && !second_other) ||
        (other_byte == second_other && rank_at(k) < rank_at(second)))
      second = k;
  }
  i1_ = best;
  i2_ = second;
  rare_single_ = class_size[static_cast<unsigned char>(needle_[i1_])] == 1;
  if (rank_at(i1_) >= 1000 || rank_at(i2_) >= 1000) {
    level_ = simd_level::portable; // a locale that folds three or more bytes together
    return;
  }
  const auto members = [&](unsigned char f, std::array<unsigned char, 2> &out) {
    out = {f, f};
    int k = 0;
    for (int b = 0; b < 256; ++b)
      if (fold_[static_cast<std::size_t>(b)] == f)
        out[static_cast<std::size_t>(k++)] = static_cast<unsigned char>(b);
  };
  members(static_cast<unsigned char>(needle_[i1_]), b1_);
  members(static_cast<unsigned char>(needle_[i2_]), b2_);
}

template <bool Fold> bool literal_scan::verify(const char *at) const {
  if constexpr (!Fold)
    return std::memcmp(at, needle_.data(), needle_.size()) == 0;
  for (std::size_t k = 0; k < needle_.size(); ++k)
    if (fold_[static_cast<unsigned char>(at[k])] != static_cast<unsigned char>(needle_[k]))
      return false;
  return true;
}

template <bool Fold>
std::size_t literal_scan::find_portable(const char *text, std::size_t n, std::size_t from) const {
  const std::size_t last = n - needle_.size(); // the last start that fits
  const unsigned char f = static_cast<unsigned char>(needle_[i1_]);
  if (rare_single_) {
    // One byte stands for the rare position: let memchr find it.
    const char *p = text + from + i1_;
    const char *const end = text + last + i1_ + 1;
    while (p < end) {
      p = static_cast<const char *>(std::memchr(p, f, static_cast<std::size_t>(end - p)));
      if (!p)
        return npos;
      if (verify<Fold>(p - i1_))
        return static_cast<std::size_t>(p - i1_ - text);
      ++p;
    }
    return npos;
  }
  for (std::size_t s = from; s <= last; ++s)
    if (fold_[static_cast<unsigned char>(text[s + i1_])] == f && verify<Fold>(text + s))
      return s;
  return npos;
}

#if TDGREP_X86

// Both kernels look at the pair's bytes for 16 (32) starts at once; a start
// whose two bytes fit is verified in full. Starts are tried in order, so the
// first verified one is the leftmost occurrence. The last starts, fewer than
// one vector, are covered by one more vector ending at the last start,
// with the starts already tried masked off.
template <bool Fold>
std::size_t literal_scan::find_sse2(const char *text, std::size_t n, std::size_t from) const {
  const std::size_t last = n - needle_.size();
  if (last - from < 16)
    return find_portable<Fold>(text, n, from);
  const __m128i p1 = _mm_set1_epi8(static_cast<char>(b1_[0]));
  const __m128i q1 = _mm_set1_epi8(static_cast<char>(b1_[1]));
  const __m128i p2 = _mm_set1_epi8(static_cast<char>(b2_[0]));
  const __m128i q2 = _mm_set1_epi8(static_cast<char>(b2_[1]));
  const auto fits = [&](std::size_t s) {
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + s + i1_));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + s + i2_));
    __m128i e1 = _mm_cmpeq_epi8(v1, p1);
    __m128i e2 = _mm_cmpeq_epi8(v2, p2);
    if constexpr (Fold) {
      e1 = _mm_or_si128(e1, _mm_cmpeq_epi8(v1, q1));
      e2 = _mm_or_si128(e2, _mm_cmpeq_epi8(v2, q2));
    }
    return _mm_and_si128(e1, e2);
  };
  const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
  std::size_t s = from;
  // Four vectors a round, tested together: candidates are rare.
  for (; s + 63 <= last; s += 64) {
    const __m128i a = fits(s), b = fits(s + 16), c = fits(s + 32), d = fits(s + 48);
    if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))))
      continue;
    const uint64_t mask = uint64_t{bits(a)} | uint64_t{bits(b)} << 16 | uint64_t{bits(c)} << 32 |
                          uint64_t{bits(d)} << 48;
    for (uint64_t m = mask; m; m &= m - 1) {
      const std::size_t at = s + static_cast<std::size_t>(__builtin_ctzll(m));
      if (verify<Fold>(text + at))
        return at;
    }
  }
  for (; s + 15 <= last; s += 16)
    for (unsigned mask = bits(fits(s)); mask; mask &= mask - 1) {
      const std::size_t at = s + lowest_bit(mask);
      if (verify<Fold>(text + at))
        return at;
    }
  if (s <= last) {
    const std::size_t base = last - 15;
    for (unsigned mask = bits(fits(base)) & (0xFFFFu << (s - base)) & 0xFFFFu; mask; mask &= mask - 1) {
      const std::size_t at = base + lowest_bit(mask);
      if (verify<Fold>(text + at))
        return at;
    }
  }
  return npos;
}

// With Nul, a start that holds a NUL is an answer as well, tried in the
// same order, so the first of either comes back; the last starts' bytes
// past them (fewer than the literal) are the caller's to look at.
template <bool Fold, bool Nul>
__attribute__((target("avx2"))) std::size_t literal_scan::find_avx2(const char *text, std::size_t n,
                                                                    std::size_t from) const {
  const std::size_t last = n - needle_.size();
  if constexpr (!Nul) {
    if (last - from < 32)
      return find_sse2<Fold>(text, n, from);
  }
  const __m256i p1 = _mm256_set1_epi8(static_cast<char>(b1_[0]));
  const __m256i q1 = _mm256_set1_epi8(static_cast<char>(b1_[1]));
  const __m256i p2 = _mm256_set1_epi8(static_cast<char>(b2_[0]));
  const __m256i q2 = _mm256_set1_epi8(static_cast<char>(b2_[1]));
  const __m256i zero = _mm256_setzero_si256();
  const auto fits = [&](std::size_t s) __attribute__((target("avx2"))) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + s + i1_));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + s + i2_));
    __m256i e1 = _mm256_cmpeq_epi8(v1, p1);
    __m256i e2 = _mm256_cmpeq_epi8(v2, p2);
    if constexpr (Fold) {
      e1 = _mm256_or_si256(e1, _mm256_cmpeq_epi8(v1, q1));
      e2 = _mm256_or_si256(e2, _mm256_cmpeq_epi8(v2, q2));
    }
    return _mm256_and_si256(e1, e2);
  };
  const auto nuls = [&](std::size_t s) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + s)), zero);
  };
  const auto bits = [](__m256i v) __attribute__((target("avx2"))) {
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
  };
  // The first answer among the starts `s + k` set in `cand` or `nul`.
  const auto first = [&](std::size_t s, uint64_t cand, uint64_t nul) {
    for (uint64_t m = cand | nul; m; m &= m - 1) {
      const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(m));
      if ((nul >> k) & 1 || verify<Fold>(text + s + k))
        return s + k;
    }
    return npos;
  };
  if constexpr (Nul) {
    if (last - from < 32) {
      // Too few starts for a vector: the scalar search, and the NUL before it.
      const std::size_t at = find_sse2<Fold>(text, n, from);
      const std::size_t nul = nul_in(text, from, at == npos ? last + 1 : at);
      return nul != npos ? nul : at;
    }
  }
  std::size_t s = from;
  // Two vectors a round, tested together: candidates are rare.
  for (; s + 63 <= last; s += 64) {
    const __m256i a = fits(s), b = fits(s + 32);
    __m256i any = _mm256_or_si256(a, b);
    __m256i za = zero, zb = zero;
    if constexpr (Nul) {
      za = nuls(s);
      zb = nuls(s + 32);
      any = _mm256_or_si256(any, _mm256_or_si256(za, zb));
    }
    if (_mm256_testz_si256(any, any))
      continue;
    const uint64_t cand = bits(a) | uint64_t{bits(b)} << 32;
    const uint64_t nul = Nul ? bits(za) | uint64_t{bits(zb)} << 32 : 0;
    if (const std::size_t at = first(s, cand, nul); at != npos)
      return at;
  }
  for (; s + 31 <= last; s += 32)
    if (const std::size_t at = first(s, bits(fits(s)), Nul ? bits(nuls(s)) : 0); at != npos)
      return at;
  if (s <= last) {
    const std::size_t base = last - 31;
    const unsigned tried = 0xFFFFFFFFu << (s - base);
    if (const std::size_t at = first(base, bits(fits(base)) & tried, Nul ? bits(nuls(base)) & tried : 0);
        at != npos)
      return at;
  }
  return npos;
}

#else

template <bool Fold>
std::size_t literal_scan::find_sse2(const char *text, std::size_t n, std::size_t from) const {
  return find_portable<Fold>(text, n, from);
}

template <bool Fold, bool Nul>
std::size_t literal_scan::find_avx2(const char *text, std::size_t n, std::size_t from) const {
  return find_portable<Fold>(text, n, from);
}

#endif

// When one byte value stands for the rarest position, glibc's memchr finds
// it faster than the pair kernels look at two; that holds while its hits are
// far apart. Once they come close (the byte is common in this text), the
// pair kernels take over for the rest of the search.
std::size_t literal_scan::find_rare_byte(const char *text, std::size_t n, std::size_t &from) const {
  const std::size_t last = n - needle_.size();
  const auto b = static_cast<unsigned char>(needle_[i1_]);
  const std::size_t start = from;
  for (std::size_t misses = 0;;) {
    const void *hit = std::memchr(text + from + i1_, b, last - from + 1);
    if (!hit)
      return npos;
    const auto at = static_cast<std::size_t>(static_cast<const char *>(hit) - text) - i1_;
    if (case_sensitive_ ? verify<false>(text + at) : verify<true>(text + at))
      return at;
    from = at + 1;
    if (from > last)
      return npos;
    if (++misses >= 4 && from - start < misses * 256)
      return npos - 1; // go on with the pair kernels from `from`
  }
}

std::size_t literal_scan::find(const char *text, std::size_t n, std::size_t from) const {
  const std::size_t m = needle_.size();
  if (m == 0 || from > n || n - from < m)
    return npos;
  if (level_ != simd_level::portable && rare_single_) {
    const std::size_t at = find_rare_byte(text, n, from);
    if (at != npos - 1)
      return at;
  }
  if (case_sensitive_) {
    switch (level_) {
    case simd_level::avx2: return find_avx2<false>(text, n, from);
    case simd_level::sse2: return find_sse2<false>(text, n, from);
    default: return find_portable<false>(text, n, from);
    }
  }
  switch (level_) {
  case simd_level::avx2: return find_avx2<true>(text, n, from);
  case simd_level::sse2: return find_sse2<true>(text, n, from);
  default: return find_portable<true>(text, n, from);
  }
}

bool literal_scan::word_bound(const char *text, std::size_t n, std::size_t at) const {
  if (at > 0 && word_[static_cast<unsigned char>(text[at - 1])])
    return false;
  const std::size_t after = at + needle_.size();
  return after >= n || !word_[static_cast<unsigned char>(text[after])];
}

std::size_t literal_scan::find_or_nul(const char *text, std::size_t n, std::size_t from) const {
  const std::size_t m = needle_.size();
  if (from > n)
    return npos;
  if (m == 0 || n - from < m)
    return nul_in(text, from, n);
  std::size_t at;
  if (TDGREP_X86 && level_ == simd_level::avx2) {
    at = case_sensitive_ ? find_avx2<false, true>(text, n, from) : find_avx2<true, true>(text, n, from);
    // The kernel looked at every start; the bytes after the last one remain.
    return at != npos ? at : nul_in(text, n - m + 1, n);
  }
  at = find(text, n, from);
  const std::size_t nul = nul_in(text, from, at == npos ? n : at);
  return nul != npos ? nul : at;
}

std::size_t literal_scan::find_accepted_or_nul(const char *text, std::size_t n, std::size_t from) const {
  if (never_)
    return nul_in(text, from, n);
  for (std::size_t at = find_or_nul(text, n, from); at != npos; at = find_or_nul(text, n, at + 1))
    if (text[at] == '\0' || !whole_word_ || word_bound(text, n, at))
      return at;
  return npos;
}

std::size_t literal_scan::find_accepted(const char *text, std::size_t n, std::size_t from) const {
  if (never_)
    return npos;
  for (std::size_t at = find(text, n, from); at != npos; at = find(text, n, at + 1))
    if (!whole_word_ || word_bound(text, n, at))
      return at;
  return npos;
}
