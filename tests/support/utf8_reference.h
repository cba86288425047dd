// The Unicode standard's "U+FFFD substitution of maximal subparts", written
// from its table of well-formed sequences, for tests that must predict the
// texts the library writes for bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

inline std::string reference_replace_invalid_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    }
    // The longest prefix of a well-formed sequence that starts here.
    std::size_t got = 1;
    while (need > 0 && got <= need && i + got < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + got]);
      if (got == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
        break;
      ++got;
    }
    if (need > 0 && got == need + 1) {
      out.append(s.substr(i, got));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += got;
  }
  return out;
}
