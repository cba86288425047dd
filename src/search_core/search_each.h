// The search behind grep_search_each: each match handed to the host's
// function as a structure of its fields, as the match is found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search_core/match_fields.h"
#include "search_core/scan_record.h"
#include "tandrel_grep.h"

// Number of matching lines, or -1 when the search did not run.
int64_t grep_core_search_each(const char *root_path, const char *pattern, const char *options_json,
                              grep_match_fn fn, void *user_data);

// The handler context of the search.
struct each_context {
  grep_match_fn fn;
  void *user_data;
  search_matcher *matcher; // the caller's thread's, for the match length and "submatches"
  search_stats *stats;     // the search's own: a non-zero answer of fn stops it
  match_fields fields;     // reused for every match
  std::vector<std::string> decoded; // a binary file's lines with their NULs ("binary": "text")
  bool host_stopped = false;        // fn answered non-zero: it gets no more calls
};

// Builds the match's fields and hands them to the function; stops the
// search when it answers non-zero. A match whose fields cannot be built for
// lack of memory is skipped; it stays counted.
void each_match_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                        const char *line_text, const line_array *lines, int32_t line_index,
                        int32_t context_lines);

// The same for the packed fields of a match a worker thread has written.
void each_written_match(void *context, const written_match *match);
