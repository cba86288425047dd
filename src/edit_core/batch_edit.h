// JSON batches of line-range edits over many files.
#pragma once

// New heap report text (caller frees), or NULL when memory ran out.
char *grep_core_batch_replace_json(const char *instructions_json);
