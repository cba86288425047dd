// The fields of one match as grep_search_each hands them over: built from a
// match event on the caller's thread, or packed by a worker into the bytes
// of its record and unpacked on the caller's thread in walk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grep_core/base/json.h"
#include "grep_core/match/line_program.h"
#include "grep_core/text/line_array.h"
#include "search_core/file_scan.h"
#include "tandrel_grep.h"

// What one grep_match points into, reused from match to match.
struct match_fields {
  grep_match match{};
  std::vector<grep_line> context;
  std::vector<grep_submatch> submatches;
  std::vector<match_span> spans;
};

// Fills `out` from a match event (see match_handler) and what the scan
// told of it; its pointers go into the event's texts. With "submatches" the
// line's matches are listed. Throws std::bad_alloc when memory is short.
void fill_match_fields(match_fields *out, search_matcher *matcher, const match_hint &hint, const char *file_path,
                       int32_t line_number, int32_t column, const char *line_text,
                       const line_array *lines, int32_t line_index, int32_t context_lines);

// Appends the fields of a match event to `bytes` in a packed form that
// unpack_match_fields reads back. `scratch` holds the submatches between
// calls. Throws std::bad_alloc when memory is short; `bytes` may then hold
// part of the record, which the caller cuts off.
void pack_match_fields(td_json_buffer *bytes, search_matcher *matcher, std::vector<match_span> *scratch,
                       const match_hint &hint, int32_t line_number, int32_t column, const char *line_text,
                       const line_array *lines, int32_t line_index, int32_t context_lines);

// Fills `out` from a record of pack_match_fields; its pointers go into
// `record` and `file_path`. True when the scan said no text held a NUL (see
// match_hint::plain). Throws std::bad_alloc when memory is short.
bool unpack_match_fields(match_fields *out, const char *file_path, const char *record);
