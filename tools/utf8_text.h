// The texts the tool prints from a match's bytes are the ones the JSON
// texts carry: each maximal sequence that is not UTF-8 shown as U+FFFD.
#pragma once

#include <string>
#include <string_view>

// True when `s` is valid UTF-8 (no surrogates, no overlong forms).
bool utf8_is_valid(std::string_view s);
// `s` with each maximal subpart that is not UTF-8 replaced by U+FFFD.
std::string utf8_with_replacements(std::string_view s);
