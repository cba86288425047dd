// The streaming search behind grep_search_stream: one JSON text per match,
// handed to the host's callback as the match is found.
#pragma once

#include <cstdint>

#include "grep_core/text/line_array.h"
#include "search_core/file_scan.h"
#include "search_core/scan_record.h"
#include "tandrel_grep.h"

// Number of matching lines, or -1 when the search did not run.
int grep_core_search_stream(const char *root_path, const char *pattern, const char *options_json,
                            stream_callback on_match);

// The handler context of the streaming search.
struct stream_context {
  stream_callback callback; // NULL: count only
  search_matcher *matcher = nullptr; // for "submatches"
};

// Writes the match object into a text of its own and hands it to the
// callback, freeing it when the callback returns. A match whose text cannot
// be built for lack of memory is skipped; it stays counted.
void stream_match_handler(void *context, const char *file_path, int32_t line_number,
                          int32_t column, const char *line_text, const line_array *lines,
                          int32_t line_index, int32_t context_lines);

// The same for a match object a worker thread has written.
void stream_written_match(void *context, const written_match *match);
