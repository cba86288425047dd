#include "edit_core/batch_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "edit_core/edit_lock.h"
#include "edit_core/parallel_each.h"
#include "edit_core/path_within.h"
#include "edit_core/text_anchor.h"
#include "edit_core/unified_diff.h"
#include "grep_core/base/json.h"
#include "grep_core/base/json_text.h"
#include "grep_core/base/last_error.h"
#include "grep_core/base/strbuf.h"
#include "grep_core/text/text_file.h"

// What a group holds beyond plain line edits.
struct group_extra {
  // Guards of line items: the index of the edit (instruction order) and the
  // text its lines must have.
  std::vector<std::pair<int32_t, std::string>> guards;
  std::vector<text_anchor_item> anchors;
  // A whole-file item: the file's exact text must be `whole_old`, and becomes
  // `whole_new`. Only ever the one item of its file.
  bool whole = false;
  std::string whole_old, whole_new;
  int32_t items = 0;
  // The last pattern item whose edits this group took: one file reached by
  // two paths of a walk (a link beside its target) takes them once.
  int64_t pattern_item = -1;
  // A refusal known when collecting (a pattern item that failed as a whole).
  bool preset = false;
  std::string preset_error;
};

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
  int64_t pattern_items = 0; // pattern items collected so far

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
    if (g.file_path_length == path.size() && std::memcmp(g.file_path, path.data(), path.size()) == 0 &&
        !(g.extra && g.extra->preset))
      found = i;
  }
  dev_t device = 0;
  ino_t inode = 0;
  const bool has_identity = found < 0 && file_identity(path, &device, &inode);
  for (int32_t i = 0; i < list->count && found < 0 && has_identity; ++i) {
    const file_edit_group &g = list->groups[i];
    if (g.has_identity && g.device == device && g.inode == inode && !(g.extra && g.extra->preset))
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

group_extra &extra_of(file_edit_group *g) {
  if (!g->extra)
    g->extra = new group_extra;
  return *g->extra;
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
constexpr char kLineNumber[] = "a line number (an integer from -2147483648 to 2147483647)";

void note_bad_member(file_edit_group *g, const td_json_value &item, const char *key,
                     const char *expected = kLineNumber) {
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
  g->bad_expected = expected;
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

// A string member: `absent` (true) when missing, else true only when it is
// a string, whose bytes go to *out.
bool string_member(const td_json_value &item, const char *key, bool *absent, std::string_view *out) {
  const auto m = item.FindMember(key);
  *absent = m == item.MemberEnd();
  if (*absent)
    return true;
  if (!m->value.IsString())
    return false;
  *out = std::string_view(m->value.GetString(), m->value.GetStringLength());
  return true;
}

bool has_member(const td_json_value &item, const char *key) { return item.FindMember(key) != item.MemberEnd(); }

// A text-anchored item (old_text without line numbers) into its group.
void collect_anchor(file_edit_group *g, const td_json_value &item, std::string_view old_text,
                    std::string_view new_text) {
  text_anchor_item a;
  a.old_text.assign(old_text);
  a.new_text.assign(new_text);
  if (const auto m = item.FindMember("occurrence"); m != item.MemberEnd()) {
    if (m->value.IsInt() && m->value.GetInt() >= 1)
      a.occurrence = m->value.GetInt();
    else
      note_bad_member(g, item, "occurrence", "a count from 1");
  }
  if (const auto m = item.FindMember("all"); m != item.MemberEnd()) {
    if (m->value.IsBool())
      a.all = m->value.GetBool();
    else
      note_bad_member(g, item, "all", "true or false");
  }
  if (a.all && a.occurrence > 0)
    note_bad_member(g, item, "occurrence", "absent when 'all' is true");
  extra_of(g).anchors.push_back(std::move(a));
}

// A pattern item: the expander's lines, each a guarded line edit of its
// file's group; a refusal becomes the error entry of a group of its own.
bool collect_pattern(const td_json_value &item, pattern_item_expander expander, group_list *groups,
                     int64_t *counted) {
  std::string_view root = "";
  if (const auto m = item.FindMember("root"); m != item.MemberEnd() && m->value.IsString())
    root = std::string_view(m->value.GetString(), m->value.GetStringLength());
  std::vector<pattern_file_edits> files;
  bool ok = false;
  if (!expander)
    td_grep_set_last_error("Pattern items need the search, which this call does not offer");
  else
    ok = expander(item, &files);
  if (!ok) {
    const std::string message = td_grep_get_last_error();
    // A group of its own, never shared with a file's group.
    if (!make_room(&groups->groups, groups->count, &groups->capacity, kInitialGroups))
      return false;
    char *copy = copy_bytes(root);
    if (!copy)
      return false;
    file_edit_group &g = groups->groups[groups->count++];
    g = file_edit_group{};
    g.file_path = copy;
    g.file_path_length = root.size();
    group_extra &x = extra_of(&g);
    x.preset = true;
    x.preset_error = message;
    groups->last_group = -1;
    return true;
  }
  ++groups->pattern_items;
  for (pattern_file_edits &f : files) {
    file_edit_group *g = find_or_add_group(groups, f.path);
    if (!g)
      return false;
    group_extra &x = extra_of(g);
    if (x.pattern_item == groups->pattern_items)
      continue;
    x.pattern_item = groups->pattern_items;
    for (pattern_line_edit &e : f.lines) {
      // The whole line, break and all, so an emptied line stays a line.
      e.new_line.push_back('\n');
      x.guards.emplace_back(g->edit_count, std::move(e.old_line));
      if (!group_add_edit(g, e.line_number, e.line_number, e.new_line))
        return false;
    }
    *counted += f.matches;
  }
  return true;
}

// Gathers every well-formed item into its file's group. False when memory
// ran out.
bool collect_edits(const td_json_value &list, group_list *groups, pattern_item_expander expander,
                   int64_t *counted) {
  for (auto it = list.Begin(); it != list.End(); ++it) {
    const td_json_value &item = *it;
    if (!item.IsObject())
      continue;
    const td_json_value *path = item_path(item);
    if (!path) {
      // No file: a pattern item when it names a pattern, else skipped.
      if (!has_member(item, "file") && !has_member(item, "file_path") && has_member(item, "pattern")) {
        if (!collect_pattern(item, expander, groups, counted))
          return false;
      }
      continue;
    }
    int32_t start_line = 1, end_line = 1;
    const bool start_ok = line_member(item, "start_line", 1, &start_line);
    const bool end_ok = line_member(item, "end_line", start_line, &end_line);
    bool text_absent = true, old_absent = true;
    std::string_view new_text = "", old_text;
    const bool text_ok = string_member(item, "new_text", &text_absent, &new_text);
    const bool old_ok = string_member(item, "old_text", &old_absent, &old_text);
    bool whole = false;
    const auto whole_m = item.FindMember("whole_file");
    const bool whole_ok = whole_m == item.MemberEnd() || whole_m->value.IsBool();
    if (whole_ok && whole_m != item.MemberEnd())
      whole = whole_m->value.GetBool();
    const bool has_lines = has_member(item, "start_line") || has_member(item, "end_line");
    file_edit_group *g = find_or_add_group(groups, std::string_view(path->GetString(), path->GetStringLength()));
    if (!g)
      return false;
    ++*counted;
    if (!text_ok)
      note_bad_member(g, item, "new_text", "a string");
    if (!old_ok)
      note_bad_member(g, item, "old_text", "a string");
    if (!whole_ok)
      note_bad_member(g, item, "whole_file", "true or false");
    if (whole) {
      group_extra &x = extra_of(g);
      ++x.items;
      if (old_absent)
        note_bad_member(g, item, "whole_file", "with an 'old_text'");
      x.whole = true;
      x.whole_old.assign(old_text);
      x.whole_new.assign(new_text);
      continue;
    }
    if (!old_absent && !has_lines) {
      collect_anchor(g, item, old_text, new_text);
      continue;
    }
    if (!old_absent)
      extra_of(g).guards.emplace_back(g->edit_count, std::string(old_text));
    if (!group_add_edit(g, start_line, end_line, new_text))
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

// The members of the root object beyond "edits".
struct batch_options {
  bool dry_run = false;
  bool atomic = false;
  bool undo = false;
  // A batch that writes reports each file's diff, and leaves alone a file
  // whose bytes it would not change.
  bool diff = false;
  bool has_within = false;
  std::string within;
  confinement root; // opened when has_within
};

// A file's result before it is stored: the text to store in `encoding`, and
// when the batch needs it the text it had.
struct prepared_file {
  // With "within": the file's real directory, held, and the path through it
  // that the load, the lock and the store use.
  fd_guard dir_fd;
  std::string through;
  edit_lock lock; // from the load to the end of the store
  td_unique_text text;
  int32_t encoding = TEXT_ENC_UTF8;
  // The text it had, when the batch needs it: the loaded text itself.
  td_unique_text original_text;
  size_t original_size = 0;
  bool keep_original = false;
  bool unchanged = false; // with "diff": the new text is the file's own

  // Lets the texts go before the object itself goes.
  void let_texts_go() {
    text.reset();
    original_text.reset();
  }
  // And the lock.
  void let_go() {
    lock.release();
    let_texts_go();
  }
  std::string_view original() const { return {original_text ? original_text.get() : "", original_size}; }
  // Takes the loaded text as the original, when the batch needs one.
  void keep(td_unique_text *loaded, size_t size) {
    if (keep_original) {
      original_text = std::move(*loaded);
      original_size = size;
    }
  }
};

bool check_group(const file_edit_group *g) {
  if (std::memchr(g->file_path, '\0', g->file_path_length)) {
    td_grep_set_last_error("Cannot edit '%s': the file path holds a NUL byte", g->file_path);
    return false;
  }
  if (g->extra && g->extra->preset) {
    td_grep_set_last_error("%s", g->extra->preset_error.c_str());
    return false;
  }
  if (g->nul_text_edit >= 0) {
    const line_edit &e = g->edits[g->nul_text_edit];
    td_grep_set_last_error("Cannot edit '%s': the new text for lines %d-%d holds a NUL byte", g->file_path,
                           e.start_line, e.end_line);
    return false;
  }
  if (g->bad_member) {
    td_grep_set_last_error("Cannot edit '%s': %s %s is not %s", g->file_path, g->bad_member, g->bad_value,
                           g->bad_expected);
    return false;
  }
  if (g->extra && g->extra->whole && (g->extra->items > 1 || g->edit_count > 0 || !g->extra->anchors.empty())) {
    td_grep_set_last_error("Cannot edit '%s': a whole-file item must be the only item of its file", g->file_path);
    return false;
  }
  return true;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The path a file is loaded and stored through: its own, or under "within"
// the one through its held directory.
const char *store_path(const file_edit_group &g, const prepared_file &p) {
  return p.through.empty() ? g.file_path : p.through.c_str();
}

// A message that names the path through the held directory names the
// group's path instead.
void name_the_path(const file_edit_group &g, const prepared_file &p) {
  if (p.through.empty())
    return;
  std::string message = td_grep_get_last_error();
  for (size_t at = message.find(p.through); at != std::string::npos; at = message.find(p.through, at))
    message.replace(at, p.through.size(), g.file_path), at += g.file_path_length;
  td_grep_set_last_error("%s", message.c_str());
}

// The line edits of a group's anchors into the group.
bool add_anchored_edits(file_edit_group *g, const char *path, const std::vector<anchored_edit> &anchored) {
  for (const anchored_edit &a : anchored) {
    if (has_nul(a.text)) {
      td_grep_set_last_error("Cannot edit '%s': the new text for lines %d-%d holds a NUL byte", path,
                             a.start_line, a.end_line);
      return false;
    }
    if (!group_add_edit(g, a.start_line, a.end_line, a.text))
      throw std::bad_alloc();
  }
  return true;
}

// Loads the group's file and computes its new text; nothing is written.
bool prepare_group(file_edit_group *g, const batch_options &opts, prepared_file *out) {
  if (!check_group(g))
    return false;
  const char *path = g->file_path;
  const group_extra *x = g->extra;
  if (opts.has_within) {
    if (!opts.root.resolve(path, &out->dir_fd, &out->through))
      return false;
    out->lock.acquire(out->through.c_str());
  }
  uint64_t len = 0;
  int32_t ending = LINE_END_LF;
  td_unique_text text(read_file_to_utf8_whole(store_path(*g, *out), &len, &out->encoding, &ending));
  if (!text) {
    name_the_path(*g, *out);
    return false;
  }
  // The line model ends a text at its first NUL; storing it would cut the file.
  if (std::memchr(text.get(), '\0', len)) {
    td_grep_set_last_error("Cannot edit '%s': the file holds a NUL byte", path);
    return false;
  }
  out->keep_original = opts.dry_run || opts.undo || opts.atomic || opts.diff;
  if (x && x->whole) {
    if (std::string_view(text.get(), len) != x->whole_old) {
      td_grep_set_last_error("Text of '%s' has changed", path);
      return false;
    }
    if (has_nul(x->whole_new)) {
      td_grep_set_last_error("Cannot edit '%s': the new text holds a NUL byte", path);
      return false;
    }
    out->keep(&text, len);
    out->text.reset(copy_bytes(x->whole_new));
    if (!out->text)
      throw std::bad_alloc();
    out->unchanged = opts.diff && out->original() == out->text.get();
    return true;
  }
  const bool ends_with_break = len > 0 && (text.get()[len - 1] == '\n' || text.get()[len - 1] == '\r');
  // Most files already are what joining their lines gives: they are edited
  // as they are, without a string per line.
  joined_text jt;
  if (jt.read(std::string_view(text.get(), len), ending)) {
    if (x) {
      for (const auto &[index, guard] : x->guards) {
        const line_edit &e = g->edits[index];
        if (!guard_holds(jt, e.start_line, e.end_line, guard)) {
          td_grep_set_last_error("Text of lines %d-%d in '%s' has changed", e.start_line, e.end_line, path);
          return false;
        }
      }
      std::vector<anchored_edit> anchored;
      if (!x->anchors.empty() &&
          (!anchors_to_line_edits(path, jt, x->anchors, &anchored) || !add_anchored_edits(g, path, anchored)))
        return false;
    }
    size_t size = len;
    if (g->edit_count == 0)
      out->text.reset(out->keep_original ? copy_bytes(jt.text) : text.release());
    else if (!edit_joined_text(path, jt, g->edits, g->edit_count, out->encoding, &out->text, &size))
      return false;
    if (!out->text)
      throw std::bad_alloc();
    out->keep(&text, len);
    out->unchanged = opts.diff && out->original() == std::string_view(out->text.get(), size);
    return true;
  }
  line_array la;
  line_array_guard la_guard(&la);
  const bool split = split_into_lines(text.get(), &la);
  out->keep(&text, len);
  text.reset();
  if (!split) {
    td_grep_set_last_error("Failed to split lines in '%s'", path);
    return false;
  }
  if (x) {
    for (const auto &[index, guard] : x->guards) {
      const line_edit &e = g->edits[index];
      if (!guard_holds(la, e.start_line, e.end_line, guard)) {
        td_grep_set_last_error("Text of lines %d-%d in '%s' has changed", e.start_line, e.end_line, path);
        return false;
      }
    }
    if (!x->anchors.empty()) {
      std::vector<anchored_edit> anchored;
      if (!anchors_to_line_edits(path, la, ends_with_break, x->anchors, &anchored) ||
          !add_anchored_edits(g, path, anchored))
        return false;
    }
  }
  if (g->edit_count > 0 && !edit_loaded_lines(path, &la, g->edits, g->edit_count, out->encoding))
    return false;
  out->text.reset(join_lines(&la, ending));
  if (!out->text) {
    td_grep_set_last_error("Out of memory joining lines for '%s'", path);
    return false;
  }
  out->unchanged = opts.diff && out->original() == out->text.get();
  return true;
}

// The bytes a file holds for a text in `encoding`, for its diff: the mark
// belongs to the first line. UTF-16 files are shown as their text.
std::string file_bytes(std::string_view text, int32_t encoding) {
  std::string bytes = encoding == TEXT_ENC_UTF8_BOM ? "\xEF\xBB\xBF" : "";
  bytes.append(text);
  return bytes;
}

// "path: message" as a JSON string of valid UTF-8, whatever bytes the path
// holds or wherever the message was cut.
bool append_error_entry(td_strbuf *sb, std::string_view path) {
  return td_strbuf_append_c(sb, '"') && json_escape_append(sb, path) && json_escape_append(sb, ": ") &&
         json_escape_append(sb, td_grep_get_last_error()) && td_strbuf_append_c(sb, '"');
}

// The report when memory runs out after files may have been changed: the
// counts so far, so a host that retries knows what already happened.
char *out_of_memory(int64_t modified, int64_t total) {
  std::snprintf(s_fallback_report, sizeof s_fallback_report, kOutOfMemoryFormat, modified, total);
  return nullptr;
}

// What a batch with the root members gathers on its way to the report.
struct batch_outcome {
  td_strbuf errors;
  int64_t failed = 0;
  int64_t modified = 0;
  std::string files; // dry run: the "files" array's elements
  std::string undo;  // the undo batch's items
  bool synced_badly = false; // files were changed, their directory not synced

  batch_outcome() { td_strbuf_init(&errors); }
  batch_outcome(const batch_outcome &) = delete;
  batch_outcome &operator=(const batch_outcome &) = delete;
  ~batch_outcome() { td_strbuf_free(&errors); }

  bool fail(std::string_view path) {
    return (failed++ == 0 || td_strbuf_append_c(&errors, ',')) && append_error_entry(&errors, path);
  }
};

// A JSON string of `text` (valid UTF-8 whatever its bytes), appended.
void append_json_string(std::string *out, std::string_view text) {
  td_strbuf sb;
  td_strbuf_guard guard(&sb);
  if (!td_strbuf_append_c(&sb, '"') || !json_escape_append(&sb, text) || !td_strbuf_append_c(&sb, '"'))
    throw std::bad_alloc();
  out->append(sb.text, sb.length);
}

// The undo batch's item of a file.
std::string undo_entry(const file_edit_group &g, const prepared_file &p) {
  std::string u = "{\"file\":";
  append_json_string(&u, std::string_view(g.file_path, g.file_path_length));
  u += ",\"whole_file\":true,\"old_text\":";
  append_json_string(&u, p.text.get());
  u += ",\"new_text\":";
  append_json_string(&u, p.original());
  u += "}";
  return u;
}

void note_undo_entry(batch_outcome *o, const std::string &entry) {
  if (!o->undo.empty())
    o->undo.push_back(',');
  o->undo += entry;
}

void note_undo(batch_outcome *o, const file_edit_group &g, const prepared_file &p) {
  note_undo_entry(o, undo_entry(g, p));
}

// The "files" element of a file's diff, or "" when it does not change.
std::string diff_entry(const file_edit_group &g, const prepared_file &p) {
  const std::string_view path(g.file_path, g.file_path_length);
  // Only a mark makes the file's bytes differ from its text.
  const std::string diff = p.encoding == TEXT_ENC_UTF8_BOM
                               ? unified_diff(path, file_bytes(p.original(), p.encoding), file_bytes(p.text.get(), p.encoding))
                               : unified_diff(path, p.original(), p.text.get());
  if (diff.empty())
    return {};
  std::string f = "{\"file\":";
  append_json_string(&f, path);
  f += ",\"diff\":";
  append_json_string(&f, diff);
  f += "}";
  return f;
}

void note_entry(batch_outcome *o, const std::string &entry) {
  if (entry.empty())
    return;
  if (!o->files.empty())
    o->files.push_back(',');
  o->files += entry;
}

void note_diff(batch_outcome *o, const file_edit_group &g, const prepared_file &p) { note_entry(o, diff_entry(g, p)); }

// What one file's work on a helper thread left for the caller's thread,
// which folds the outcomes in the batch's order: the report, the last-error
// text and every count are then those of doing the files one by one.
struct file_outcome {
  bool ok = false;
  bool out_of_memory = false; // the step ran out of memory (the message could not be kept either)
  std::string message;        // the last-error text of a failure
  std::string entry;          // the diff's "files" element
  std::string undo;           // the undo batch's item

  // Keeps this thread's last-error text as the failure.
  void failed() noexcept {
    ok = false;
    try {
      message = td_grep_get_last_error();
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
    }
  }
  // Makes it this thread's last-error text again.
  void restore(const file_edit_group &g) const {
    if (out_of_memory)
      td_grep_set_last_error("Out of memory writing file '%s'", g.file_path);
    else
      td_grep_set_last_error("%s", message.c_str());
  }
};

// Helper threads only where each file's work is its own: under "within"
// each file is resolved and locked as it is reached, so one at a time.
std::size_t file_threads(const batch_options &opts) { return opts.has_within ? 1 : batch_threads(); }
constexpr std::size_t kFilesPerThread = 2;

// The files a batch prepares without storing (a dry run, an atomic batch):
// two groups of one file would each start from its old text, and the later
// would undo the earlier. Groups are made per file, but a file that could
// not be examined then (or appeared since) is told apart only here.
struct seen_files {
  std::vector<std::pair<dev_t, ino_t>> ids;

  bool check(const file_edit_group &g) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!file_identity(std::string_view(g.file_path, g.file_path_length), &device, &inode)) {
      const td_errno_text why(errno);
      td_grep_set_last_error("Cannot open file '%s': %s", g.file_path, why.str);
      return false;
    }
    for (const auto &[d, i] : ids) {
      if (d == device && i == inode) {
        td_grep_set_last_error("Cannot edit '%s': another path of this batch names the same file", g.file_path);
        return false;
      }
    }
    ids.emplace_back(device, inode);
    return true;
  }
};

// A file's outcome as the batch's order meets it: its own failure made the
// last-error text again, or else refused when an earlier path of the batch
// named the same file. False when the file failed.
bool settle_in_order(const file_outcome &d, const file_edit_group *g, seen_files *seen) {
  if (!d.ok) {
    d.restore(*g);
    return false;
  }
  try {
    return seen->check(*g);
  } catch (const std::bad_alloc &) {
    td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
    return false;
  }
}

// Each file on its own: prepared and stored at once, a failure leaving it
// untouched and the others going on.
bool apply_each(group_list *groups, const batch_options &opts, batch_outcome *o, dir_sync_set *dirs) {
  seen_files seen;
  if (opts.dry_run && file_threads(opts) > 1) {
    // Nothing is stored: the files are prepared side by side, and their
    // outcomes folded in order.
    std::vector<file_outcome> done(static_cast<size_t>(groups->count));
    parallel_each(done.size(), file_threads(opts), kFilesPerThread, [&](size_t i) {
      file_edit_group *g = &groups->groups[i];
      file_outcome &d = done[i];
      try {
        prepared_file p;
        p.lock.acquire(g->file_path);
        d.ok = prepare_group(g, opts, &p);
        if (d.ok)
          d.entry = diff_entry(*g, p);
        else
          d.failed();
      } catch (const std::bad_alloc &) {
        td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
        d.failed();
      }
    });
    for (int32_t i = 0; i < groups->count; ++i) {
      file_edit_group *g = &groups->groups[i];
      const file_outcome &d = done[static_cast<size_t>(i)];
      bool ok = settle_in_order(d, g, &seen);
      try {
        if (ok)
          note_entry(o, d.entry);
      } catch (const std::bad_alloc &) {
        td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
        ok = false;
      }
      if (!ok && !o->fail(std::string_view(g->file_path, g->file_path_length)))
        return false;
      file_edit_group_free(g);
    }
    return true;
  }
  for (int32_t i = 0; i < groups->count; ++i) {
    file_edit_group *g = &groups->groups[i];
    prepared_file p;
    bool ok;
    try {
      if (!opts.has_within)
        p.lock.acquire(g->file_path);
      ok = prepare_group(g, opts, &p) && (!opts.dry_run || seen.check(*g)) &&
           (opts.dry_run || p.unchanged ||
            // Under "within" the directory is reached through a descriptor
            // that ends with the file: it is synced at once.
            write_file_from_utf8_deferred(store_path(*g, p), p.text.get(), p.encoding,
                                          opts.has_within ? nullptr : dirs, opts.has_within));
      if (!ok)
        name_the_path(*g, p);
      if (ok && (opts.dry_run || opts.diff))
        note_diff(o, *g, p);
      if (ok && opts.undo && !opts.dry_run && !p.unchanged)
        note_undo(o, *g, p);
    } catch (const std::bad_alloc &) {
      // Only ever before the file is written: other groups still get their turn.
      td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
      ok = false;
    }
    if (ok && !opts.dry_run && !p.unchanged)
      ++o->modified;
    if (!ok && !o->fail(std::string_view(g->file_path, g->file_path_length)))
      return false;
    file_edit_group_free(g);
  }
  return true;
}

// Every file of the batch locked until the batch ends, in the order of
// their device and inode numbers: two batches that lock the same files
// then never each wait for the other.
void lock_all(const group_list &groups, std::vector<prepared_file> *prepared) {
  std::vector<int32_t> order(static_cast<size_t>(groups.count));
  for (int32_t i = 0; i < groups.count; ++i)
    order[static_cast<size_t>(i)] = i;
  const auto key = [&](int32_t i) {
    const file_edit_group &g = groups.groups[i];
    return std::make_tuple(!g.has_identity, g.device, g.inode, i);
  };
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
  // A file two groups name (one that could not be examined when the groups
  // were made) is locked once: a second lock of it would wait for the first
  // for ever. The second group is refused before anything is written.
  std::vector<std::pair<dev_t, ino_t>> locked;
  for (const int32_t i : order) {
    const file_edit_group &g = groups.groups[i];
    dev_t device = 0;
    ino_t inode = 0;
    // Nor is a path that cannot be examined now: it may name a file locked
    // already. Its load fails, or the check for a second path refuses it.
    if (!file_identity(std::string_view(g.file_path, g.file_path_length), &device, &inode) ||
        std::find(locked.begin(), locked.end(), std::make_pair(device, inode)) != locked.end())
      continue;
    locked.emplace_back(device, inode);
    (*prepared)[static_cast<size_t>(i)].lock.acquire(g.file_path);
  }
}

// Under "within" the directories are reached through descriptors held by
// the prepared files: they are synced before those go.
void sync_held_directories(const batch_options &opts, dir_sync_set *dirs, batch_outcome *o) {
  if (!opts.has_within || dirs->dirs.empty())
    return;
  if (!sync_directories(dirs)) {
    td_grep_set_last_error("Cannot sync a directory beneath '%s' after its files were written", opts.within.c_str());
    o->synced_badly = true;
    (void)o->fail(opts.within);
  }
}

// All files or none: every file prepared, then staged beside itself, and
// only then renamed into place; a failure on the way puts back what was
// renamed. Each original is kept under a second name until the end.
bool apply_atomic(group_list *groups, const batch_options &opts, batch_outcome *o, dir_sync_set *dirs) {
  const size_t count = static_cast<size_t>(groups->count);
  std::vector<prepared_file> prepared(count);
  // Under "within" each file is locked once it is resolved.
  if (!opts.has_within)
    lock_all(*groups, &prepared);
  std::vector<staged_file> staged(count);
  const auto finish_all = [&] {
    for (staged_file &f : staged)
      staged_file_finish(&f);
  };
  // Each file is loaded, edited, staged in a synced temporary and its
  // original given a second name in one go, side by side with the others;
  // then its texts go (a file written in place keeps its original for the
  // repair), so memory is reused from file to file. Nothing is renamed yet:
  // the outcomes are folded in the batch's order below, and a failure
  // anywhere removes every temporary.
  std::vector<file_outcome> done(count), stage(count);
  parallel_each(count, file_threads(opts), kFilesPerThread, [&](size_t i) {
    file_edit_group *g = &groups->groups[i];
    prepared_file &p = prepared[i];
    file_outcome &d = stage[i];
    try {
      done[i].ok = prepare_group(g, opts, &p);
    } catch (const std::bad_alloc &) {
      td_grep_set_last_error("Out of memory writing file '%s'", g->file_path);
      done[i].ok = false;
    }
    if (!done[i].ok) {
      done[i].failed();
      return;
    }
    try {
      d.ok = p.unchanged || (stage_file_from_utf8(store_path(*g, p), p.text.get(), p.encoding, &staged[i],
                                                  opts.has_within) &&
                             staged_file_keep(&staged[i]));
      if (!d.ok) {
        name_the_path(*g, p);
        d.failed();
        return;
      }
      if (!p.unchanged && opts.diff)
        d.entry = diff_entry(*g, p);
      if (!p.unchanged && opts.undo)
        d.undo = undo_entry(*g, p);
      if (!staged[i].in_place)
        p.let_texts_go();
    } catch (const std::bad_alloc &) {
      d.ok = false;
      d.out_of_memory = true;
    }
  });
  seen_files seen;
  for (int32_t i = 0; i < groups->count; ++i) {
    file_edit_group *g = &groups->groups[i];
    const file_outcome &d = done[static_cast<size_t>(i)];
    if (!settle_in_order(d, g, &seen) && !o->fail(std::string_view(g->file_path, g->file_path_length))) {
      finish_all();
      return false;
    }
  }
  if (o->failed > 0) {
    finish_all();
    return true;
  }
  // The first failure to stage, in the batch's order, is the one reported.
  for (size_t i = 0; i < count; ++i) {
    const file_outcome &d = stage[i];
    if (d.ok)
      continue;
    finish_all();
    if (d.out_of_memory && d.message.empty())
      throw std::bad_alloc(); // as a store that ran out of memory on the caller's thread
    const file_edit_group *g = &groups->groups[i];
    d.restore(*g);
    return o->fail(std::string_view(g->file_path, g->file_path_length));
  }
  for (int32_t i = 0; i < groups->count; ++i) {
    file_edit_group *g = &groups->groups[i];
    if (prepared[static_cast<size_t>(i)].unchanged || staged_file_commit(&staged[static_cast<size_t>(i)], dirs))
      continue;
    name_the_path(*g, prepared[static_cast<size_t>(i)]);
    if (!o->fail(std::string_view(g->file_path, g->file_path_length))) {
      finish_all();
      return false;
    }
    // Put back, newest first, every file already renamed or written.
    for (int32_t j = i; j >= 0; --j) {
      staged_file &f = staged[static_cast<size_t>(j)];
      file_edit_group *h = &groups->groups[j];
      const prepared_file &p = prepared[static_cast<size_t>(j)];
      bool back = true;
      if (p.unchanged)
        continue;
      if (f.in_place && f.committed)
        back = write_file_from_utf8_deferred(store_path(*h, p), p.original().data(), p.encoding, dirs,
                                             opts.has_within);
      else
        back = staged_file_revert(&f, dirs);
      if (!back)
        (void)o->fail(std::string_view(h->file_path, h->file_path_length));
    }
    finish_all();
    sync_held_directories(opts, dirs, o);
    return true;
  }
  o->modified = 0;
  for (const prepared_file &p : prepared)
    o->modified += p.unchanged ? 0 : 1;
  // The kept originals removed and the locks let go, side by side.
  parallel_each(count, file_threads(opts), kFilesPerThread * 8, [&](size_t i) {
    staged_file_finish(&staged[i]);
    if (!opts.has_within) // under "within" the held directories are synced first
      prepared[i].let_go();
  });
  sync_held_directories(opts, dirs, o);
  for (size_t i = 0; i < count; ++i) {
    if (!stage[i].undo.empty())
      note_undo_entry(o, stage[i].undo);
    note_entry(o, stage[i].entry);
  }
  return true;
}

// Applies the groups in order of creation and composes the report. NULL
// when memory ran out for the report.
char *apply_groups(group_list *groups, const batch_options &opts, bool extended, int64_t total) {
  batch_outcome o;
  dir_sync_set dirs;
  bool ok;
  try {
    ok = opts.atomic && !opts.dry_run ? apply_atomic(groups, opts, &o, &dirs) : apply_each(groups, opts, &o, &dirs);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  // All or none: a failure before the renames changed nothing. (A directory
  // that cannot be synced afterwards leaves the files changed, and says so.)
  if (opts.atomic && o.failed > 0 && !o.synced_badly)
    o.modified = 0;
  // The new names of the files stored, made durable once per directory.
  std::string failed_dir;
  if (!dirs.dirs.empty() && !sync_directories(&dirs, &failed_dir) && ok)
    ok = o.fail(failed_dir);
  if (!ok)
    return out_of_memory(o.modified, total);
  td_strbuf report;
  td_strbuf_guard report_guard(&report);
  if (!extended) {
    if (!td_strbuf_printf(&report, kReportFormat, o.failed ? "false" : "true", o.modified, total,
                          o.errors.text ? o.errors.text : ""))
      return out_of_memory(o.modified, total);
    return td_strbuf_detach(&report);
  }
  try {
    std::string tail;
    if (opts.dry_run || opts.diff)
      tail += ",\"files\":[" + o.files + "]";
    if (opts.undo && !opts.dry_run) {
      std::string undo_batch = "{\"atomic\":true,";
      if (opts.has_within) {
        undo_batch += "\"within\":";
        append_json_string(&undo_batch, opts.within);
        undo_batch += ",";
      }
      undo_batch += "\"edits\":[" + o.undo + "]}";
      tail += ",\"undo\":";
      append_json_string(&tail, undo_batch);
    }
    if (!td_strbuf_printf(&report, "{\"success\":%s,\"files_modified\":%" PRId64 ",\"total_edits\":%" PRId64
                                   ",\"errors\":[%s]",
                          o.failed ? "false" : "true", o.modified, total, o.errors.text ? o.errors.text : "") ||
        !td_strbuf_append_len(&report, tail.data(), tail.size()) || !td_strbuf_append_c(&report, '}'))
      return out_of_memory(o.modified, total);
  } catch (const std::bad_alloc &) {
    return out_of_memory(o.modified, total);
  }
  return td_strbuf_detach(&report);
}

char *fixed_report(const char *message, const char *report) {
  td_grep_set_last_error("%s", message);
  return strdup(report);
}

// A report for root members that are not what they must be; nothing touched.
char *bad_option_report(const char *message) {
  td_grep_set_last_error("%s", message);
  td_strbuf report;
  td_strbuf_guard guard(&report);
  if (!td_strbuf_append(&report, "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"") ||
      !json_escape_append(&report, message) || !td_strbuf_append(&report, "\"]}"))
    return nullptr;
  return td_strbuf_detach(&report);
}

// Reads the root object's members; false with the message of the first
// that is not what it must be.
bool read_batch_options(const td_json_value &root, batch_options *opts, bool *extended, std::string *message) {
  *extended = false;
  if (!root.IsObject())
    return true;
  const struct {
    const char *key;
    bool *flag;
  } flags[] = {{"dry_run", &opts->dry_run}, {"atomic", &opts->atomic}, {"undo", &opts->undo}, {"diff", &opts->diff}};
  for (const auto &f : flags) {
    const auto m = root.FindMember(f.key);
    if (m == root.MemberEnd())
      continue;
    if (!m->value.IsBool()) {
      *message = std::string("'") + f.key + "' must be true or false";
      return false;
    }
    *f.flag = m->value.GetBool();
    *extended = true;
  }
  if (const auto m = root.FindMember("within"); m != root.MemberEnd()) {
    if (!m->value.IsString() || m->value.GetStringLength() == 0 ||
        has_nul(std::string_view(m->value.GetString(), m->value.GetStringLength()))) {
      *message = "'within' must be the path of a directory";
      return false;
    }
    opts->has_within = true;
    opts->within.assign(m->value.GetString(), m->value.GetStringLength());
    *extended = true;
  }
  return true;
}

} // namespace

void file_edit_group_free(file_edit_group *group) {
  for (int32_t i = 0; i < group->edit_count; ++i)
    std::free(const_cast<char *>(group->edits[i].new_text));
  std::free(group->edits);
  std::free(group->file_path);
  std::free(group->bad_value);
  delete group->extra;
  *group = file_edit_group{};
}

const char *grep_core_batch_fallback_report() {
  return s_fallback_report[0] ? s_fallback_report : kOutOfMemoryReport;
}

char *grep_core_batch_replace_json(const char *instructions_json, pattern_item_expander expander) {
  s_fallback_report[0] = '\0';
  if (!instructions_json || !*instructions_json)
    return fixed_report("Empty batch instructions JSON", kEmptyInputReport);
  group_list groups;
  batch_options opts;
  bool extended = false;
  int64_t total = 0;
  try {
    // The document lives only while the edits are collected, so it and the
    // file contents are never held at once.
    td_json_document doc;
    if (!td_json_parse_strict(doc, instructions_json))
      return fixed_report("Invalid JSON in batch instructions", kInvalidJsonReport);
    const td_json_value *list = find_edits_list(doc);
    if (!list)
      return fixed_report("Expected 'edits' array in JSON", kMissingEditsReport);
    std::string message;
    if (!read_batch_options(doc, &opts, &extended, &message))
      return bad_option_report(message.c_str());
    if (opts.has_within && !opts.root.open(opts.within))
      return bad_option_report(std::string(td_grep_get_last_error()).c_str());
    if (!collect_edits(*list, &groups, expander, &total))
      return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr; // no file has been touched yet
  }
  return apply_groups(&groups, opts, extended, total);
}
