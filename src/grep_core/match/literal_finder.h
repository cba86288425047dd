// Plain byte-string search in one line, with optional ASCII-locale case
// folding and a whole-word test.
#pragma once

#include <cstdint>

// True when an acceptable occurrence of `pattern` is in `line`; only then are
// the non-NULL outputs written (1-based byte column, byte length). An empty
// pattern never matches.
bool fixed_find_first(const char *pattern, const char *line, bool case_sensitive, bool whole_word,
                      int32_t *out_col, int32_t *out_len);

// First position of `needle` in `text` ignoring case, or NULL; an empty
// needle yields `text`.
const char *strcasestr_p(const char *text, const char *needle);

// True when neither byte around the occurrence is a word byte.
bool is_word_bound(const char *line_start, const char *occurrence, int32_t length);
