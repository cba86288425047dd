#include "search_core/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "grep_core/base/last_error.h"
#include "grep_core/base/ownership.h"
#include "grep_core/match/glob_match.h"
#include "search_core/dir_identity.h"
#include "search_core/file_types.h"
#include "search_core/ignore_stack.h"

namespace {

// One directory on the current path of the walk, for the loop test.
struct walk_level {
  dev_t dev;
  ino_t ino;
  const walk_level *parent;
  walk_fs fs;
};

bool on_current_path(const walk_level *level, const struct stat &st) {
  for (; level; level = level->parent)
    if (level->dev == st.st_dev && level->ino == st.st_ino)
      return true;
  return false;
}

// How a directory is opened, as opendir opens it.
constexpr int kDirOpenFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;
// The entries asked of the kernel at a time (as readdir asks them).
constexpr std::size_t kDirentsSize = 32768;

// What the walk needs to know of the file system a directory is on.
walk_fs fs_of(int dir_fd) {
  struct statfs fs;
  if (fstatfs(dir_fd, &fs) != 0)
    return {};
  const auto type = static_cast<unsigned long>(fs.f_type);
  // The files of /proc and /sys tell a size of 0 and hand out their content
  // a page or so per read: the scan must ask their size (and read them to
  // their end), not take a short first read for the end.
  const bool sizes_say_nothing = type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC;
  // Local file systems whose permission is the mode's and the ACL's, with
  // no server or daemon that may refuse what the bits allow.
  const bool modes_decide = type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == XFS_SUPER_MAGIC ||
                            type == BTRFS_SUPER_MAGIC;
  return {sizes_say_nothing, modes_decide};
}

// One file system has one kind: only a directory on another device than
// its parent's needs asking.
walk_fs fs_below(int dir_fd, const struct stat &st, const walk_parent_fs &parent) {
  return parent.known && parent.dev == st.st_dev ? parent.fs : fs_of(dir_fd);
}

// Whether the directory may be searched, without which no entry's status
// can be read, so each would be skipped: the type an entry carries must not
// let it through. The owner's bits are the owner's permission (an ACL keeps
// them as its owner entry), so where the bits decide they answer for a
// directory of the searcher's own; otherwise the kernel is asked.
bool may_search(int dir_fd, const struct stat &st, walk_fs fs, uid_t searcher) {
  if (fs.modes_decide && st.st_uid == searcher && (st.st_mode & S_IXUSR))
    return true;
  return faccessat(dir_fd, ".", X_OK, AT_EACCESS) == 0;
}

// The entries of an open directory straight from the kernel, into a buffer
// the caller keeps: the walk reads the directory's status itself, which
// opendir would ask again.
class dir_entries {
public:
  dir_entries(int fd, char *buffer) : fd_(fd), buffer_(buffer) {}
  // The next entry; nullptr at the end, or when a read fails (which ends
  // the listing there, as readdir does).
  const struct dirent64 *next() {
    for (;;) {
      if (at_ >= got_) {
        const ssize_t r = getdents64(fd_, buffer_, kDirentsSize);
        if (r <= 0)
          return nullptr;
        got_ = static_cast<std::size_t>(r);
        at_ = 0;
      }
      const auto *e = reinterpret_cast<const struct dirent64 *>(buffer_ + at_);
      at_ += e->d_reclen;
      if (e->d_ino != 0) // a deleted entry, which readdir passes over too
        return e;
    }
  }

private:
  int fd_;
  char *buffer_;
  std::size_t at_ = 0, got_ = 0;
};

// The state one walk shares across its levels: a single path buffer, in
// which each level appends "/name" behind its own directory path, and every
// directory entered so far. Links that branch (two links to one directory
// at each of twenty levels: a million paths) or a link to / would otherwise
// walk the same directories again and again: each is entered once, under
// the first path that reaches it.
struct walk {
  const grep_opts *opts;
  search_stats *stats; // the walk checks the deadline
  walk_file_visitor visit;
  void *context;
  ignore_stack *ignores; // "gitignore" only
  // Where a directory that cannot be read is reported ("report_errors"):
  // the search's own consumer, or the threaded walk's queue.
  void (*on_error)(void *context, const char *path, const char *message);
  void *error_context;
  std::unordered_set<dir_id, dir_id_hash> entered;
  uid_t searcher = geteuid(); // see may_search
  int32_t depth_limit = SEARCH_MAX_DEPTH; // the deepest level opened
  std::unique_ptr<char[]> dirents; // kDirentsSize bytes for dir_entries; the levels take turns
  char path[SEARCH_PATH_SIZE];
};

// Releases a directory's ignore rules when the walk leaves it.
struct ignore_level {
  ignore_stack *stack;
  ~ignore_level() {
    if (stack)
      stack->leave();
  }
};

bool any_glob_matches(char *const *globs, int32_t count, const char *name) {
  for (int32_t i = 0; i < count; ++i)
    if (glob_match(globs[i], name))
      return true;
  return false;
}

// The entry's kind: from the directory entry where that is what stat would
// say (a plain directory or file), otherwise from stat through links,
// relative to the directory's descriptor.
enum class entry_kind { directory, regular, other };

// Without `follow`, a link is other. `failed` tells a link whose target
// cannot be reached.
entry_kind kind_of(unsigned char d_type, const char *name, int dir_fd, bool follow, int *failed) {
  if (d_type == DT_DIR)
    return entry_kind::directory;
  if (d_type == DT_REG)
    return entry_kind::regular;
  struct stat st;
  if (d_type != DT_LNK && d_type != DT_UNKNOWN)
    return entry_kind::other;
  if (!follow && d_type == DT_LNK)
    return entry_kind::other;
  if (fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    *failed = errno;
    return entry_kind::other;
  }
  return S_ISDIR(st.st_mode) ? entry_kind::directory
         : S_ISREG(st.st_mode) ? entry_kind::regular
                               : entry_kind::other;
}

// A file or directory the walk could not read, for a search that reports
// them; the last-error text is set to the same message.
void walk_failed(walk &w, const char *format, const char *path, int err) {
  if (!w.opts->report_errors || !w.on_error)
    return;
  const td_errno_text why(err);
  td_grep_set_last_error(format, path, why.str);
  w.on_error(w.error_context, path, td_grep_get_last_error());
}

// What the walk leaves out by its own limits, for a search that reports it.
void walk_limited(walk &w, const char *format, const char *path) {
  if (!w.opts->report_errors || !w.on_error)
    return;
  td_grep_set_last_error(format, path);
  w.on_error(w.error_context, path, td_grep_get_last_error());
}

bool is_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// A directory that cannot be opened. Lack of descriptors or memory is never
// silent: the search cannot say it looked everywhere.
void open_failed(walk &w, const char *path, int err) {
  if (is_shortage(err) && !w.opts->report_errors) {
    const td_errno_text why(err);
    td_grep_set_last_error("Cannot open directory '%s': %s", path, why.str);
    return;
  }
  walk_failed(w, "Cannot open directory '%s': %s", path, err);
}

// One entry of a directory as read, before any entry is handled; its kind
// and the filters are decided when its turn comes, so that a search told
// to stop stops there.
struct listed_entry {
  uint32_t name; // offset in the listing's names
  uint32_t name_len;
  unsigned char d_type;
};

struct listing {
  std::vector<listed_entry> entries;
  std::string names; // each name followed by a NUL
};

// Every entry of the open directory but "." and "..", in directory order.
// Throws std::bad_alloc.
void read_listing(int dir_fd, char *dirents, listing *out) {
  dir_entries dir(dir_fd, dirents);
  while (const struct dirent64 *e = dir.next()) {
    const char *name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    const std::size_t name_len = std::strlen(name);
    const auto at = static_cast<uint32_t>(out->names.size());
    out->names.append(name, name_len + 1);
    out->entries.push_back({at, static_cast<uint32_t>(name_len), e->d_type});
  }
}

// Whether the walk takes an entry of this kind, by the filters.
bool takes(const walk &w, entry_kind kind, const char *name, int failed) {
  const grep_opts *opts = w.opts;
  switch (kind) {
  case entry_kind::directory:
    return !should_exclude_dir_name(name, opts) && !(w.ignores && w.ignores->is_ignored(name, true));
  case entry_kind::regular:
    return should_include_file_path(name, opts) && !(w.ignores && w.ignores->is_ignored(name, false));
  case entry_kind::other:
    // A link whose target is missing is a file that cannot be opened.
    return failed != 0 && should_include_file_path(name, opts) &&
           !(w.ignores && w.ignores->is_ignored(name, false));
  }
  return false;
}

// The directory's path as `dir_path` names it or as it stands in the
// walk's buffer, NUL-terminated for a moment to open it again.
int reopen_directory(walk &w, const char *dir_path, std::size_t len, const struct stat &st) {
  int fd;
  if (dir_path != w.path) {
    fd = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const char saved = w.path[len];
    w.path[len] = '\0';
    fd = open(w.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    w.path[len] = saved;
  }
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    close(fd); // replaced meanwhile: its entries are named by path instead
    fd = -1;
  }
  return fd;
}

// Reads the directory whose path is w.path[0, len) (or `dir_path` for the
// root, which may be longer than the buffer), open as `opened` already or
// (-1) opened here by that path. Its entries are read whole before any is
// handled, and the directory stays open only while its own files are
// scanned, never while a subdirectory is walked: the deepest descent needs
// one directory descriptor, not one per level.
void walk_directory(walk &w, int opened, const char *dir_path, const char *dir_name, std::size_t len,
                    int32_t depth, const walk_level *parent) {
  fd_guard dir(opened);
  if (w.stats->stop || search_deadline_passed(w.stats))
    return;
  if (!w.dirents) {
    open_failed(w, dir_path, ENOMEM);
    return;
  }
  if (dir.get() < 0) {
    const int fd = open(dir_path, kDirOpenFlags);
    if (fd < 0) {
      open_failed(w, dir_path, errno);
      return;
    }
    dir.reset(fd);
  }
  struct stat st;
  if (fstat(dir.get(), &st) != 0)
    return;
  if (on_current_path(parent, st)) {
    walk_limited(w, "Recursive directory loop at '%s'", dir_path);
    return;
  }
  try {
    if (!w.entered.insert(dir_id{st.st_dev, st.st_ino}).second)
      return;
  } catch (const std::bad_alloc &) {
    // Passed over like a file that cannot be searched: a search that has
    // delivered matches is not failed by one directory, and one that is
    // not recorded is not entered.
    td_grep_set_last_error("Out of memory walking '%s'", dir_path);
    if (w.opts->report_errors && w.on_error)
      w.on_error(w.error_context, dir_path, td_grep_get_last_error());
    return;
  }
  const walk_fs fs = fs_below(dir.get(), st, parent ? walk_parent_fs{true, parent->dev, parent->fs} : walk_parent_fs{});
  if (!may_search(dir.get(), st, fs, w.searcher)) {
    walk_failed(w, "Cannot open directory '%s': %s", dir_path, errno);
    return;
  }
  const bool sizes_say_nothing = fs.sizes_say_nothing;
  const walk_level level{st.st_dev, st.st_ino, parent, fs};
  const grep_opts *opts = w.opts;
  if (w.ignores)
    w.ignores->enter(dir.get(), dir_name);
  const ignore_level ignore_guard{w.ignores};
  listing list;
  try {
    read_listing(dir.get(), w.dirents.get(), &list);
  } catch (const std::bad_alloc &) {
    td_grep_set_last_error("Out of memory walking '%s'", dir_path);
    if (w.opts->report_errors && w.on_error)
      w.on_error(w.error_context, dir_path, td_grep_get_last_error());
    return;
  }
  int dir_fd = dir.get();
  bool reopened = false; // dir_fd was opened again after a subdirectory
  const auto release = [&] {
    if (reopened)
      close(dir_fd);
    dir.reset(-1);
    reopened = false;
    dir_fd = -1;
  };
  // The directory again, where an entry needs it after a subdirectory was
  // walked; AT_FDCWD (entries named by their whole path) if it cannot be.
  const auto here = [&] {
    if (dir_fd < 0 && !reopened) {
      dir_fd = reopen_directory(w, dir_path, len, st);
      reopened = dir_fd >= 0;
    }
    return dir_fd >= 0 ? dir_fd : AT_FDCWD;
  };
  for (const listed_entry &e : list.entries) {
    if (w.stats->stop || search_deadline_passed(w.stats))
      break;
    const char *name = list.names.data() + e.name;
    const bool fits = len + 1 + e.name_len < SEARCH_PATH_SIZE;
    if (fits) {
      w.path[len] = '/';
      std::memcpy(w.path + len + 1, name, e.name_len + 1);
    }
    // The entry type decides, unless the status must be read (a link):
    // then relative to the directory, or by the whole path when the
    // directory could not be opened again.
    const bool needs_status = e.d_type != DT_DIR && e.d_type != DT_REG;
    const int at = needs_status ? here() : AT_FDCWD;
    entry_kind kind = entry_kind::other;
    int failed = 0;
    if (!needs_status || at != AT_FDCWD || fits)
      kind = kind_of(e.d_type, needs_status && at == AT_FDCWD ? w.path : name, at, opts->follow_links, &failed);
    if (!takes(w, kind, name, failed))
      continue;
    // A path cut to fit could name another file: what does not fit is
    // left out, and said so.
    if (!fits) {
      if (opts->report_errors && w.on_error) {
        std::string whole(dir_path, std::min(len, std::strlen(dir_path)));
        whole.append("/").append(name);
        walk_limited(w, "Path too long: '%s'", whole.c_str());
      }
      continue;
    }
    switch (kind) {
    case entry_kind::directory:
      if (opts->max_depth >= 0 && depth >= opts->max_depth)
        break;
      if (depth + 1 > w.depth_limit) {
        walk_limited(w, "Depth limit reached at '%s'", w.path);
        break;
      }
      {
        // By its name in this directory while that is open (one name to
        // look up, not the whole path); by its path when it is not, or when
        // two descriptors cannot be had at once.
        const int child = dir_fd >= 0 ? openat(dir_fd, name, kDirOpenFlags) : -1;
        release();
        walk_directory(w, child, w.path, name, len + 1 + e.name_len, depth + 1, &level);
      }
      break;
    case entry_kind::regular: {
      const int fd = here();
      w.visit(w.context, fd, fd == AT_FDCWD ? w.path : name, w.path,
              e.d_type == DT_REG && !sizes_say_nothing);
      break;
    }
    case entry_kind::other:
      walk_failed(w, "Cannot open file '%s': %s", w.path, failed);
      break;
    }
  }
  release();
}

} // namespace

void read_walk_dir(const char *dir_path, std::size_t len, const char *dir_name, int32_t depth,
                   const grep_opts *opts, const ignore_stack *ignores,
                   bool (*claim)(void *, dev_t, ino_t), void *claim_context,
                   const std::atomic<bool> *stop, walk_dir_listing *out, walk_parent_fs parent) {
  // The same steps and tests as walk_directory, in the same order.
  const std::unique_ptr<char[]> dirents(new (std::nothrow) char[kDirentsSize]);
  if (!dirents) {
    out->open_error = ENOMEM;
    return;
  }
  const fd_guard dir(open(dir_path, kDirOpenFlags));
  if (dir.get() < 0) {
    out->open_error = errno;
    return;
  }
  struct stat st;
  if (fstat(dir.get(), &st) != 0)
    return;
  out->opened = true;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  if (claim && !claim(claim_context, st.st_dev, st.st_ino)) {
    out->claim_refused = true;
    return;
  }
  out->searcher = parent.known ? parent.searcher : geteuid();
  out->fs = fs_below(dir.get(), st, parent);
  if (!may_search(dir.get(), st, out->fs, out->searcher)) {
    out->access_error = errno;
    return;
  }
  const bool sizes_say_nothing = out->fs.sizes_say_nothing;
  if (ignores) {
    out->ignores.emplace(*ignores);
    out->ignores->enter(dir.get(), dir_name);
  }
  const ignore_stack *rules = out->ignores ? &*out->ignores : nullptr;
  dir_entries entries(dir.get(), dirents.get());
  while (const struct dirent64 *e = entries.next()) {
    if (stop && stop->load(std::memory_order_relaxed))
      break;
    const char *name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    const std::size_t name_len = std::strlen(name);
    // The file filters look at the base name only: the name is the whole path.
    int failed = 0;
    bool take = false, is_dir = false;
    switch (kind_of(e->d_type, name, dir.get(), opts->follow_links, &failed)) {
    case entry_kind::directory:
      is_dir = true;
      take = !(opts->max_depth >= 0 && depth >= opts->max_depth) && !should_exclude_dir_name(name, opts) &&
             !(rules && rules->is_ignored(name, true));
      break;
    case entry_kind::regular:
      take = should_include_file_path(name, opts) && !(rules && rules->is_ignored(name, false));
      break;
    case entry_kind::other:
      take = failed != 0 && opts->report_errors && should_include_file_path(name, opts) &&
             !(rules && rules->is_ignored(name, false));
      break;
    }
    if (!take)
      continue;
    const bool too_long = len + 1 + name_len >= SEARCH_PATH_SIZE;
    if (too_long && !opts->report_errors)
      continue;
    const auto offset = static_cast<uint32_t>(out->names.size());
    out->names.append(name, name_len + 1);
    out->items.push_back({offset, is_dir && !too_long, !is_dir && e->d_type == DT_REG && !sizes_say_nothing,
                          is_dir ? 0 : failed, too_long});
  }
  out->read = true;
}

namespace {

void walk_from(const char *dir_path, const grep_opts *opts, search_stats *stats,
               walk_file_visitor visit, void *context, int32_t depth, walk_error_sink errors) {
  walk w;
  w.opts = opts;
  w.stats = stats;
  w.visit = visit;
  w.context = context;
  w.on_error = errors.on_error ? errors.on_error : stats->on_error;
  w.error_context = errors.on_error ? errors.context : stats->event_context;
  // A "max_depth" above the usual limit raises it, so far and no further.
  w.depth_limit = search_depth_limit(opts);
  w.dirents.reset(new (std::nothrow) char[kDirentsSize]); // none: the root fails as out of memory
  std::optional<ignore_stack> ignores;
  if (opts->gitignore) {
    ignores.emplace();
    ignores->begin(dir_path);
  }
  w.ignores = ignores ? &*ignores : nullptr;
  std::size_t len = std::strlen(dir_path);
  if (len < SEARCH_PATH_SIZE)
    std::memcpy(w.path, dir_path, len + 1);
  else
    len = SEARCH_PATH_SIZE; // no entry below it fits
  walk_directory(w, -1, dir_path, "", len, depth, nullptr);
}

// The one-thread search: each file is scanned as the walk meets it.
struct scan_visit {
  search_matcher *matcher;
  search_stats *stats;
  match_handler handler;
  void *context;
  scan_scratch scratch; // one read buffer for every file of the walk
};

void scan_visited_file(void *context, int dir_fd, const char *name, const char *file_path,
                       bool known_regular) {
  auto *v = static_cast<scan_visit *>(context);
  search_file_at(dir_fd, name, file_path, v->matcher, v->stats, v->handler, v->context,
                 &v->scratch, known_regular);
}

} // namespace

void search_directory_posix(const char *dir_path, search_matcher *matcher, search_stats *stats,
                            match_handler handler, void *context, int32_t depth) {
  scan_visit v{matcher, stats, handler, context, {}};
  walk_from(dir_path, matcher->opts, stats, scan_visited_file, &v, depth, {});
}

void walk_tree_files(const char *dir_path, const grep_opts *opts, search_stats *stats,
                     walk_file_visitor visit, void *context, walk_error_sink errors) {
  walk_from(dir_path, opts, stats, visit, context, 0, errors);
}

bool is_dir_path(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_default_excluded_dir(const char *name) {
  if (name[0] == '.')
    return true;
  static constexpr std::string_view kBuiltIn[] = {"node_modules", "bin",   "obj",        "target",
                                                  "dist",         "build", "__pycache__"};
  for (const std::string_view b : kBuiltIn)
    if (b == name)
      return true;
  return false;
}

bool should_exclude_dir_name(const char *name, const grep_opts *opts) {
  if (name[0] == '.') {
    // "hidden" opens dot directories, but never the repository store.
    if (!opts->hidden || std::strcmp(name, ".git") == 0)
      return true;
  } else if (opts->builtin_excludes && is_default_excluded_dir(name)) {
    return true;
  }
  return any_glob_matches(opts->exclude_dirs, opts->exclude_dir_count, name);
}

bool should_include_file_path(const char *path, const grep_opts *opts) {
  const char *base = basename_portable(path);
  // A linked work tree's `.git` file is the repository's, not the project's.
  if (base[0] == '.' && (!opts->hidden || std::strcmp(base, ".git") == 0))
    return false;
  if (opts->include_glob_count > 0 &&
      !any_glob_matches(opts->include_globs, opts->include_glob_count, base))
    return false;
  if (any_glob_matches(opts->exclude_globs, opts->exclude_glob_count, base))
    return false;
  return file_types_accept(base, opts);
}
