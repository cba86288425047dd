// A match handler that passes over the first `skip` matches: a file (or a
// chunk of one) scanned again delivers only what was not delivered before.
#pragma once

#include <cstdint>

#include "search_core/file_scan.h"

struct skip_context {
  match_handler handler;
  void *context;
  int32_t skip;
};

inline void skip_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                         const char *line_text, const line_array *lines, int32_t line_index,
                         int32_t context_lines) {
  auto *k = static_cast<skip_context *>(context);
  if (k->skip > 0) {
    --k->skip;
    return;
  }
  k->handler(k->context, file_path, line_number, column, line_text, lines, line_index, context_lines);
}
