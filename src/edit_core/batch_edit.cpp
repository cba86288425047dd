#include "edit_core/batch_edit.h"

#include <cstring>

#include "grep_core/last_error.h"

// Placeholder until the batch lands.
char *grep_core_batch_replace_json(const char *) {
  td_grep_set_last_error("Editing is not available in this build");
  return strdup("{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"Editing is not available in this build\"]}");
}
