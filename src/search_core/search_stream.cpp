#include "search_core/search_stream.h"

#include "grep_core/last_error.h"

// Placeholder until the search lands.
int grep_core_search_stream(const char *, const char *, const char *, stream_callback) {
  td_grep_set_last_error("Search is not available in this build");
  return -1;
}
