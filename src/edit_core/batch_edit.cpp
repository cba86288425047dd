#include "edit_core/batch_edit.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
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

constexpr char kOutOfMemoryReport[] =
    "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"Out of memory\"]}";
constexpr char kOutOfMemoryFormat[] =
    "{\"success\":false,\"files_modified\":%" PRId64 ",\"total_edits\":%" PRId64 ",\"errors\":[\"Out of memory\"]}";
// Longest value text an error entry quotes.
constexpr size_t kBadValueLimit = 64;

// The out-of-memory report of this thread's last batch when it changed
// files; empty otherwise. Formatted in place, as the heap just failed.
thread_local char s_fallback_report[160];

constexpr int32_t kInitialGroups = 16;
constexpr int32_t kInitialEdits = 8;

// The batch's groups in order of creation; releases whatever is left of
// them on every way out, an exception included.
struct group_list {
  file_edit_group *groups = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  // The path text of the item before, and its group: items of one file
  // mostly come together, and they then need no look-up.
  std::string_view last_path;
  int32_t last_group = -1;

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

// The identity of the file `path` names (links followed), when it exists.
bool file_identity(std::string_view path, dev_t *device, ino_t *inode) {
  // A path with a NUL would name another file; its group is refused anyway.
  if (path.find('\0') != std::string_view::npos)
    return false;
  struct stat st;
  if (::stat(path.data(), &st) != 0)
    return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

// The group of the file `path` names: the group of the same path text, else
// that of the same file, else a new one appended. NULL when memory ran out.
// `path` is NUL-terminated (a string of the parsed document).
file_edit_group *find_or_add_group(group_list *list, std::string_view path) {
  if (list->last_group >= 0 && list->last_path == path)
    return &list->groups[list->last_group];
  int32_t found = -1;
  for (int32_t i = 0; i < list->count && found < 0; ++i) {
    const file_edit_group &g = list->groups[i];
    if (g.file_path_length == path.size() && std::memcmp(g.file_path, path.data(), path.size()) == 0)
      found = i;
  }
  dev_t device = 0;
  ino_t inode = 0;
  const bool has_identity = found < 0 && file_identity(path, &device, &inode);
  for (int32_t i = 0; i < list->count && found < 0 && has_identity; ++i) {
    const file_edit_group &g = list->groups[i];
    if (g.has_identity && g.device == device && g.inode == inode)
      found = i;
  }
  if (found < 0) {
    if (!make_room(&list->groups, list->count, &list->capacity, kInitialGroups))
      return nullptr;
    char *copy = copy_bytes(path);
    if (!copy)
      return nullptr;
    found = list->count++;
    file_edit_group &g = list->groups[found];
    g = file_edit_group{};
    g.file_path = copy;
    g.file_path_length = path.size();
    g.has_identity = has_identity;
    g.device = device;
    g.inode = inode;
  }
  list->last_path = path;
  list->last_group = found;
  return &list->groups[found];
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

// A line number member: `absent` when missing or null. False when it is
// present but no integer in the 32-bit signed range: taking some other
// number for it would edit lines the caller never named.
bool line_member(const td_json_value &item, const char *key, int32_t absent, int32_t *line) {
  const auto m = item.FindMember(key);
  if (m == item.MemberEnd() || m->value.IsNull()) {
    *line = absent;
    return true;
  }
  if (!m->value.IsInt())
    return false;
  *line = m->value.GetInt();
  return true;
}

// Notes the first member of the group's items that was no line number, with
// its value as written (cut when long), to refuse the group with it.
void note_bad_member(file_edit_group *g, const td_json_value &item, const char *key) {
  if (g->bad_member)
    return;
  td_json_buffer buffer;
  td_json_writer writer(buffer);
  item.FindMember(key)->value.Accept(writer);
  std::string_view text(buffer.GetString(), buffer.GetSize());
  const bool cut = text.size() > kBadValueLimit;
  if (cut) {
    // The writer's text is valid UTF-8: cut before a character, not inside.
    size_t end = kBadValueLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    text = text.substr(0, end);
  }
  char *copy = static_cast<char *>(std::malloc(text.size() + 4));
  if (!copy)
    throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  std::strcpy(copy + text.size(), cut ? "..." : "");
  g->bad_member = key;
  g->bad_value = copy;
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
    int32_t start_line = 1, end_line = 1;
    const bool start_ok = line_member(item, "start_line", 1, &start_line);
    const bool end_ok = line_member(item, "end_line", start_line, &end_line);
    std::string_view new_text = "";
    if (const auto m = item.FindMember("new_text"); m != item.MemberEnd() && m->value.IsString())
      new_text = std::string_view(m->value.GetString(), m->value.GetStringLength());
    file_edit_group *g = find_or_add_group(groups, std::string_view(path->GetString(), path->GetStringLength()));
    if (!g || !group_add_edit(g, start_line, end_line, new_text))
      return false;
    if (!start_ok || !end_ok)
      note_bad_member(g, item, start_ok ? "end_line" : "start_line");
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
  if (g->bad_member) {
    td_grep_set_last_error("Cannot edit '%s': %s %s is not a line number (an integer from -2147483648 to "
                           "2147483647)",
                           g->file_path, g->bad_member, g->bad_value);
    return false;
  }
  try {
    return apply_file_edits(g->file_path, g->edits, g->edit_count);
  } catch (const std::bad_alloc &) {
    // Only ever before the file is written: other groups still get their turn.
    td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
    return false;
  }
}

// "path: message" as a JSON string of valid UTF-8, whatever bytes the path
// holds or wherever the message was cut.
bool append_error_entry(td_strbuf *sb, const file_edit_group &g) {
  return td_strbuf_append_c(sb, '"') &&
         json_escape_append(sb, std::string_view(g.file_path, g.file_path_length)) &&
         json_escape_append(sb, ": ") && json_escape_append(sb, td_grep_get_last_error()) &&
         td_strbuf_append_c(sb, '"');
}

// The report when memory runs out after files may have been changed: the
// counts so far, so a host that retries knows what already happened.
char *out_of_memory(int64_t modified, int64_t total) {
  std::snprintf(s_fallback_report, sizeof s_fallback_report, kOutOfMemoryFormat, modified, total);
  return nullptr;
}

// Applies the groups in order of creation, releasing each once done, and
// composes the report. NULL when memory ran out for the report.
char *apply_groups(group_list *groups) {
  td_strbuf errors;
  td_strbuf_guard errors_guard(&errors);
  int64_t modified = 0, total = 0, failed = 0;
  for (int32_t i = 0; i < groups->count; ++i)
    total += groups->groups[i].edit_count;
  for (int32_t i = 0; i < groups->count; ++i) {
    file_edit_group *g = &groups->groups[i];
    if (apply_group(g)) {
      ++modified;
    } else if ((failed++ > 0 && !td_strbuf_append_c(&errors, ',')) || !append_error_entry(&errors, *g)) {
      return out_of_memory(modified, total);
    }
    file_edit_group_free(g);
  }
  td_strbuf report;
  td_strbuf_guard report_guard(&report);
  if (!td_strbuf_printf(&report, kReportFormat, failed ? "false" : "true", modified, total,
                        errors.text ? errors.text : ""))
    return out_of_memory(modified, total);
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
  std::free(group->bad_value);
  *group = file_edit_group{};
}

const char *grep_core_batch_fallback_report() {
  return s_fallback_report[0] ? s_fallback_report : kOutOfMemoryReport;
}

char *grep_core_batch_replace_json(const char *instructions_json) {
  s_fallback_report[0] = '\0';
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
