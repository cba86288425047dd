// The JSON object of one match, {"file","line","col","text","context"},
// written alike into the collected report and into each streamed text.
#pragma once

#include <cstdint>

#include <vector>

#include "grep_core/base/json.h"
#include "grep_core/match/line_program.h"
#include "grep_core/text/line_array.h"

// Writes one match object with the lines of its context window (the lines
// from line_index - context_lines to line_index + context_lines of `lines`,
// cut at its ends; none when context_lines <= 0). `lines` may be the whole
// file or a window of it holding the match at line_index. Strings are
// written as UTF-8, each maximal subpart that is not UTF-8 as U+FFFD
// (grep_core/base/json_text.h); columns stay byte columns of the original
// line. Throws std::bad_alloc when memory is short.
// With `submatches` (NULL: none) a member "submatches", an array of
// {"col","len"} objects, follows "col".
void write_match_object(td_json_writer *writer, const char *file_path, int32_t line_number,
                        int32_t column, const char *line_text, const line_array *lines,
                        int32_t line_index, int32_t context_lines,
                        const std::vector<match_span> *submatches = nullptr, bool binary_text = false,
                        const int32_t *end_line_col = nullptr);
// With `end_line_col` (multiline mode) members "end_line" and "end_col"
// follow "col": where the match ends, the position just past its last byte.
// With `binary_text` (a binary file searched as text), a line's NUL bytes,
// which the scan hands on as the pair C0 80, are written as \u0000.

// {"file": path}: a file without a match ("files_without_match").
void write_file_object(td_json_writer *writer, const char *file_path);
// {"path": path, "message": text}: what could not be read ("report_errors").
void write_error_object(td_json_writer *writer, const char *path, const char *message);
