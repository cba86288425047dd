/*
 * Converts whole buffers between UTF-16 of either byte order and UTF-8, each direction in one pass
 * over a block sized up front for its worst case. The two functions share no state, but each
 * relies on how the other treats surrogates: an unpaired one travels as an ordinary three-byte
 * sequence, so it survives the way there and back.
 */
#include "grep_core/text/utf16.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

char *utf16_to_utf8_portable(const unsigned char *bytes, uint64_t count, bool big_endian,
                             uint64_t *out_len) {
  const uint64_t units = count / 2;
  // Keeps units * 4 + 1 from wrapping round to a block that is too small.
  if (units > (SIZE_MAX - 1) / 4)
    return nullptr;
  // Four bytes per unit is the worst case, so the block is never outgrown.
  auto *out = static_cast<unsigned char *>(std::malloc(units * 4 + 1));
  if (!out)
    return nullptr;
  const auto unit_at = [&](uint64_t k) -> uint32_t {
    const unsigned char a = bytes[2 * k], b = bytes[2 * k + 1];
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  uint64_t o = 0;
  for (uint64_t k = 0; k < units; ++k) {
#if defined(__x86_64__)
    // Eight units below 0x80 at once: each is its own byte.
    if (k + 8 <= units) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * k));
      if (big_endian)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      // A unit below 0x80 has none of these nine bits set, so all eight lanes must compare equal
      // to zero; otherwise the scalar path takes just one unit and the next round tries again.
      const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + o), _mm_packus_epi16(v, v));
        o += 8;
        // The loop's own ++k supplies the eighth step.
        k += 7;
        continue;
      }
    }
#endif
    const uint32_t u = unit_at(k);
    if (u <= 0x7F) {
      out[o++] = static_cast<unsigned char>(u);
    } else if (u <= 0x7FF) {
      out[o++] = static_cast<unsigned char>(0xC0 + (u >> 6));
      out[o++] = static_cast<unsigned char>(0x80 + (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit_at(k + 1) >= 0xDC00 &&
               unit_at(k + 1) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, stored as F0 9F 98 80.
      const uint32_t p = 0x10000 + ((u - 0xD800) << 10) + (unit_at(k + 1) - 0xDC00);
      ++k;
      out[o++] = static_cast<unsigned char>(0xF0 + (p >> 18));
      out[o++] = static_cast<unsigned char>(0x80 + ((p >> 12) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 + ((p >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 + (p & 0x3F));
    } else {
      // Surrogates without a partner land here too: D800 becomes ED A0 80.
      out[o++] = static_cast<unsigned char>(0xE0 + (u >> 12));
      out[o++] = static_cast<unsigned char>(0x80 + ((u >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 + (u & 0x3F));
    }
  }
  out[o] = '\0';
  if (out_len)
    *out_len = o;
  return reinterpret_cast<char *>(out);
}

unsigned char *utf8_to_utf16_portable(const char *bytes, uint64_t count, bool big_endian,
                                      uint64_t *out_len) {
  if (count > (SIZE_MAX - 4) / 4)
    return nullptr;
  // The extra 4 keeps the size above zero for empty input, where malloc(0) could return NULL and
  // look like a failure.
  auto *out = static_cast<unsigned char *>(std::malloc(count * 4 + 4));
  if (!out)
    return nullptr;
  const auto *in = reinterpret_cast<const unsigned char *>(bytes);
  uint64_t o = 0;
  const auto emit = [&](uint32_t unit) {
    const auto hi = static_cast<unsigned char>(unit >> 8), lo = static_cast<unsigned char>(unit);
    out[o++] = big_endian ? hi : lo;
    out[o++] = big_endian ? lo : hi;
  };
  uint64_t i = 0;
  while (i < count) {
    const unsigned char lead = in[i];
    uint32_t p;
    int follow;
    if (lead <= 0x7F) {
      p = lead;
      follow = 0;
    } else if (lead <= 0xDF) {
      p = lead & 0x1F;
      follow = 1;
    } else if (lead <= 0xEF) {
      p = lead & 0x0F;
      follow = 2;
    } else {
      p = lead & 0x07;
      follow = 3;
    }
    // A sequence cut off by the end of the input is built from the bytes that are there, without
    // reading past count.
    for (int k = 1; k <= follow; ++k)
      if (i + k < count)
        p = (p << 6) + (in[i + k] & 0x3F);
    i += 1 + follow;
    if (p <= 0xFFFF) {
      emit(p);
    } else {
      // 0x1F600 leaves q = 0xF600, which splits into D83D and DE00.
      const uint32_t q = p - 0x10000;
      emit(0xD800 + (q >> 10));
      emit(0xDC00 + (q & 0x3FF));
    }
  }
  if (out_len)
    *out_len = o;
  return out;
}
