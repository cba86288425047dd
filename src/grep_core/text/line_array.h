// Array of owned line texts, and the splitter and joiner between a text and
// its lines. The splitter breaks at CR LF, lone CR and lone LF; the joiner
// writes one line ending after every line, the last one too.
#pragma once

#include "grep_core/base/ownership.h"

#include <cstdint>

struct line_array {
  char **lines = nullptr;  // `capacity` slots; those below line_count are owned
  int32_t line_count = 0;
  int32_t capacity = 0;
};

inline constexpr int32_t LA_INITIAL_CAPACITY = 256;

// 256 empty slots. False when the block cannot be allocated; the array may
// then only be released.
bool la_init(line_array *la);
// Releases every line in use and the block. Safe on a released array.
void la_free(line_array *la);
// Doubles the slots; false (array unchanged) when that fails.
bool la_grow(line_array *la);
// Appends a copy of `text` (NULL appends an empty line).
bool la_append(line_array *la, const char *text);
// Initialises `la` and fills it with the lines of `text` (NULL: no lines).
// On false the array may hold some lines and must still be released.
bool split_into_lines(const char *text, line_array *la);
// New heap text: every line followed by le_str(ending). NULL without memory.
char *join_lines(const line_array *la, int32_t ending);

// Releases the array when it goes out of scope.
using line_array_guard = td_scope_release<line_array, la_free>;
