#include "read_core/read_lines.h"

#include <cstring>

#include "grep_core/base/last_error.h"
#include "grep_core/base/strbuf.h"
#include "grep_core/text/text_file.h"

char *grep_core_read_lines(const char *file_path, int start_line, int end_line) {
  if (!file_path || !*file_path) {
    td_grep_set_last_error("Missing file_path");
    return nullptr;
  }
  const bool has_start = start_line > 0, has_end = end_line > 0;
  if (has_start && has_end && start_line > end_line) {
    td_grep_set_last_error("start_line (%d) must be <= end_line (%d)", start_line, end_line);
    return nullptr;
  }
  const td_unique_text text(read_file_to_utf8(file_path, nullptr, nullptr, nullptr));
  if (!text)
    return nullptr;

  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  int n = 0;
  const char *cursor = text.get();
  while (*cursor) {
    // Lines break at CR LF, a lone CR and a lone LF, as split_into_lines
    // breaks them, so an excerpt's numbers are those search and edit use.
    const char *line = cursor;
    cursor += std::strcspn(cursor, "\r\n");
    const char *end = cursor;
    ++n;
    const bool selected = !has_start || (n >= start_line && (!has_end || n <= end_line));
    if (selected) {
      // A line missing from an excerpt would mislead the host: fail instead.
      if (!td_strbuf_printf(&sb, "%d: ", n) ||
          !td_strbuf_append_len(&sb, line, static_cast<uint64_t>(end - line)) ||
          !td_strbuf_append_c(&sb, '\n')) {
        td_grep_set_last_error("Out of memory reading lines of '%s'", file_path);
        return nullptr;
      }
    }
    if (cursor[0] == '\r' && cursor[1] == '\n')
      cursor += 2;
    else if (*cursor)
      ++cursor;
    if (has_start && has_end && n >= end_line)
      break;
  }
  if (has_start && n < start_line) {
    td_grep_set_last_error("File has only %d lines, requested start at line %d", n, start_line);
    return nullptr;
  }
  if (!sb.text && !td_strbuf_ensure(&sb, 0)) {
    td_grep_set_last_error("Out of memory reading lines of '%s'", file_path);
    return nullptr;
  }
  return td_strbuf_detach(&sb);
}
