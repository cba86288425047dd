#include "search_core/search_stream.h"

#include <new>

#include "grep_core/base/last_error.h"
#include "grep_core/search_options.h"
#include "search_core/search_report.h"
#include "search_core/tree_walk.h"

void stream_match_handler(void *context, const char *file_path, int32_t line_number,
                          int32_t column, const char *line_text, const line_array *lines,
                          int32_t line_index, int32_t context_lines) {
  const auto *sc = static_cast<const stream_context *>(context);
  if (!sc->callback)
    return;
  td_json_buffer buffer;
  const char *text = nullptr;
  try {
    td_json_writer writer(buffer);
    int32_t bad_line = 0;
    if (write_match_object(&writer, file_path, line_number, column, line_text, lines, line_index,
                           context_lines, &bad_line))
      text = buffer.GetString();
  } catch (const std::bad_alloc &) {
    return; // this match only; the search goes on
  }
  if (text)
    sc->callback(text);
}

int grep_core_search_stream(const char *root_path, const char *pattern, const char *options_json,
                            stream_callback on_match) {
  if (!root_path || !pattern) {
    td_grep_set_last_error("root_path and pattern are required");
    return -1;
  }
  grep_opts opts;
  if (!grep_opts_parse_json(&opts, options_json))
    return -1;
  grep_opts_guard opts_guard(&opts);
  search_stats stats{};
  search_matcher matcher;
  search_matcher_prepare(&matcher, pattern, &opts);
  stream_context sc{on_match};
  if (is_dir_path(root_path))
    search_directory_posix(root_path, &matcher, &stats, stream_match_handler, &sc, 0);
  else
    search_file_content(root_path, &matcher, &stats, stream_match_handler, &sc);
  return stats.total_matches;
}
