#include "search_core/match_object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "grep_core/base/json_text.h"

namespace {

// Lines and names are bytes: what is not UTF-8 goes out as U+FFFD, so
// one stray byte never costs a match or a report. (The writer's own check
// would also read past a string that ends inside a sequence.)
void write_string(td_json_writer *w, const char *s) {
  const std::string_view text(s);
  if (is_valid_utf8(text)) {
    w->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return;
  }
  const std::string fixed = utf8_replace_invalid(text);
  w->String(fixed.data(), static_cast<rapidjson::SizeType>(fixed.size()));
}

// A line of a binary file searched as text: each C0 80 is a NUL of the
// file, written as \u0000; the rest as write_string does.
void write_line(td_json_writer *w, const char *s, bool binary_text) {
  if (!binary_text || !std::strstr(s, "\xC0\x80")) {
    write_string(w, s);
    return;
  }
  std::string text;
  for (const char *p = s; *p; ++p) {
    if (p[0] == '\xC0' && p[1] == '\x80') {
      text.push_back('\0');
      ++p;
    } else {
      text.push_back(*p);
    }
  }
  if (!is_valid_utf8(text))
    text = utf8_replace_invalid(text);
  w->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

} // namespace

void write_file_object(td_json_writer *w, const char *file_path) {
  w->StartObject();
  w->Key("file");
  write_string(w, file_path);
  w->EndObject();
}

void write_error_object(td_json_writer *w, const char *path, const char *message) {
  w->StartObject();
  w->Key("path");
  write_string(w, path);
  w->Key("message");
  write_string(w, message);
  w->EndObject();
}

void write_match_object(td_json_writer *w, const char *file_path, int32_t line_number,
                        int32_t column, const char *line_text, const line_array *lines,
                        int32_t line_index, int32_t context_lines,
                        const std::vector<match_span> *submatches, bool binary_text,
                        const int32_t *end_line_col) {
  w->StartObject();
  w->Key("file");
  write_string(w, file_path);
  w->Key("line");
  w->Int(line_number);
  w->Key("col");
  w->Int(column);
  if (end_line_col) {
    w->Key("end_line");
    w->Int(end_line_col[0]);
    w->Key("end_col");
    w->Int(end_line_col[1]);
  }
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
  write_line(w, line_text, binary_text);
  w->Key("context");
  w->StartArray();
  if (context_lines > 0) {
    // 64-bit bounds: no context_lines value can overflow them.
    const int64_t first = std::max<int64_t>(0, int64_t{line_index} - context_lines);
    const int64_t last = std::min<int64_t>(int64_t{lines->line_count} - 1,
                                           int64_t{line_index} + context_lines);
    for (int64_t k = first; k <= last; ++k)
      write_line(w, lines->lines[k], binary_text);
  }
  w->EndArray();
  w->EndObject();
}
