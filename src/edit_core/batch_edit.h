// JSON batches of line-range edits over many files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edit_core/line_edit.h"

// The edits a batch gathers for one path, in instruction order. Owns its
// path, its edit block and every edit's new_text.
struct file_edit_group {
  char *file_path = nullptr;       // exactly as written; may hold a NUL from \u0000
  size_t file_path_length = 0;
  line_edit *edits = nullptr;      // block of edit_capacity records
  int32_t edit_count = 0;
  int32_t edit_capacity = 0;
  int32_t nul_text_edit = -1;      // first edit whose new text held a NUL, or -1
};

// Releases everything the group owns and leaves it empty.
void file_edit_group_free(file_edit_group *group);

// New heap report text (caller frees), or NULL when memory ran out.
char *grep_core_batch_replace_json(const char *instructions_json);
