/*
 * Reports no match for any literal search: arguments are ignored and the outputs stay unwritten.
 */
#include "grep_core/literal_finder.h"

// Placeholder until the matchers land.
bool fixed_find_first(const char *, const char *, bool, bool, int32_t *, int32_t *) { return false; }
const char *strcasestr_p(const char *, const char *) { return nullptr; }
bool is_word_bound(const char *, const char *, int32_t) { return false; }
