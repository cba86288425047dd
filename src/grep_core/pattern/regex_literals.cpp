#include "grep_core/pattern/regex_literals.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RE_LITERALS_AVX2 1
#endif

#include "grep_core/base/cpu_level.h"
#include "grep_core/match/byte_class.h"
#include "grep_core/pattern/regex_parse.h"
#include "grep_core/pattern/regex_split_table.h"

namespace {

using literal_set = std::optional<std::vector<std::string>>; // nullopt: nothing required

constexpr std::size_t PATTERN_MAX = 4096; // longer patterns: no literals

#if defined(RE_LITERALS_AVX2)
// The pair tests of every literal, as bytes to broadcast: where each byte
// stands, the case bit to set before comparing, and the byte wanted.
struct pair_lanes {
  size_t count = 0;
  size_t at[2 * regex_literals::MAX_LITERALS];
  char set_bit[2 * regex_literals::MAX_LITERALS];
  char wanted[2 * regex_literals::MAX_LITERALS];
};

bool cpu_has_avx2() { return simd_level_best() == simd_level::avx2; }

// From block start *p on (32 starts a block, while *p <= last): true at the
// first block where some pair fits, with each literal's mask of starts;
// false with *p past the last block.
__attribute__((target("avx2"))) bool next_pair_block_avx2(const pair_lanes &l, const char *base, size_t *p,
                                                           size_t last, uint32_t *masks) {
  __m256i set_bit[2 * regex_literals::MAX_LITERALS], wanted[2 * regex_literals::MAX_LITERALS];
  for (size_t i = 0; i < 2 * l.count; ++i) {
    set_bit[i] = _mm256_set1_epi8(l.set_bit[i]);
    wanted[i] = _mm256_set1_epi8(l.wanted[i]);
  }
  size_t at = *p;
  for (; at <= last; at += 32) {
    uint32_t any = 0;
    for (size_t k = 0; k < l.count; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + at + l.at[2 * k]));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + at + l.at[2 * k + 1]));
      const __m256i ha = _mm256_cmpeq_epi8(_mm256_or_si256(a, set_bit[2 * k]), wanted[2 * k]);
      const __m256i hb = _mm256_cmpeq_epi8(_mm256_or_si256(b, set_bit[2 * k + 1]), wanted[2 * k + 1]);
      any |= masks[k] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ha, hb)));
    }
    if (any) {
      *p = at;
      return true;
    }
  }
  *p = at;
  return false;
}

// From block start *p on (32 starts a block, while *p <= last): true at the
// first block where the nibbles of some literal's first bytes fit, with the
// starts in *starts and the literals (one bit each) per start in lits[32];
// false with *p past the last block.
__attribute__((target("avx2"))) bool next_nibble_block_avx2(const uint8_t (*lo)[16], const uint8_t (*hi)[16],
                                                             size_t width, const char *base, size_t *p,
                                                             size_t last, uint32_t *starts, uint8_t *lits) {
  __m256i lo_t[3], hi_t[3];
  for (size_t j = 0; j < width; ++j) {
    lo_t[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo[j])));
    hi_t[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hi[j])));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  size_t at = *p;
  for (; at <= last; at += 32) {
    __m256i fit = _mm256_set1_epi8(-1);
    for (size_t j = 0; j < width; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + at + j));
      const __m256i l = _mm256_shuffle_epi8(lo_t[j], _mm256_and_si256(v, nibble));
      const __m256i h = _mm256_shuffle_epi8(hi_t[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      fit = _mm256_and_si256(fit, _mm256_and_si256(l, h));
    }
    const uint32_t none = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(fit, _mm256_setzero_si256())));
    if (none != UINT32_MAX) {
      *starts = ~none;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(lits), fit);
      *p = at;
      return true;
    }
  }
  *p = at;
  return false;
}
#endif
constexpr int DEPTH_MAX = 64;             // nested alternatives looked into

size_t shortest(const std::vector<std::string> &set) {
  size_t n = SIZE_MAX;
  for (const std::string &s : set)
    n = std::min(n, s.size());
  return n;
}

class deriver {
public:
  deriver(std::string_view pat, bool icase) : pat_(pat), icase_(icase), split_(build_split_table(pat)) {}

  literal_set of_span(size_t q, size_t e, int depth) {
    if (depth > DEPTH_MAX)
      return std::nullopt;
    std::string run, best;
    auto flush = [&] {
      if (run.size() > best.size())
        best = run;
      run.clear();
    };
    for (size_t p = q; p < e;) {
      if (e - p == 1 && pat_[p] == '$')
        break;
      if (pat_[p] != '\\' && !split_.empty() && split_[p] < e) {
        // The rest of this span is either alternative: every match holds a
        // literal of one of them, or the run found before.
        flush();
        const size_t k = split_[p];
        literal_set alt = either(of_span(p, k, depth + 1), of_span(k + 1, e, depth + 1));
        if (alt && (best.empty() || shortest(*alt) > best.size()))
          return alt;
        break;
      }
      const size_t after = p + re_atom_len(pat_, p, e);
      const char quantifier = after < e ? pat_[after] : '\0';
      const int byte = literal_byte(p, e);
      if (quantifier == '*' || quantifier == '?') {
        flush();
        p = after + 1;
        continue;
      }
      if (byte < 0) {
        flush();
      } else {
        run.push_back(static_cast<char>(byte));
        if (quantifier == '+') {
          // More of the same may follow: a run goes on only from its last.
          flush();
          run.push_back(static_cast<char>(byte));
        }
      }
      p = quantifier == '+' ? after + 1 : after;
    }
    flush();
    if (best.empty())
      return std::nullopt;
    return std::vector<std::string>{best};
  }

private:
  static literal_set either(literal_set a, literal_set b) {
    if (!a || !b)
      return std::nullopt;
    a->insert(a->end(), b->begin(), b->end());
    if (a->size() > regex_literals::MAX_LITERALS)
      return std::nullopt;
    return a;
  }

  // The byte an atom stands for (folded when case is ignored), or -1 when
  // it accepts more than one byte (beyond fold partners) or none.
  int literal_byte(size_t q, size_t e) const {
    std::bitset<256> set;
    for (int c = 1; c < 256; ++c)
      if (re_atom_match(pat_, q, e, static_cast<unsigned char>(c), icase_))
        set.set(static_cast<size_t>(c));
    if (set.none())
      return -1;
    int first = 1;
    while (!set[static_cast<size_t>(first)])
      ++first;
    if (!icase_)
      return set.count() == 1 ? first : -1;
    const int folded = fold_byte(static_cast<unsigned char>(first));
    for (int c = 1; c < 256; ++c)
      if (set[static_cast<size_t>(c)] && fold_byte(static_cast<unsigned char>(c)) != folded)
        return -1;
    return folded;
  }

  std::string_view pat_;
  bool icase_;
  std::vector<uint32_t> split_;
};

// Literals that hold another literal of the set are implied by it.
void drop_implied(std::vector<std::string> &set) {
  std::sort(set.begin(), set.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  set.erase(std::unique(set.begin(), set.end()), set.end());
  std::vector<std::string> kept;
  for (const std::string &s : set)
    if (std::none_of(kept.begin(), kept.end(), [&](const std::string &k) { return s.find(k) != std::string::npos; }))
      kept.push_back(s);
  set.swap(kept);
}

} // namespace

regex_literals::regex_literals(std::string_view pattern, bool case_sensitive) : folded_(!case_sensitive) {
  const size_t nul = pattern.find('\0');
  if (nul != std::string_view::npos)
    pattern = pattern.substr(0, nul);
  for (int b = 0; b < 256; ++b)
    fold_[static_cast<size_t>(b)] = static_cast<unsigned char>(folded_ ? fold_byte(static_cast<unsigned char>(b)) : b);
  if (pattern.size() > PATTERN_MAX)
    return;
  const size_t first = !pattern.empty() && pattern[0] == '^' ? 1 : 0;
  literal_set found = deriver(pattern, folded_).of_span(first, pattern.size(), 0);
  if (!found)
    return;
  drop_implied(*found);
  literals_ = std::move(*found);

  // Each literal is looked for by its rarest byte (with its fold partners).
  std::size_t score[256] = {};
  for (unsigned b = 0; b < 256; ++b)
    score[fold_[b]] += text_byte_commonness(static_cast<unsigned char>(b)) + 1;
  for (size_t k = 0; k < literals_.size(); ++k) {
    const std::string &lit = literals_[k];
    size_t at = 0;
    for (size_t i = 1; i < lit.size(); ++i)
      if (score[fold_[static_cast<unsigned char>(lit[i])]] < score[fold_[static_cast<unsigned char>(lit[at])]])
        at = i;
    const unsigned char key = fold_[static_cast<unsigned char>(lit[at])];
    for (unsigned b = 1; b < 256; ++b)
      if (fold_[b] == key)
        anchors_.push_back({static_cast<unsigned char>(b), static_cast<uint8_t>(k), at});
  }
  // One memchr stream finds the first fit in one pass; several would each
  // run on past it, and again on every call: they are tested together.
  if (anchors_.size() < 2)
    return;
  // The byte test of a pair: exact, or the ASCII case bit ignored.
  auto test_of = [&](unsigned char c, unsigned char &byte, bool &fold) {
    int partners = 0;
    for (unsigned b = 0; b < 256; ++b)
      partners += fold_[b] == fold_[c];
    if (partners == 1) {
      byte = c;
      fold = false;
      return true;
    }
    const unsigned char lower = fold_[c];
    if (partners == 2 && lower >= 'a' && lower <= 'z' && fold_[lower ^ 0x20] == lower) {
      byte = lower;
      fold = true;
      return true;
    }
    return false;
  };
  std::vector<pair> pairs;
  for (const std::string &lit : literals_) {
    auto rank = [&](size_t i) { return score[fold_[static_cast<unsigned char>(lit[i])]]; };
    size_t first = 0;
    for (size_t i = 1; i < lit.size(); ++i)
      if (rank(i) < rank(first))
        first = i;
    size_t second = first;
    for (size_t i = 0; i < lit.size(); ++i)
      if (i != first && (second == first || rank(i) < rank(second)))
        second = i;
    pair pr{};
    const size_t at[2] = {first, second};
    for (int j = 0; j < 2; ++j) {
      if (!test_of(static_cast<unsigned char>(lit[at[j]]), pr.byte[j], pr.fold[j]))
        return; // a locale with wider folding: look by anchors
      pr.offset[j] = static_cast<uint32_t>(at[j]);
      pair_reach_ = std::max(pair_reach_, at[j]);
    }
    pairs.push_back(pr);
  }
  pairs_ = std::move(pairs);
#if defined(RE_LITERALS_AVX2)
  if (literals_.size() >= 2 && literals_.size() <= 8 && cpu_has_avx2()) {
    size_t width = 3;
    for (const std::string &lit : literals_)
      width = std::min(width, lit.size());
    for (size_t k = 0; k < literals_.size(); ++k)
      for (size_t j = 0; j < width; ++j) {
        const auto c = static_cast<unsigned char>(literals_[k][j]);
        for (unsigned b = 0; b < 256; ++b)
          if (folded_ ? fold_[b] == c : b == c) {
            nibbles_.lo[j][b & 15] |= static_cast<uint8_t>(1u << k);
            nibbles_.hi[j][b >> 4] |= static_cast<uint8_t>(1u << k);
          }
      }
    nibbles_.width = width;
  }
#endif
}

// The first start >= from where some literal stands, looked for by pairs.
std::size_t regex_literals::next_by_pairs(std::string_view text, std::size_t from) const {
  const size_t n = text.size();
  const char *base = text.data();
  auto verify = [&](size_t p, size_t k) {
    const std::string &lit = literals_[k];
    return lit.size() <= n - p && matches_at(lit, base + p);
  };
  auto test = [](unsigned char x, unsigned char byte, bool fold) { return (fold ? (x | 0x20) : x) == byte; };
  size_t p = from;
#if defined(RE_LITERALS_AVX2)
  const size_t w = nibbles_.width;
  if (w > 0 && n >= w + 31 && p <= n - w - 31) {
    uint32_t starts = 0;
    alignas(32) uint8_t lits[32];
    while (next_nibble_block_avx2(nibbles_.lo, nibbles_.hi, w, base, &p, n - w - 31, &starts, lits)) {
      while (starts) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(starts));
        starts &= starts - 1;
        for (unsigned k = 0, b = lits[bit]; b; ++k, b >>= 1)
          if ((b & 1) && verify(p + bit, k))
            return p + bit;
      }
      p += 32;
    }
  }
  if (cpu_has_avx2() && n >= pair_reach_ + 32 && p <= n - pair_reach_ - 32) {
    pair_lanes lanes;
    lanes.count = pairs_.size();
    for (size_t k = 0; k < lanes.count; ++k)
      for (int j = 0; j < 2; ++j) {
        lanes.at[2 * k + j] = pairs_[k].offset[j];
        lanes.set_bit[2 * k + j] = pairs_[k].fold[j] ? 0x20 : 0;
        lanes.wanted[2 * k + j] = static_cast<char>(pairs_[k].byte[j]);
      }
    const size_t last = n - pair_reach_ - 32;
    uint32_t masks[MAX_LITERALS];
    while (next_pair_block_avx2(lanes, base, &p, last, masks)) {
      uint32_t any = 0;
      for (size_t k = 0; k < lanes.count; ++k)
        any |= masks[k];
      while (any) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(any));
        any &= any - 1;
        for (size_t k = 0; k < lanes.count; ++k)
          if ((masks[k] >> bit) & 1 && verify(p + bit, k))
            return p + bit;
      }
      p += 32;
    }
  }
#endif
#if defined(__SSE2__)
  // Per literal and byte: where it stands, the case bit to set, the byte.
  const size_t count = pairs_.size();
  __m128i set_bits[2 * MAX_LITERALS], wanted[2 * MAX_LITERALS];
  size_t at[2 * MAX_LITERALS];
  for (size_t k = 0; k < count; ++k)
    for (int j = 0; j < 2; ++j) {
      set_bits[2 * k + j] = _mm_set1_epi8(pairs_[k].fold[j] ? 0x20 : 0);
      wanted[2 * k + j] = _mm_set1_epi8(static_cast<char>(pairs_[k].byte[j]));
      at[2 * k + j] = pairs_[k].offset[j];
    }
  auto hits = [&](size_t k, const char *s) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at[2 * k]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at[2 * k + 1]));
    const __m128i ha = _mm_cmpeq_epi8(_mm_or_si128(a, set_bits[2 * k]), wanted[2 * k]);
    const __m128i hb = _mm_cmpeq_epi8(_mm_or_si128(b, set_bits[2 * k + 1]), wanted[2 * k + 1]);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ha, hb)));
  };
  for (; n >= pair_reach_ + 16 && p <= n - pair_reach_ - 16; p += 16) {
    unsigned any = 0, masks[MAX_LITERALS];
    for (size_t k = 0; k < count; ++k)
      any |= masks[k] = hits(k, base + p);
    // Which literal, at which start, in order.
    while (any) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(any));
      any &= any - 1;
      for (size_t k = 0; k < count; ++k)
        if ((masks[k] >> bit) & 1 && verify(p + bit, k))
          return p + bit;
    }
  }
#endif
  for (; p < n; ++p)
    for (size_t k = 0; k < pairs_.size(); ++k) {
      const pair &pr = pairs_[k];
      if (literals_[k].size() <= n - p &&
          test(static_cast<unsigned char>(base[p + pr.offset[0]]), pr.byte[0], pr.fold[0]) &&
          test(static_cast<unsigned char>(base[p + pr.offset[1]]), pr.byte[1], pr.fold[1]) && verify(p, k))
        return p;
    }
  return SIZE_MAX;
}

bool regex_literals::matches_at(const std::string &lit, const char *p) const {
  if (!folded_)
    return std::memcmp(lit.data(), p, lit.size()) == 0;
  for (size_t i = 0; i < lit.size(); ++i)
    if (fold_[static_cast<unsigned char>(p[i])] != static_cast<unsigned char>(lit[i]))
      return false;
  return true;
}

// The first start before `limit` where anchor `a` finds its literal in
// `text`, or SIZE_MAX.
std::size_t regex_literals::first_fit(const anchor &a, std::string_view text, std::size_t limit) const {
  const std::string &lit = literals_[a.literal];
  const size_t n = text.size();
  if (lit.size() > n)
    return SIZE_MAX;
  const char *const base = text.data();
  const size_t last = std::min(n - lit.size(), limit == 0 ? 0 : limit - 1); // the last start to try
  if (limit == 0)
    return SIZE_MAX;
  for (size_t s = 0; s <= last;) {
    const void *hit = std::memchr(base + s + a.offset, a.byte, last - s + 1);
    if (!hit)
      break;
    const size_t at = static_cast<size_t>(static_cast<const char *>(hit) - base) - a.offset;
    if (matches_at(lit, base + at))
      return at;
    s = at + 1;
  }
  return SIZE_MAX;
}

bool regex_literals::occurs_in(std::string_view text) const {
  if (literals_.empty())
    return true;
  if (!pairs_.empty() && text.size() >= 256)
    return next_by_pairs(text, 0) != SIZE_MAX;
  // A short text: each anchor byte by memchr, any fit will do.
  return std::any_of(anchors_.begin(), anchors_.end(),
                     [&](const anchor &a) { return first_fit(a, text, SIZE_MAX) != SIZE_MAX; });
}

std::size_t regex_literals::first_in(std::string_view text) const {
  if (literals_.empty())
    return 0;
  if (!pairs_.empty())
    return next_by_pairs(text, 0);
  // One stream, or (in a locale that folds wider than ASCII) the earliest
  // of several, each stopping where an earlier one found a fit.
  size_t best = SIZE_MAX;
  for (const anchor &a : anchors_)
    best = std::min(best, first_fit(a, text, best));
  return best;
}

regex_literals::cursor::cursor(const regex_literals &lits, std::string_view text)
    : lits_(lits), text_(text), next_(lits.anchors_.size(), 0), searched_(lits.anchors_.size(), SIZE_MAX) {}

// Where the anchor byte of stream k stands next for a literal that starts
// at or after `start`.
void regex_literals::cursor::advance(std::size_t k, std::size_t start) {
  const anchor &a = lits_.anchors_[k];
  const size_t len = lits_.literals_[a.literal].size();
  const size_t n = text_.size();
  if (len > n || start > n - len) {
    next_[k] = SIZE_MAX;
    return;
  }
  const size_t lo = start + a.offset;
  const size_t hi = n - len + a.offset; // the last place the anchor byte may stand
  const void *hit = std::memchr(text_.data() + lo, a.byte, hi - lo + 1);
  next_[k] = hit ? static_cast<size_t>(static_cast<const char *>(hit) - text_.data()) - a.offset : SIZE_MAX;
}

std::size_t regex_literals::cursor::next(std::size_t from) {
  if (from > text_.size())
    return SIZE_MAX;
  if (lits_.literals_.empty())
    return from;
  if (!lits_.pairs_.empty())
    return lits_.next_by_pairs(text_, from);
  for (;;) {
    size_t best = SIZE_MAX, which = 0;
    for (size_t k = 0; k < next_.size(); ++k) {
      if (searched_[k] > from || next_[k] < from) {
        advance(k, from);
        searched_[k] = from;
      }
      if (next_[k] < best) {
        best = next_[k];
        which = k;
      }
    }
    if (best == SIZE_MAX)
      return SIZE_MAX;
    const anchor &a = lits_.anchors_[which];
    if (lits_.matches_at(lits_.literals_[a.literal], text_.data() + best))
      return best;
    // A false candidate stays false: the stream looks on past it, and what
    // it knows still holds from searched_[which] on.
    advance(which, best + 1);
  }
}
