#include "edit_core/line_edit.h"

#include "grep_core/last_error.h"

// Placeholder until the edit engine lands.
int cmp_edits_desc(const void *, const void *) { return 0; }
bool apply_single_edit_to_la(line_array *, const line_edit *) { return false; }
bool apply_file_edits(const char *, line_edit *, int) {
  td_grep_set_last_error("Editing is not available in this build");
  return false;
}
int grep_core_replace_lines(const char *, int, int, const char *) {
  td_grep_set_last_error("Editing is not available in this build");
  return -1;
}
