#include "search_core/search_report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "grep_core/base/json_text.h"
#include "grep_core/base/last_error.h"
#include "grep_core/search_options.h"
#include "search_core/tree_walk.h"

namespace {

// The writer's own check reads past the end of a string that ends inside
// a sequence, so it is never handed one that is not valid.
bool write_string(td_json_writer *w, const char *s) {
  const std::string_view text(s);
  return is_valid_utf8(text) &&
         w->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Heap copy of the finished report for the caller.
char *copy_out(const td_json_buffer &buffer) {
  const std::size_t size = buffer.GetSize();
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (!text)
    throw std::bad_alloc();
  std::memcpy(text, buffer.GetString(), size);
  text[size] = '\0';
  return text;
}

} // namespace

bool write_match_object(td_json_writer *w, const char *file_path, int32_t line_number,
                        int32_t column, const char *line_text, const line_array *lines,
                        int32_t line_index, int32_t context_lines, int32_t *bad_line) {
  w->StartObject();
  w->Key("file");
  if (!write_string(w, file_path)) {
    *bad_line = 0;
    return false;
  }
  w->Key("line");
  w->Int(line_number);
  w->Key("col");
  w->Int(column);
  w->Key("text");
  if (!write_string(w, line_text)) {
    *bad_line = line_number;
    return false;
  }
  w->Key("context");
  w->StartArray();
  if (context_lines > 0) {
    // 64-bit bounds: no context_lines value can overflow them.
    const int64_t first = std::max<int64_t>(0, int64_t{line_index} - context_lines);
    const int64_t last = std::min<int64_t>(int64_t{lines->line_count} - 1,
                                           int64_t{line_index} + context_lines);
    for (int64_t k = first; k <= last; ++k)
      if (!write_string(w, lines->lines[k])) {
        *bad_line = static_cast<int32_t>(k + 1);
        return false;
      }
  }
  w->EndArray();
  w->EndObject();
  return true;
}

void full_json_match_handler(void *context, const char *file_path, int32_t line_number,
                             int32_t column, const char *line_text, const line_array *lines,
                             int32_t line_index, int32_t context_lines) {
  auto *rc = static_cast<report_context *>(context);
  if (rc->failed)
    return;
  int32_t bad_line = 0;
  if (write_match_object(rc->writer, file_path, line_number, column, line_text, lines, line_index,
                         context_lines, &bad_line))
    return;
  // The writer already holds part of the string: nothing more is written,
  // and nothing further is searched, so no later message replaces this one.
  rc->failed = true;
  rc->stats->stop = true;
  if (bad_line == 0)
    td_grep_set_last_error("Cannot write search report: file path '%s' is not valid UTF-8",
                           file_path);
  else
    td_grep_set_last_error("Cannot write search report: line %d of '%s' is not valid UTF-8",
                           bad_line, file_path);
}

char *grep_core_search_json(const char *root_path, const char *pattern, const char *options_json) {
  if (!root_path || !pattern) {
    td_grep_set_last_error("root_path and pattern are required");
    return nullptr;
  }
  grep_opts opts;
  if (!grep_opts_parse_json(&opts, options_json))
    return nullptr;
  grep_opts_guard opts_guard(&opts);
  const int64_t start = td_time_ms();
  search_stats stats{};
  search_matcher matcher;
  search_matcher_prepare(&matcher, pattern, &opts);

  td_json_buffer buffer;
  td_json_writer writer(buffer);
  writer.StartObject();
  writer.Key("matches");
  writer.StartArray();
  report_context rc{&writer, &stats, false};
  if (is_dir_path(root_path))
    search_directory_posix(root_path, &matcher, &stats, full_json_match_handler, &rc, 0);
  else
    search_file_content(root_path, &matcher, &stats, full_json_match_handler, &rc);
  const int64_t duration = td_time_ms() - start;
  if (rc.failed)
    return nullptr;
  writer.EndArray();
  writer.Key("total_matches");
  writer.Int(stats.total_matches);
  writer.Key("files_searched");
  writer.Int(stats.files_searched);
  writer.Key("duration_ms");
  writer.Int64(duration);
  writer.EndObject();
  return copy_out(buffer);
}
