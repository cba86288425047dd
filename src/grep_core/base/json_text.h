// UTF-8 checks and repair for texts that may hold any bytes (file contents
// and names), and JSON string content composed by hand (the error document
// of a failed search and the batch report).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "grep_core/base/strbuf.h"

// Length of the valid UTF-8 sequence at the start of `s` (1-4), or 0 when the
// first byte does not begin one. Strict: no overlongs, no surrogates, nothing
// above U+10FFFF, as the JSON writer demands.
std::size_t utf8_sequence_length(std::string_view s);

// Strictly valid UTF-8 by the rules above.
bool is_valid_utf8(std::string_view s);
// The length of the longest strictly valid UTF-8 start of `s`.
std::size_t utf8_valid_prefix(std::string_view s);

// Bytes that are not UTF-8 are replaced as the Unicode standard recommends
// and the WHATWG decoders do ("U+FFFD substitution of maximal subparts"):
// each maximal subpart -- the longest run at a position that begins some
// well-formed sequence but does not complete it, or else the one byte that
// begins none -- becomes one U+FFFD. So C3 28 gives U+FFFD "(", E1 80 41
// gives U+FFFD "A", ED A0 80 (a surrogate) gives three U+FFFD.
inline constexpr std::string_view UTF8_REPLACEMENT = "\xEF\xBF\xBD";

// Length of the maximal subpart at the start of `s` (1-3), or 0 when `s` is
// empty or starts with a valid sequence.
std::size_t utf8_invalid_length(std::string_view s);

// `s` with each maximal subpart replaced by U+FFFD; valid text unchanged.
std::string utf8_replace_invalid(std::string_view s);

// Appends `text` escaped as the content of a JSON string: quotation mark,
// backslash and control characters escaped, every maximal subpart that is not
// UTF-8 written as U+FFFD (see above), so the result is always valid UTF-8.
// Stops before a character whose escaped form would take the builder past
// `limit` bytes of length, so a cut never splits a character or an escape.
// Returns false only when memory ran out.
bool json_escape_append(td_strbuf *sb, std::string_view text, std::size_t limit = SIZE_MAX);
