#include "search_core/match_object.h"

#include <algorithm>
#include <string_view>

#include "grep_core/base/json_text.h"

namespace {

// The writer's own check reads past the end of a string that ends inside
// a sequence, so it is never handed one that is not valid.
bool write_string(td_json_writer *w, const char *s) {
  const std::string_view text(s);
  return is_valid_utf8(text) &&
         w->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

} // namespace

bool write_match_object(td_json_writer *w, const char *file_path, int32_t line_number,
                        int32_t column, const char *line_text, const line_array *lines,
                        int32_t line_index, int32_t context_lines, int32_t *bad_line,
                        const std::vector<match_span> *submatches) {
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
  if (submatches) {
    w->Key("submatches");
    w->StartArray();
    for (const match_span &s : *submatches) {
      w->StartObject();
      w->Key("col");
      w->Int(s.col);
      w->Key("len");
      w->Int(s.len);
      w->EndObject();
    }
    w->EndArray();
  }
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
        // The lines may be a window of the file: number from the match.
        *bad_line = static_cast<int32_t>(line_number - line_index + k);
        return false;
      }
  }
  w->EndArray();
  w->EndObject();
  return true;
}
