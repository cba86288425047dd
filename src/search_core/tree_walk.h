// The recursive walk over a directory tree with its directory and file
// filters, and the small path and clock helpers of the search entry points.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grep_core/search_options.h"
#include "search_core/file_scan.h"
#include "search_core/ignore_stack.h"

// The deepest directory level that is opened; the root is level 0. A
// "max_depth" above it raises it, up to SEARCH_MAX_DEPTH_RAISED.
inline constexpr int32_t SEARCH_MAX_DEPTH = 64;
inline constexpr int32_t SEARCH_MAX_DEPTH_RAISED = 4096;

// The deepest level a walk with these options opens.
inline int32_t search_depth_limit(const grep_opts *opts) {
  if (opts->max_depth <= SEARCH_MAX_DEPTH)
    return SEARCH_MAX_DEPTH;
  return opts->max_depth < SEARCH_MAX_DEPTH_RAISED ? opts->max_depth : SEARCH_MAX_DEPTH_RAISED;
}
// Room for a joined path and its NUL; longer paths are skipped, never cut.
inline constexpr std::size_t SEARCH_PATH_SIZE = 4096;

// Walks `dir_path` depth-first in directory order: subdirectories that pass
// should_exclude_dir_name are entered at once, regular files that pass
// should_include_file_path are scanned. Links are followed; a directory
// this search already entered (same device and inode: on the current path,
// or reached before by another path) is not entered again, so the first
// path in walk order wins. With "gitignore", entries the ignore rules
// exclude are left out as well; with "follow_links" false, links are not
// followed; with "max_depth" N, no directory deeper than N is entered.
// Silent: nothing it skips sets the last-error text, except the time budget,
// a directory passed over because memory ran out while it was recorded
// ("Out of memory walking '%s'") and one that cannot be opened for lack of
// descriptors or memory ("Cannot open directory '%s': %s"); with
// "report_errors", every directory that cannot be opened, a link whose
// target is missing ("Cannot open file '%s': %s"), a loop ("Recursive
// directory loop at '%s'"), a directory below the depth limit ("Depth limit
// reached at '%s'") and an entry whose path does not fit ("Path too long:
// '%s'") are also reported. A directory is open only while its entries are
// read and its own files scanned, never while a subdirectory is walked.
void search_directory_posix(const char *dir_path, search_matcher *matcher, search_stats *stats,
                            match_handler handler, void *context, int32_t depth);

// What a walk does with each regular file it accepts: `name` in the open
// directory `dir_fd`, whose joined path is `file_path`; `known_regular` when
// the directory entry itself says it is a regular file (see search_file_at).
// The texts and the descriptor are valid only during the call.
using walk_file_visitor = void (*)(void *context, int dir_fd, const char *name,
                                   const char *file_path, bool known_regular);

// Where a walk reports a directory (or a link) it could not read, when the
// options ask for "report_errors"; empty: to stats->on_error.
struct walk_error_sink {
  void (*on_error)(void *context, const char *path, const char *message) = nullptr;
  void *context = nullptr;
};

// The same walk, from depth 0, handing each accepted file to `visit` in walk
// order instead of scanning it; it ends once stats->stop is set.
void walk_tree_files(const char *dir_path, const grep_opts *opts, search_stats *stats,
                     walk_file_visitor visit, void *context, walk_error_sink errors = {});

// What a walk knows of a directory's file system: its files tell a size of
// 0 whatever they hold (/proc, /sys), and whether the mode bits and ACLs
// alone decide who may search a directory there.
struct walk_fs {
  bool sizes_say_nothing = false;
  bool modes_decide = false;
};

// The device of a directory's parent and what its file system is (see
// walk_dir_listing): a directory on the same device is on the same file
// system, and need not ask. `searcher`: the effective user of the walk.
struct walk_parent_fs {
  bool known = false;
  dev_t dev = 0;
  walk_fs fs;
  uid_t searcher = 0;
};

// One directory as the walk reads it, apart from the decisions that need
// the walk's order (the loop test and the set of directories entered): a
// threaded walk reads directories ahead of the walk on its workers, and
// the walk then takes what they read in its own order.
struct walk_dir_listing {
  bool opened = false;     // opened and its status read: dev and ino hold
  bool read = false;       // its entries were read (else: not searchable, or not claimed)
  bool claim_refused = false; // opened, but the claim said not to read it
  int open_error = 0;   // errno of opening it, when that failed
  int access_error = 0; // errno of the search permission test, when that failed
  dev_t dev = 0;
  ino_t ino = 0;
  walk_fs fs;         // its file system, once its status is read
  uid_t searcher = 0; // the effective user the walk asked for
  struct item {
    uint32_t name;   // offset of the entry's name in `names`
    bool is_dir;
    bool known_regular; // see walk_file_visitor
    int error;          // not 0: a link the walk takes whose target cannot be reached (errno)
    bool too_long = false; // its joined path would not fit: reported, never entered or scanned
  };
  std::vector<item> items; // the entries the walk takes, in directory order
  std::string names;       // each name followed by a NUL
  std::optional<ignore_stack> ignores; // "gitignore": the rules inside this directory

  const char *name(const item &i) const { return names.data() + i.name; }
  // What its subdirectories' reads take from it.
  walk_parent_fs as_parent() const { return {true, dev, fs, searcher}; }
};

// Reads the directory `dir_path` at level `depth`, whose joined path has
// `len` bytes for the length test of its entries (SEARCH_PATH_SIZE: none
// fits), `name` its bare name. `ignores` (with "gitignore") are the rules of its parent, or
// of a root not yet entered. Once its status is read, `claim` (may be NULL)
// is asked whether to read its entries. `stop` (may be NULL) ends the read
// of the entries early. `parent`: what the parent's listing found of its
// file system, when it is known. Throws std::bad_alloc.
void read_walk_dir(const char *dir_path, std::size_t len, const char *name, int32_t depth,
                   const grep_opts *opts,
                   const ignore_stack *ignores, bool (*claim)(void *, dev_t, ino_t), void *claim_context,
                   const std::atomic<bool> *stop, walk_dir_listing *out, walk_parent_fs parent = {});

// True when the path's status can be read (through links) and it is a
// directory.
bool is_dir_path(const char *path);
// True when the walk must not enter a directory of this bare name: a dot
// directory (unless "hidden"; `.git` always), a built-in name (unless
// "builtin_excludes" is false) or one matching an `exclude_dirs` glob.
bool should_exclude_dir_name(const char *name, const grep_opts *opts);
// A name beginning with '.', or one of the usual build and package folders.
bool is_default_excluded_dir(const char *name);
// True when the walk scans the file: its base name does not begin with '.'
// (unless "hidden"), matches an include glob (when there are any) and no
// exclude glob, and is of the types asked for ("types", "types_not").
bool should_include_file_path(const char *path, const grep_opts *opts);
