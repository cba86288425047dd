// Line-range edits of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/base/ownership.h"
#include "grep_core/text/line_array.h"
#include "grep_core/text/line_ending.h"

// start_line <= end_line replaces that inclusive range; end_line < start_line
// inserts before start_line. NULL new_text is the empty text.
struct line_edit {
  int32_t start_line;
  int32_t end_line;
  const char *new_text;
};

// qsort comparator: start_line descending, then end_line descending.
int cmp_edits_desc(const void *a, const void *b);

// Applies one edit to `la`, its line numbers clamped against `line_count`,
// the count they refer to (the array's own count for a lone edit). The same
// one-pass step applies all the edits of apply_file_edits at once, so that
// many edits of one file cost one pass over its lines, not one each. False
// only when memory ran out; the array is then still releasable.
bool apply_single_edit_to_la(line_array *la, const line_edit *edit, int32_t line_count);

// The editing step of apply_file_edits on lines already loaded from `path`
// (for messages) in `encoding`: sorts `edits`, refuses clashing pairs and
// texts a UTF-16 file cannot carry, and applies them to `la`. False with the
// last-error text set; `la` is then still releasable.
bool edit_loaded_lines(const char *path, line_array *la, line_edit *edits, int count, int32_t encoding);

// A loaded text that is already what join_lines would make of its own lines:
// every break is `ending`'s and the text is empty or ends with one. Such a
// text is edited in place of its lines, with the same result and messages
// as splitting, editing and joining it, and without a string per line.
struct joined_text {
  std::string_view text;
  int32_t ending = 0;
  std::vector<size_t> starts; // where each line starts, and text.size() last

  // False (nothing kept) when `text` is not in that form.
  bool read(std::string_view text, int32_t ending);
  int32_t line_count() const { return static_cast<int32_t>(starts.size()) - 1; }
  // Line i (0-based) without its break.
  std::string_view line(int32_t i) const {
    return text.substr(starts[i], starts[i + 1] - starts[i] - (ending == LINE_END_CRLF ? 2 : 1));
  }
};

// edit_loaded_lines on a joined text: the new text (NUL-terminated) goes to
// *out and its length to *out_len. False with the same last-error texts
// (and "Out of memory joining lines for '%s'").
bool edit_joined_text(const char *path, const joined_text &jt, line_edit *edits, int count, int32_t encoding,
                      td_unique_text *out, size_t *out_len);

// Applies `count` edits to the file at `path`, all or nothing. Every edit's
// numbers refer to the file as loaded, whatever the other edits do; edits
// that would corrupt each other are refused. Sorts `edits` with
// cmp_edits_desc. A NULL path or a count below 1 fails without a message.
bool apply_file_edits(const char *path, line_edit *edits, int count);

// 0 on success, -1 with the last-error text set.
int grep_core_replace_lines(const char *file_path, int start_line, int end_line, const char *new_text);
