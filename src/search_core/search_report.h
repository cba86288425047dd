// The collected search report behind grep_search_json, and the match object
// that both search exports write for each match.
#pragma once

#include <cstdint>

#include "grep_core/base/json.h"
#include "grep_core/text/line_array.h"
#include "search_core/file_scan.h"

// New heap text (caller frees) holding the whole report, or NULL with the
// reason in the last-error text where one is known.
char *grep_core_search_json(const char *root_path, const char *pattern, const char *options_json);

// Writes one match object {"file","line","col","text","context"} with the
// lines of its context window. False when a string is not valid UTF-8; then
// *bad_line is 0 for the file path, else the 1-based number of the line
// that could not be written, and the writer's output must be discarded.
bool write_match_object(td_json_writer *writer, const char *file_path, int32_t line_number,
                        int32_t column, const char *line_text, const line_array *lines,
                        int32_t line_index, int32_t context_lines, int32_t *bad_line);

// The handler context of the collected report: the report is written as the
// events come, into one buffer, inside the open "matches" array.
struct report_context {
  td_json_writer *writer;
  search_stats *stats;
  bool failed; // a string could not be written: the report is lost
};

// Appends one match object to the report; on a string that is not valid
// UTF-8 it sets the last-error text, marks the report failed and stops the
// search, since the report can no longer be written.
void full_json_match_handler(void *context, const char *file_path, int32_t line_number,
                             int32_t column, const char *line_text, const line_array *lines,
                             int32_t line_index, int32_t context_lines);
