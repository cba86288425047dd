// Named byte fixtures for encodings and line endings.
#pragma once

#include <string_view>

namespace fixture {
using namespace std::string_view_literals;

inline constexpr auto all_lf = "alpha\nbeta\ngamma\n"sv;
inline constexpr auto all_crlf = "alpha\r\nbeta\r\ngamma\r\n"sv;
inline constexpr auto more_crlf = "alpha\r\nbeta\r\ngamma\n"sv;   // 2 CRLF, 1 LF
inline constexpr auto tie_crlf_lf = "alpha\r\nbeta\ngamma"sv;     // 1 each
inline constexpr auto lone_cr = "alpha\rbeta\rgamma\r"sv;
inline constexpr auto no_final_break = "alpha\nbeta\ngamma"sv;
inline constexpr auto utf8_bom = "\xEF\xBB\xBF" "alpha\nbeta\n"sv;
inline constexpr auto bom_only = "\xEF\xBB\xBF"sv;
// "alpha\nbeta\n" in UTF-16 with marks.
inline constexpr auto utf16le = "\xFF\xFE" "a\0l\0p\0h\0a\0\n\0b\0e\0t\0a\0\n\0"sv;
inline constexpr auto utf16be = "\xFE\xFF" "\0a\0l\0p\0h\0a\0\n\0b\0e\0t\0a\0\n"sv;
// U+1F600 as a surrogate pair, then an unpaired high surrogate and 'A'.
inline constexpr auto utf16le_surrogates = "\xFF\xFE\x3D\xD8\x00\xDE\x00\xD8\x41\x00"sv;
inline constexpr auto latin1 = "caf\xE9 cr\xE8me\n"sv;  // not valid UTF-8
} // namespace fixture
