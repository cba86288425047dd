// JSON string content composed by hand (the error document of a failed
// search and the batch report), for texts that may hold any bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "grep_core/base/strbuf.h"

// Length of the valid UTF-8 sequence at the start of `s` (1-4), or 0 when the
// first byte does not begin one. Strict: no overlongs, no surrogates, nothing
// above U+10FFFF, as the JSON writer demands.
std::size_t utf8_sequence_length(std::string_view s);

// Strictly valid UTF-8 by the rules above.
bool is_valid_utf8(std::string_view s);

// Appends `text` escaped as the content of a JSON string: quotation mark,
// backslash and control characters escaped, every byte that is not part of a
// valid UTF-8 sequence written as U+FFFD, so the result is always valid UTF-8.
// Stops before a character whose escaped form would take the builder past
// `limit` bytes of length, so a cut never splits a character or an escape.
// Returns false only when memory ran out.
bool json_escape_append(td_strbuf *sb, std::string_view text, std::size_t limit = SIZE_MAX);
