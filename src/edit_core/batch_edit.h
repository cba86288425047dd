// JSON batches of line-range edits over many files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "edit_core/line_edit.h"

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
  const char *bad_member = nullptr; // first line-number member that was no line number
  char *bad_value = nullptr;        // its value as JSON text
};

// Releases everything the group owns and leaves it empty.
void file_edit_group_free(file_edit_group *group);

// New heap report text (caller frees), or NULL when memory ran out.
char *grep_core_batch_replace_json(const char *instructions_json);

// The report for a NULL result of this thread's last batch: the fixed
// out-of-memory report, with the real counts when files were changed before
// memory ran out. Kept in a per-thread buffer; needs no allocation.
const char *grep_core_batch_fallback_report();
