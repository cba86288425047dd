// The options of one search, read from the options JSON text of the search
// exports: which matcher, case and word switches, the result limit, the
// context window, the three glob lists of the tree walk, what the walk
// leaves out and a time budget.
#pragma once

#include "grep_core/base/ownership.h"

#include <cstdint>

// The most worker threads one search may use.
inline constexpr int32_t GREP_OPTS_MAX_THREADS = 64;
// "threads": -1, one worker per online CPU.
inline constexpr int32_t GREP_OPTS_THREADS_ALL = -1;

struct grep_opts {
  bool regex;          // pattern engine instead of the literal finder
  bool case_sensitive; // default true
  bool whole_word;     // literal search only
  int32_t max_results; // > 0: stop once this many lines matched
  int32_t context_lines;
  // Each glob list is a heap block of *_capacity owned copies, the first
  // *_count in use, in the order given; it grows as needed, so no glob is
  // ever dropped.
  char **include_globs;
  int32_t include_glob_count;
  int32_t include_glob_capacity;
  char **exclude_globs;
  int32_t exclude_glob_count;
  int32_t exclude_glob_capacity;
  char **exclude_dirs;
  int32_t exclude_dir_count;
  int32_t exclude_dir_capacity;
  // Extension, off by default: each match object also lists every match in
  // its line ("submatches"), for hosts that highlight them.
  bool submatches;
  // Walk extensions, all off by default.
  bool gitignore;        // the walk honours .gitignore, .ignore and info/exclude
  bool hidden;           // the walk takes dot files and dot directories (never .git)
  bool builtin_excludes; // default true: node_modules, build, bin, ... are not entered
  int32_t timeout_ms;    // > 0: stop once this many milliseconds have passed
  // Worker threads of a tree search: 0 none (everything on the caller's
  // thread), 2 to GREP_OPTS_MAX_THREADS, or GREP_OPTS_THREADS_ALL.
  int32_t threads;
  // Extension, off by default: a full regular-expression dialect for the
  // pattern ("engine", implies regex), and matches that may span lines.
  int8_t engine; // grep_opts_engine
  bool multiline;
  // Line and file questions, all off by default.
  bool invert;               // the lines that do not match are the results
  bool line_match;           // a line matches only when the whole line does
  int32_t max_per_file;      // > 0: each file stops after this many results
  bool files_without_match;  // the results are the files searched that hold no match
  // More patterns; a line matches when any does (the search's own pattern
  // joins them when it is not empty). An owned list like the glob lists.
  char **patterns;
  int32_t pattern_count;
  int32_t pattern_capacity;
  bool has_patterns; // "patterns" was given as an array
  // Walk limits.
  int32_t max_depth;     // >= 0: directories below this depth are not entered; -1 none
  int64_t max_filesize;  // >= 0: bigger files are passed over; -1 none
  bool follow_links;     // default true: links met in the walk are followed
  bool binary_text;      // files holding NUL are searched as text
  // File types by name (search_core/file_types.h), owned lists.
  char **types;
  int32_t type_count;
  int32_t type_capacity;
  char **types_not;
  int32_t type_not_count;
  int32_t type_not_capacity;
  // Their globs, resolved by the search (search_core/file_types.h): heap
  // blocks of pointers into the built-in table.
  const char **type_globs;
  int32_t type_glob_count;
  const char **type_not_globs;
  int32_t type_not_glob_count;
  bool report_errors; // files and directories that could not be read are reported
  // grep_search_each only, off by default: one last call carries the
  // report's counters, for hosts that build the report from the calls.
  bool summary;
  // Extension: a descriptor the host owns (a pipe's read end, an eventfd);
  // once it is readable the search stops. -1: none. Never read or closed.
  int32_t cancel_fd;
};

// "engine": absent (the library's own language), "re2", "pcre2", "auto";
// any other string is unknown and refused when the search starts.
enum grep_opts_engine : int8_t {
  GREP_ENGINE_NONE = 0,
  GREP_ENGINE_RE2 = 1,
  GREP_ENGINE_PCRE2 = 2,
  GREP_ENGINE_AUTO = 3,
  GREP_ENGINE_UNKNOWN = 4,
};

// All zero, then case_sensitive, builtin_excludes and follow_links true,
// max_depth and max_filesize -1 (no limit).
void grep_opts_init(grep_opts *opts);
// Frees the glob lists and zeroes the whole record (case_sensitive too: a
// freed record must be initialised again before use).
void grep_opts_free(grep_opts *opts);
// Appends the tokens of `text` split at space, comma and semicolon to the
// list, growing it. Throws std::bad_alloc when memory is short; the entries
// stored before stay owned by the list.
void add_globs_from_str(char ***list, int32_t *count, int32_t *capacity, const char *text);
// Defaults, then the options of `options_json` (NULL or "" for none). False,
// with "Invalid JSON in options: %s" set and the record owning nothing, when
// the text is not strict JSON. Throws std::bad_alloc when memory is short,
// the record then owning nothing: a search must not run with a glob missing.
bool grep_opts_parse_json(grep_opts *opts, const char *options_json);

// Frees the record when the search ends, on every path.
using grep_opts_guard = td_scope_release<grep_opts, grep_opts_free>;
