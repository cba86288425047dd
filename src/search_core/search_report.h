// The collected search report behind grep_search_json, and the error
// document the export answers with when there is no report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grep_core/base/json.h"
#include "grep_core/text/line_array.h"
#include "search_core/file_scan.h"
#include "search_core/scan_record.h"

// New heap text (caller frees) holding the whole report, or NULL with the
// reason in the last-error text where one is known.
char *grep_core_search_json(const char *root_path, const char *pattern, const char *options_json);

// The opening text of the error document: zero counts, no matches, then
// the "error" member (hosts tell the document from a report by it).
inline constexpr std::string_view SEARCH_ERROR_DOC_HEAD =
    "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0,\"matches\":[],\"error\":\"";
// The whole document fits in this many bytes with its NUL.
inline constexpr std::size_t SEARCH_ERROR_DOC_SIZE = 512;

// New heap text (caller frees): the error document carrying this thread's
// last-error text, cut at a character boundary to fit and always written
// as valid UTF-8, whatever bytes a file name in it holds. NULL when memory
// ran out.
char *build_search_error_document();

// The handler context of the collected report: the report is written as the
// events come, into one buffer, inside the open "matches" array.
struct report_context {
  td_json_writer *writer;
  search_matcher *matcher = nullptr; // for "submatches"
  // Written after the matches: the files without a match and the failures,
  // each as its JSON object, in walk order.
  td_json_buffer files;
  td_json_buffer errors;
  std::size_t file_count = 0;
  std::size_t error_count = 0;
};

// search_stats::on_file and on_error of the collected report.
void report_file_without_match(void *context, const char *file_path);
void report_error(void *context, const char *path, const char *message);

// Appends one match object to the report. Throws std::bad_alloc when memory
// is short: a report that lost an object cannot be written.
void full_json_match_handler(void *context, const char *file_path, int32_t line_number,
                             int32_t column, const char *line_text, const line_array *lines,
                             int32_t line_index, int32_t context_lines);

// The same for a match object a worker thread has written.
void full_json_written_match(void *context, const written_match *match);
