#include "edit_core/batch_edit.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "grep_core/base/json.h"
#include "grep_core/base/json_text.h"
#include "grep_core/base/last_error.h"
#include "grep_core/base/strbuf.h"

namespace {

constexpr char kEmptyInputReport[] =
    "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"Empty input\"]}";
constexpr char kInvalidJsonReport[] =
    "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"Invalid JSON\"]}";
constexpr char kMissingEditsReport[] =
    "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"Missing edits array\"]}";
constexpr char kReportFormat[] =
    "{\"success\":%s,\"files_modified\":%" PRId64 ",\"total_edits\":%" PRId64 ",\"errors\":[%s]}";

constexpr int32_t kInitialGroups = 16;
constexpr int32_t kInitialEdits = 8;

// The batch's groups in order of creation; releases whatever is left of
// them on every way out, an exception included.
struct group_list {
  file_edit_group *groups = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  group_list() = default;
  group_list(const group_list &) = delete;
  group_list &operator=(const group_list &) = delete;
  ~group_list() {
    for (int32_t i = 0; i < count; ++i)
      file_edit_group_free(&groups[i]);
    std::free(groups);
  }
};

// A fresh heap copy of `bytes` with a NUL after it, or NULL.
char *copy_bytes(std::string_view bytes) {
  char *copy = static_cast<char *>(std::malloc(bytes.size() + 1));
  if (copy) {
    if (!bytes.empty())
      std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
  }
  return copy;
}

// Room for one more element in a block of `capacity` elements, which starts
// at `initial` and doubles. False (block unchanged) when memory ran out.
template <class T> bool make_room(T **block, int32_t count, int32_t *capacity, int32_t initial) {
  if (count < *capacity)
    return true;
  if (*capacity > INT32_MAX / 2)
    return false;
  const int32_t grown = *capacity ? *capacity * 2 : initial;
  auto *bigger = static_cast<T *>(std::realloc(*block, sizeof(T) * static_cast<size_t>(grown)));
  if (!bigger)
    return false;
  *block = bigger;
  *capacity = grown;
  return true;
}

// The group of `path` (byte for byte), appended when there is none yet.
// NULL when memory ran out.
file_edit_group *find_or_add_group(group_list *list, std::string_view path) {
  for (int32_t i = 0; i < list->count; ++i) {
    file_edit_group &g = list->groups[i];
    if (g.file_path_length == path.size() && std::memcmp(g.file_path, path.data(), path.size()) == 0)
      return &g;
  }
  if (!make_room(&list->groups, list->count, &list->capacity, kInitialGroups))
    return nullptr;
  char *copy = copy_bytes(path);
  if (!copy)
    return nullptr;
  file_edit_group &g = list->groups[list->count++];
  g = file_edit_group{};
  g.file_path = copy;
  g.file_path_length = path.size();
  return &g;
}

bool group_add_edit(file_edit_group *g, int32_t start_line, int32_t end_line, std::string_view new_text) {
  if (!make_room(&g->edits, g->edit_count, &g->edit_capacity, kInitialEdits))
    return false;
  char *copy = copy_bytes(new_text);
  if (!copy)
    return false;
  // A line edit's text ends at its first NUL; remember it, to refuse the file
  // rather than store a text silently cut short.
  if (g->nul_text_edit < 0 && !new_text.empty() && std::memchr(new_text.data(), '\0', new_text.size()))
    g->nul_text_edit = g->edit_count;
  g->edits[g->edit_count++] = line_edit{start_line, end_line, copy};
  return true;
}

// A line number member: `absent` when missing, 0 when not an integer.
int32_t line_member(const td_json_value &item, const char *key, int32_t absent) {
  const auto m = item.FindMember(key);
  if (m == item.MemberEnd())
    return absent;
  int32_t line = 0;
  return td_json_get_int32(m->value, &line) ? line : 0;
}

// The path of an item, or NULL when the item is to be skipped. "file_path"
// counts only when "file" is absent.
const td_json_value *item_path(const td_json_value &item) {
  auto m = item.FindMember("file");
  if (m == item.MemberEnd())
    m = item.FindMember("file_path");
  if (m == item.MemberEnd() || !m->value.IsString())
    return nullptr;
  return &m->value;
}

// Gathers every well-formed item into its file's group. False when memory
// ran out.
bool collect_edits(const td_json_value &list, group_list *groups) {
  for (auto it = list.Begin(); it != list.End(); ++it) {
    const td_json_value &item = *it;
    if (!item.IsObject())
      continue;
    const td_json_value *path = item_path(item);
    if (!path)
      continue;
    const int32_t start_line = line_member(item, "start_line", 1);
    const int32_t end_line = line_member(item, "end_line", start_line);
    std::string_view new_text = "";
    if (const auto m = item.FindMember("new_text"); m != item.MemberEnd() && m->value.IsString())
      new_text = std::string_view(m->value.GetString(), m->value.GetStringLength());
    file_edit_group *g = find_or_add_group(groups, std::string_view(path->GetString(), path->GetStringLength()));
    if (!g || !group_add_edit(g, start_line, end_line, new_text))
      return false;
  }
  return true;
}

// The edits list: a root array, or the "edits" array of a root object.
const td_json_value *find_edits_list(const td_json_value &root) {
  if (root.IsArray())
    return &root;
  if (!root.IsObject())
    return nullptr;
  const auto m = root.FindMember("edits");
  return m != root.MemberEnd() && m->value.IsArray() ? &m->value : nullptr;
}

bool apply_group(file_edit_group *g) {
  if (std::memchr(g->file_path, '\0', g->file_path_length)) {
    td_grep_set_last_error("Cannot edit '%s': the file path holds a NUL byte", g->file_path);
    return false;
  }
  if (g->nul_text_edit >= 0) {
    const line_edit &e = g->edits[g->nul_text_edit];
    td_grep_set_last_error("Cannot edit '%s': the new text for lines %d-%d holds a NUL byte", g->file_path,
                           e.start_line, e.end_line);
    return false;
  }
  return apply_file_edits(g->file_path, g->edits, g->edit_count);
}

// "path: message" as a JSON string of valid UTF-8, whatever bytes the path
// holds or wherever the message was cut.
bool append_error_entry(td_strbuf *sb, const file_edit_group &g) {
  return td_strbuf_append_c(sb, '"') &&
         json_escape_append(sb, std::string_view(g.file_path, g.file_path_length)) &&
         json_escape_append(sb, ": ") && json_escape_append(sb, td_grep_get_last_error()) &&
         td_strbuf_append_c(sb, '"');
}

// Applies the groups in order of creation, releasing each once done, and
// composes the report. NULL when memory ran out for the report.
char *apply_groups(group_list *groups) {
  td_strbuf errors;
  td_strbuf_guard errors_guard(&errors);
  int64_t modified = 0, total = 0, failed = 0;
  for (int32_t i = 0; i < groups->count; ++i) {
    file_edit_group *g = &groups->groups[i];
    total += g->edit_count;
    if (apply_group(g)) {
      ++modified;
    } else if ((failed++ > 0 && !td_strbuf_append_c(&errors, ',')) || !append_error_entry(&errors, *g)) {
      return nullptr;
    }
    file_edit_group_free(g);
  }
  td_strbuf report;
  td_strbuf_guard report_guard(&report);
  if (!td_strbuf_printf(&report, kReportFormat, failed ? "false" : "true", modified, total,
                        errors.text ? errors.text : ""))
    return nullptr;
  return td_strbuf_detach(&report);
}

char *fixed_report(const char *message, const char *report) {
  td_grep_set_last_error("%s", message);
  return strdup(report);
}

} // namespace

void file_edit_group_free(file_edit_group *group) {
  for (int32_t i = 0; i < group->edit_count; ++i)
    std::free(const_cast<char *>(group->edits[i].new_text));
  std::free(group->edits);
  std::free(group->file_path);
  *group = file_edit_group{};
}

char *grep_core_batch_replace_json(const char *instructions_json) {
  if (!instructions_json || !*instructions_json)
    return fixed_report("Empty batch instructions JSON", kEmptyInputReport);
  group_list groups;
  try {
    // The document lives only while the edits are collected, so it and the
    // file contents are never held at once.
    td_json_document doc;
    if (!td_json_parse_strict(doc, instructions_json))
      return fixed_report("Invalid JSON in batch instructions", kInvalidJsonReport);
    const td_json_value *list = find_edits_list(doc);
    if (!list)
      return fixed_report("Expected 'edits' array in JSON", kMissingEditsReport);
    if (!collect_edits(*list, &groups))
      return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr; // no file has been touched yet
  }
  return apply_groups(&groups);
}
