// JSON batches of line-range edits over many files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "edit_core/line_edit.h"
#include "grep_core/base/json.h"

struct group_extra;

// The edits a batch gathers for one file, in instruction order. Items that
// name one file through different paths (a.txt, ./a.txt, a link to it) share
// a group; the first path written names it in the report. Owns its path, its
// edit block, every edit's new_text and bad_value.
struct file_edit_group {
  char *file_path = nullptr;       // exactly as written first; may hold a NUL from \u0000
  size_t file_path_length = 0;
  line_edit *edits = nullptr;      // block of edit_capacity records
  int32_t edit_count = 0;
  int32_t edit_capacity = 0;
  int32_t nul_text_edit = -1;      // first edit whose new text held a NUL, or -1
  bool has_identity = false;       // the path named an existing file when collected
  dev_t device = 0;                // that file's identity, links followed
  ino_t inode = 0;
  const char *bad_member = nullptr; // first member whose value was of the wrong kind
  char *bad_value = nullptr;        // its value as JSON text
  const char *bad_expected = nullptr; // what it should have been
  group_extra *extra = nullptr;     // the members beyond line numbers and text, when used
};

// One line a pattern item replaces: its number, its text when searched (the
// guard: the edit is refused if the line is no longer that) and its new text.
struct pattern_line_edit {
  int32_t line_number;
  std::string old_line;
  std::string new_line;
};

// The lines of one file that a pattern item replaces, and how many matches.
struct pattern_file_edits {
  std::string path;
  std::vector<pattern_line_edit> lines;
  int64_t matches = 0;
};

// Turns a pattern item ({"root":..,"pattern":..,"replacement":..}) into the
// lines it replaces, file by file in walk order. False with the last-error
// text set when the item is refused as a whole (no file is then touched by
// it). Provided by the layer that can search; the batch knows no search.
using pattern_item_expander = bool (*)(const td_json_value &item, std::vector<pattern_file_edits> *out);

// Releases everything the group owns and leaves it empty.
void file_edit_group_free(file_edit_group *group);

// New heap report text (caller frees), or NULL when memory ran out.
// `expander` may be NULL: pattern items are then refused.
char *grep_core_batch_replace_json(const char *instructions_json, pattern_item_expander expander = nullptr);

// The report for a NULL result of this thread's last batch: the fixed
// out-of-memory report, with the real counts when files were changed before
// memory ran out. Kept in a per-thread buffer; needs no allocation.
const char *grep_core_batch_fallback_report();
