// A strict reader of one JSON string, for tests that must check a text the
// library composed by hand without any JSON library of the build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decodes the JSON string at the start of `text` (which begins with its
// opening quotation mark). On success returns true, stores the decoded
// bytes in *out and the length of the whole string literal in *used. False
// for anything strict JSON refuses: a control character, an unknown
// escape, a lone surrogate escape, bytes that are not UTF-8, no closing mark.
inline bool read_json_string(std::string_view text, std::string *out, std::size_t *used) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto hex4 = [&](std::size_t i, uint32_t *v) {
    if (i + 4 > text.size())
      return false;
    *v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0)
        return false;
      *v = *v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  };
  const auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  out->clear();
  if (text.empty() || text[0] != '"')
    return false;
  for (std::size_t i = 1; i < text.size();) {
    const unsigned char c = byte(i);
    if (c == '"') {
      *used = i + 1;
      return true;
    }
    if (c < 0x20)
      return false;
    if (c == '\\') {
      if (i + 1 >= text.size())
        return false;
      const char e = text[i + 1];
      static constexpr std::string_view kSimple = "\"\\/bfnrt", kValue = "\"\\/\b\f\n\r\t";
      if (const auto at = kSimple.find(e); at != std::string_view::npos) {
        *out += kValue[at];
        i += 2;
        continue;
      }
      uint32_t unit = 0;
      if (e != 'u' || !hex4(i + 2, &unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
        return false;
      i += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low = 0;
        if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !hex4(i + 2, &low) ||
            low < 0xDC00 || low > 0xDFFF)
          return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      put(unit);
      continue;
    }
    // A raw byte: one whole, strict UTF-8 sequence.
    std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size())
      return false;
    const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (n > 1 && (byte(i + 1) < lo || byte(i + 1) > hi))
      return false;
    for (std::size_t k = 2; k < n; ++k)
      if ((byte(i + k) & 0xC0) != 0x80)
        return false;
    out->append(text.substr(i, n));
    i += n;
  }
  return false;
}
