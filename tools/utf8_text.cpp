/*
 * Checks text for valid UTF-8 and makes a printable copy of text that isn't. Both public functions
 * walk the bytes with one shared helper, whose signed result gives validity and step length
 * together. The step is at least one byte, so both loops end.
 */
#include "utf8_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed sequence at s[i], or of the longest prefix
// of one (at least 1) as a negative number.
long sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80)
    return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    lo = b == 0xE0 ? 0xA0 : 0x80;
    hi = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    lo = b == 0xF0 ? 0x90 : 0x80;
    hi = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return -1;
  }
  std::size_t got = 1;
  while (got <= need && i + got < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + got]);
    if (got == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
      break;
    ++got;
  }
  // A cut-off E2 82 gives -2, while E0 80 gives -1 because 80 is below A0.
  return got == need + 1 ? static_cast<long>(got) : -static_cast<long>(got);
}

} // namespace

bool utf8_is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most lines are all ASCII.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A set high bit in any byte means non-ASCII.
      if (w & 0x8080808080808080ULL)
        break;
      i += 8;
    }
    if (i >= s.size())
      break;
    const long n = sequence_at(s, i);
    if (n < 0)
      return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_with_replacements(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const long n = sequence_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // U+FFFD in UTF-8, added once per bad prefix, not per byte.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}
