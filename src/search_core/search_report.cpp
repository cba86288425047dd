#include "search_core/search_report.h"

#include "grep_core/last_error.h"

// Placeholder until the search lands.
char *grep_core_search_json(const char *, const char *, const char *) {
  td_grep_set_last_error("Search is not available in this build");
  return nullptr;
}
