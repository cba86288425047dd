// Counting the line breaks of a span of text without splitting it.
#pragma once

#include <cstddef>

#include "grep_core/base/cpu_level.h"

// The line breaks in text[0, length), a span that begins and ends at line
// starts (or the text's ends): CR LF counts once, a lone CR or LF once each,
// as the line splitter cuts them.
std::size_t count_line_breaks(const char *text, std::size_t length, simd_level level = simd_level_best());
