/*
 * Reads the front of a text as UTF-8 and builds repair, validation and JSON escaping on the
 * result. One scanner decides what a sequence is, and the two length functions turn its answer
 * into either a valid length or an invalid length. For a non-empty text exactly one of those is
 * nonzero, so the loops that step by them always move forward.
 */
#include "grep_core/base/json_text.h"

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

namespace {

// How many bytes at the start of `s` begin a well-formed sequence, and how
// long that sequence would be (0 for a byte that begins none).
struct utf8_prefix {
  std::size_t matched;
  std::size_t needed;
};

// Reads the first byte unchecked, so `s` must not be empty; both callers test that first.
utf8_prefix scan_utf8_prefix(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80)
    return {1, 1};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // E0 80..9F would be overlong and ED A0..BF a surrogate, so the second byte's range is
    // narrowed for these leads.
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0)
      lo = 0x90;
    else if (lead == 0xF4)
      hi = 0x8F;
  } else {
    // One byte matched against none needed can never be equal, so callers see a one-byte invalid
    // run.
    return {1, 0};
  }
  std::size_t k = 1;
  // Only the second byte has a special range; later ones need just the 10xxxxxx form. F0 9F 98 41
  // stops at 41 with k = 3 of 4, so its invalid length is 3.
  if (k < s.size() && b(k) >= lo && b(k) <= hi)
    for (++k; k < n && k < s.size() && (b(k) & 0xC0) == 0x80;)
      ++k;
  return {k, n};
}

} // namespace

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty())
    return 0;
  const utf8_prefix p = scan_utf8_prefix(s);
  return p.matched == p.needed ? p.needed : 0;
}

std::size_t utf8_invalid_length(std::string_view s) {
  if (s.empty())
    return 0;
  const utf8_prefix p = scan_utf8_prefix(s);
  return p.matched == p.needed ? 0 : p.matched;
}

std::string utf8_replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t bad = utf8_invalid_length(s.substr(i));
    if (bad == 0) {
      const std::size_t n = utf8_sequence_length(s.substr(i));
      out.append(s.data() + i, n);
      i += n;
    } else {
      out.append(UTF8_REPLACEMENT);
      i += bad;
    }
  }
  return out;
}

std::size_t utf8_valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text is ASCII: 32 bytes at a time while it lasts, then eight.
    while (i + 32 <= s.size()) {
      uint64_t w[4];
      // Copied with memcpy because the text may start at any alignment.
      std::memcpy(w, s.data() + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0)
        break;
      i += 32;
    }
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      // An ASCII byte has its top bit clear, so a zero mask clears all eight at once.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A sequence cut off by the end of `s` also gives 0, so the result always falls on a character
    // boundary.
    const std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0)
      return i;
    i += n;
  }
  return s.size();
}

bool is_valid_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }

bool json_escape_append(td_strbuf *sb, std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[8];
    const char *bytes = piece;
    std::size_t len = 1;
    std::size_t consumed = 1;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(c);
      len = 2;
    } else if (c < 0x20) {
      // Indexed by c - 0x08: a line feed (0x0A) gives index 2, 'n'. The unused 'v' keeps 'f' and
      // 'r' at indexes 4 and 5.
      static constexpr char kShort[] = "btnvfr"; // 0x08..0x0D; \v is not JSON
      if (c >= 0x08 && c <= 0x0D && c != 0x0B) {
        piece[0] = '\\';
        piece[1] = kShort[c - 0x08];
        len = 2;
      } else {
        std::snprintf(piece, sizeof piece, "\\u%04X", c);
        len = 6;
      }
    } else if (c < 0x80) {
      piece[0] = static_cast<char>(c);
    } else if (std::size_t n = utf8_sequence_length(text.substr(i)); n != 0) {
      bytes = text.data() + i;
      len = consumed = n;
    } else {
      bytes = UTF8_REPLACEMENT.data();
      len = UTF8_REPLACEMENT.size();
      consumed = utf8_invalid_length(text.substr(i));
    }
    // The limit counts what the builder already held, not just this call's output. Stopping here
    // still returns true.
    if (sb->length + len > limit)
      break;
    // On failure the pieces appended so far stay in the builder.
    if (!td_strbuf_append_len(sb, bytes, len))
      return false;
    i += consumed;
  }
  return true;
}
