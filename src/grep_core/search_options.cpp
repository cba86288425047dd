#include "grep_core/search_options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>

#include "grep_core/base/json.h"
#include "grep_core/base/last_error.h"

namespace {

void free_list(char **list, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    std::free(list[i]);
  std::free(list);
}

// Throws std::bad_alloc when the copy or a larger list cannot be had.
void store_glob(char ***list, int32_t *count, int32_t *capacity, const char *bytes, std::size_t len) {
  if (*count == *capacity) {
    if (*capacity > INT32_MAX / 2)
      throw std::bad_alloc();
    const int32_t grown = *capacity ? *capacity * 2 : 8;
    auto **block = static_cast<char **>(std::realloc(*list, sizeof(char *) * static_cast<std::size_t>(grown)));
    if (!block)
      throw std::bad_alloc();
    *list = block;
    *capacity = grown;
  }
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (!copy)
    throw std::bad_alloc();
  std::memcpy(copy, bytes, len);
  copy[len] = '\0';
  (*list)[(*count)++] = copy;
}

bool is_glob_separator(char c) { return c == ' ' || c == ',' || c == ';'; }

void apply_bool(const td_json_value &root, const char *key, bool *field, bool negate) {
  const auto it = root.FindMember(key);
  if (it != root.MemberEnd() && it->value.IsBool())
    *field = it->value.GetBool() != negate;
}

void apply_int(const td_json_value &root, const char *key, int32_t *field) {
  const auto it = root.FindMember(key);
  if (it != root.MemberEnd())
    td_json_get_int32(it->value, field);
}

// "threads": 2 or more asks for that many workers (at most 64), -1 for one
// per CPU; every other value, like a value of another type, keeps the
// search on the caller's thread. Taken whole, not cut to 32 bits: a huge
// count is a request for many threads, not for a random number of them.
void apply_threads(const td_json_value &root, int32_t *field) {
  const auto it = root.FindMember("threads");
  if (it == root.MemberEnd())
    return;
  const td_json_value &v = it->value;
  if (v.IsInt64() && v.GetInt64() == GREP_OPTS_THREADS_ALL)
    *field = GREP_OPTS_THREADS_ALL;
  else if (v.IsInt64() && v.GetInt64() >= 2)
    *field = static_cast<int32_t>(std::min<int64_t>(v.GetInt64(), GREP_OPTS_MAX_THREADS));
  else if (!v.IsInt64() && v.IsUint64())
    *field = GREP_OPTS_MAX_THREADS; // beyond the signed range
}

// An array of strings, each element one entry kept whole; other elements
// are skipped. True when the key holds an array.
bool apply_string_array(const td_json_value &root, const char *key, char ***list, int32_t *count,
                        int32_t *capacity) {
  const auto it = root.FindMember(key);
  if (it == root.MemberEnd() || !it->value.IsArray())
    return false;
  for (const td_json_value &e : it->value.GetArray())
    if (e.IsString())
      store_glob(list, count, capacity, e.GetString(), e.GetStringLength());
  return true;
}

// A non-negative integer, or the field stays as it was (no limit).
void apply_limit(const td_json_value &root, const char *key, int64_t *field) {
  const auto it = root.FindMember(key);
  if (it != root.MemberEnd() && it->value.IsInt64() && it->value.GetInt64() >= 0)
    *field = it->value.GetInt64();
}

// A string is split into tokens; each string element of an array is one
// entry, kept whole (up to a NUL it may hold, as every entry is a C text).
void apply_globs(const td_json_value &root, const char *key, char ***list, int32_t *count,
                 int32_t *capacity) {
  const auto it = root.FindMember(key);
  if (it == root.MemberEnd())
    return;
  const td_json_value &v = it->value;
  if (v.IsString()) {
    add_globs_from_str(list, count, capacity, v.GetString());
  } else if (v.IsArray()) {
    for (const td_json_value &e : v.GetArray())
      if (e.IsString())
        store_glob(list, count, capacity, e.GetString(), std::strlen(e.GetString()));
  }
}

// "engine": a string names the dialect; a value of another type is ignored.
void apply_engine(const td_json_value &root, int8_t *field) {
  const auto it = root.FindMember("engine");
  if (it == root.MemberEnd() || !it->value.IsString())
    return;
  const std::string_view name(it->value.GetString(), it->value.GetStringLength());
  if (name == "re2")
    *field = GREP_ENGINE_RE2;
  else if (name == "pcre2")
    *field = GREP_ENGINE_PCRE2;
  else if (name == "auto")
    *field = GREP_ENGINE_AUTO;
  else
    *field = GREP_ENGINE_UNKNOWN;
}

// "cancel_fd": an integer naming a descriptor open in this process. Unlike
// the other members, a bad value fails the search: a host that asked for a
// way to stop it must not get a search that cannot be stopped.
bool apply_cancel_fd(const td_json_value &root, int32_t *field) {
  const auto it = root.FindMember("cancel_fd");
  if (it == root.MemberEnd())
    return true;
  const td_json_value &v = it->value;
  if (!v.IsInt64() || v.GetInt64() < 0 || v.GetInt64() > INT32_MAX) {
    td_grep_set_last_error("Invalid cancel_fd in options: not a file descriptor (a non-negative integer)");
    return false;
  }
  const auto fd = static_cast<int32_t>(v.GetInt64());
  if (fcntl(fd, F_GETFD) == -1) {
    td_grep_set_last_error("Invalid cancel_fd in options: %d is not an open file descriptor", static_cast<int>(fd));
    return false;
  }
  *field = fd;
  return true;
}

} // namespace

void grep_opts_init(grep_opts *opts) {
  std::memset(opts, 0, sizeof *opts);
  opts->case_sensitive = true;
  opts->builtin_excludes = true;
  opts->follow_links = true;
  opts->max_depth = -1;
  opts->max_filesize = -1;
  opts->max_results = 0;
  opts->context_lines = 0;
  opts->cancel_fd = -1;
}

void grep_opts_free(grep_opts *opts) {
  free_list(opts->include_globs, opts->include_glob_count);
  free_list(opts->exclude_globs, opts->exclude_glob_count);
  free_list(opts->exclude_dirs, opts->exclude_dir_count);
  free_list(opts->patterns, opts->pattern_count);
  free_list(opts->types, opts->type_count);
  free_list(opts->types_not, opts->type_not_count);
  std::free(opts->type_globs);
  std::free(opts->type_not_globs);
  std::memset(opts, 0, sizeof *opts);
}

void add_globs_from_str(char ***list, int32_t *count, int32_t *capacity, const char *text) {
  if (!text)
    return;
  const char *p = text;
  while (*p) {
    while (is_glob_separator(*p))
      ++p;
    if (!*p)
      break;
    const char *start = p;
    while (*p && !is_glob_separator(*p))
      ++p;
    store_glob(list, count, capacity, start, static_cast<std::size_t>(p - start));
  }
}

bool grep_opts_parse_json(grep_opts *opts, const char *options_json) {
  grep_opts_init(opts);
  if (!options_json || !*options_json)
    return true;
  td_json_document doc;
  if (!td_json_parse_strict(doc, options_json)) {
    td_grep_set_last_error("Invalid JSON in options: %s", options_json);
    return false;
  }
  if (!doc.IsObject())
    return true;
  // Fixed order: a later case key overrides an earlier one.
  apply_bool(doc, "regex", &opts->regex, false);
  apply_bool(doc, "case_sensitive", &opts->case_sensitive, false);
  apply_bool(doc, "case_insensitive", &opts->case_sensitive, true);
  apply_bool(doc, "ignore_case", &opts->case_sensitive, true);
  apply_bool(doc, "whole_word", &opts->whole_word, false);
  apply_int(doc, "max_results", &opts->max_results);
  apply_int(doc, "context_lines", &opts->context_lines);
  try {
    apply_globs(doc, "include_globs", &opts->include_globs, &opts->include_glob_count,
                &opts->include_glob_capacity);
    apply_globs(doc, "exclude_globs", &opts->exclude_globs, &opts->exclude_glob_count,
                &opts->exclude_glob_capacity);
    apply_globs(doc, "exclude_dirs", &opts->exclude_dirs, &opts->exclude_dir_count,
                &opts->exclude_dir_capacity);
    opts->has_patterns =
        apply_string_array(doc, "patterns", &opts->patterns, &opts->pattern_count, &opts->pattern_capacity);
    apply_string_array(doc, "types", &opts->types, &opts->type_count, &opts->type_capacity);
    apply_string_array(doc, "types_not", &opts->types_not, &opts->type_not_count,
                       &opts->type_not_capacity);
  } catch (...) {
    grep_opts_free(opts);
    throw;
  }
  apply_bool(doc, "submatches", &opts->submatches, false);
  apply_bool(doc, "gitignore", &opts->gitignore, false);
  apply_bool(doc, "hidden", &opts->hidden, false);
  apply_bool(doc, "builtin_excludes", &opts->builtin_excludes, false);
  apply_int(doc, "timeout_ms", &opts->timeout_ms);
  apply_threads(doc, &opts->threads);
  apply_engine(doc, &opts->engine);
  if (opts->engine != GREP_ENGINE_NONE)
    opts->regex = true;
  apply_bool(doc, "multiline", &opts->multiline, false);
  apply_bool(doc, "invert", &opts->invert, false);
  apply_bool(doc, "line_match", &opts->line_match, false);
  apply_int(doc, "max_per_file", &opts->max_per_file);
  apply_bool(doc, "files_without_match", &opts->files_without_match, false);
  int64_t depth = -1;
  apply_limit(doc, "max_depth", &depth);
  opts->max_depth = static_cast<int32_t>(std::min<int64_t>(depth, INT32_MAX));
  apply_limit(doc, "max_filesize", &opts->max_filesize);
  apply_bool(doc, "follow_links", &opts->follow_links, false);
  const td_json_value &root = doc;
  if (const auto it = root.FindMember("binary"); it != root.MemberEnd() && it->value.IsString())
    opts->binary_text = std::strcmp(it->value.GetString(), "text") == 0;
  apply_bool(doc, "report_errors", &opts->report_errors, false);
  apply_bool(doc, "summary", &opts->summary, false);
  if (!apply_cancel_fd(doc, &opts->cancel_fd)) {
    grep_opts_free(opts);
    grep_opts_init(opts);
    return false;
  }
  return true;
}
