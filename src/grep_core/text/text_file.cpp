#include "grep_core/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <new>
#include <string>
#include <string_view>

#include "grep_core/base/last_error.h"
#include "grep_core/base/ownership.h"
#include "grep_core/text/utf16.h"

namespace {

void set_open_error(const char *path, int err) {
  const td_errno_text why(err);
  td_grep_set_last_error("Cannot open file '%s': %s", path, why.str);
}

void set_size_error(const char *path) {
  td_grep_set_last_error("File '%s' exceeds maximum size limit (256MB)", path);
}

void set_write_error(const char *path, int err) {
  const td_errno_text why(err);
  td_grep_set_last_error("Cannot write file '%s': %s", path, why.str);
}

struct read_result {
  uint64_t got = 0;
  int err = 0; // errno of a failed read, or 0 when the end came first
};

// Reads up to `size` bytes on from the descriptor's offset, stopping at the
// end of the file or at the first error.
read_result read_up_to(int fd, char *buf, uint64_t size) {
  read_result r;
  while (r.got < size) {
    const ssize_t n = ::read(fd, buf + r.got, size - r.got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      r.err = errno;
    if (n <= 0)
      break;
    r.got += static_cast<uint64_t>(n);
  }
  return r;
}

void set_read_error(const char *path, int err) {
  const td_errno_text why(err);
  td_grep_set_last_error("Cannot read file '%s': %s", path, why.str);
}

// Reads to the end of a file whose size says nothing (the files of /proc
// and /sys tell 0), into a block that grows; more than `limit` bytes is
// refused as a file above the limit would be. NULL with the last-error text
// set on failure; `whole`: a read error fails too.
char *read_unsized(const char *path, int fd, uint64_t limit, bool whole, uint64_t *out_len) {
  uint64_t capacity = 4096;
  td_unique_text buf(static_cast<char *>(std::malloc(capacity + 1)));
  if (!buf) {
    td_grep_set_last_error("Out of memory reading file '%s'", path);
    return nullptr;
  }
  uint64_t len = 0;
  for (;;) {
    const read_result r = read_up_to(fd, buf.get() + len, capacity - len);
    len += r.got;
    if (r.err != 0 && whole) {
      set_read_error(path, r.err);
      return nullptr;
    }
    if (len < capacity || r.err != 0)
      break;
    if (capacity > limit) {
      set_size_error(path);
      return nullptr;
    }
    // One byte past the limit tells a file above it from one of exactly it.
    capacity = capacity * 2 > limit ? limit + 1 : capacity * 2;
    char *grown = static_cast<char *>(std::realloc(buf.get(), capacity + 1));
    if (!grown) {
      td_grep_set_last_error("Out of memory reading file '%s'", path);
      return nullptr;
    }
    (void)buf.release();
    buf.reset(grown);
  }
  *out_len = len;
  return buf.release();
}

// For a load whose text will be stored back: the bytes read must be the
// whole file, or the store would write a part of it as the file.
bool read_is_whole(const char *path, int fd, const read_result &r, uint64_t size) {
  if (r.err != 0) {
    set_read_error(path, r.err);
    return false;
  }
  if (r.got < size) {
    td_grep_set_last_error("Cannot read file '%s': %s", path, "the file ended before its size");
    return false;
  }
  // A file that grew after its size was told would lose its new tail.
  char probe;
  const read_result more = read_up_to(fd, &probe, 1);
  if (more.err != 0) {
    set_read_error(path, more.err);
    return false;
  }
  if (more.got != 0) {
    td_grep_set_last_error("Cannot read file '%s': %s", path, "the file grew while it was read");
    return false;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// The bytes a store writes: the mark, then the body.
struct file_content {
  std::string_view mark;
  std::string_view body;
  td_unique_text converted; // owns the body when it was transcoded

  bool write_to(int fd) const { return write_all(fd, mark) && write_all(fd, body); }
  uint64_t size() const { return mark.size() + body.size(); }
};

// Writes a file that did not exist; a failure removes it again.
bool store_new_file(const char *path, const std::string &target, const file_content &content) {
  fd_guard fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return false;
  }
  if (!content.write_to(fd.get()) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    const int err = errno;
    ::unlink(target.c_str());
    set_write_error(path, err);
    return false;
  }
  return true;
}

// Writes all of `bytes` from the start of the file.
bool write_from_start(int fd, std::string_view mark, std::string_view body) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, mark) && write_all(fd, body);
}

// Overwrites the file itself, for files a rename would change. The final
// size is reserved first, so a full disk fails before anything is written;
// once writing has begun, any failure writes the original bytes back. Only a
// process killed in between can leave a mixed file.
bool store_in_place(const char *path, const std::string &target, const file_content &content,
                    bool no_follow = false) {
  fd_guard fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0)));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return false;
  }
  const uint64_t old_size = static_cast<uint64_t>(st.st_size);
  td_unique_text original(static_cast<char *>(std::malloc(old_size + 1)));
  if (!original) {
    td_grep_set_last_error("Out of memory writing file '%s'", path);
    return false;
  }
  const read_result got = read_up_to(fd.get(), original.get(), old_size);
  if (!read_is_whole(path, fd.get(), got, old_size))
    return false;
  const std::string_view old_bytes(original.get(), old_size);

  if (content.size() > 0) {
    const int rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(content.size()));
    if (rc != 0) {
      // The reservation may have grown the file; give it back its size.
      struct stat now;
      if (::fstat(fd.get(), &now) == 0 && static_cast<uint64_t>(now.st_size) != old_size)
        (void)::ftruncate(fd.get(), static_cast<off_t>(old_size));
      set_write_error(path, rc);
      return false;
    }
  }
  if (write_from_start(fd.get(), content.mark, content.body) &&
      ::ftruncate(fd.get(), static_cast<off_t>(content.size())) == 0 && ::fsync(fd.get()) == 0) {
    // The content is on disk; a failing close cannot take it back.
    fd.close();
    return true;
  }
  const int err = errno;
  if (write_from_start(fd.get(), {}, old_bytes) && ::ftruncate(fd.get(), static_cast<off_t>(old_size)) == 0 &&
      ::fsync(fd.get()) == 0) {
    set_write_error(path, err);
    return false;
  }
  const td_errno_text why(err), why_repair(errno);
  td_grep_set_last_error("Cannot write file '%s': %s; writing its original content back failed too: %s", path,
                         why.str, why_repair.str);
  return false;
}

// Attributes that must not follow new content: the kernel drops file
// capabilities whenever a file is written.
bool is_dropped_attribute(const char *name) { return std::strcmp(name, "security.capability") == 0; }

// A fresh heap block holding what `fill` wrote for the size `measure` gave;
// sizes that change in between are measured again. NULL with errno set.
template <class Measure, class Fill> char *fetch_sized(Measure measure, Fill fill, ssize_t *out_size) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t want = measure();
    if (want < 0)
      return nullptr;
    char *block = static_cast<char *>(std::malloc(static_cast<size_t>(want) + 1));
    if (!block) {
      errno = ENOMEM;
      return nullptr;
    }
    const ssize_t got = want == 0 ? 0 : fill(block, static_cast<size_t>(want));
    if (got >= 0) {
      *out_size = got;
      return block;
    }
    std::free(block);
    if (errno != ERANGE)
      return nullptr;
  }
  errno = ERANGE;
  return nullptr;
}

// Gives the temporary file the extended attributes of the file it replaces
// (ACLs, security labels, user attributes). An attribute the file system or
// the user's rights do not allow is passed over; any other failure fails the
// store. False with errno set.
bool copy_xattrs(const char *from, int to_fd) {
  ssize_t list_size = 0;
  td_unique_text names(fetch_sized([&] { return ::llistxattr(from, nullptr, 0); },
                                   [&](char *b, size_t n) { return ::llistxattr(from, b, n); }, &list_size));
  if (!names)
    return errno == ENOTSUP;
  for (ssize_t at = 0; at < list_size;) {
    const char *name = names.get() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (is_dropped_attribute(name))
      continue;
    ssize_t value_size = 0;
    td_unique_text value(fetch_sized([&] { return ::lgetxattr(from, name, nullptr, 0); },
                                     [&](char *b, size_t n) { return ::lgetxattr(from, name, b, n); },
                                     &value_size));
    if (!value) {
      if (errno == ENODATA || errno == ENOTSUP || errno == EPERM)
        continue;
      return false;
    }
    if (::fsetxattr(to_fd, name, value.get(), static_cast<size_t>(value_size), 0) != 0 && errno != ENOTSUP &&
        errno != EPERM)
      return false;
  }
  return true;
}

enum class temp_result { stored, failed, unusable };

// The directory part of a target path, as a store names it.
std::string dir_of(const std::string &target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// Six letters and digits for the X's of a name, different on every call: a
// per-thread sequence seeded from the clock, the thread and a shared count.
// (A name is only ever taken by an exclusive create or link, so a repeat
// costs a retry, never a file.)
void fill_random_suffix(char *x) {
  static std::atomic<uint64_t> calls{0};
  thread_local uint64_t state = 0;
  if (state == 0)
    state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 1) ^
            (calls.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull) ^ 1;
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 6; ++i, z /= 62)
    x[i] = kLetters[z % 62];
}

// A fresh name ".BASE.tdg~XXXXXX" beside `target`, for mkostemp.
std::string temp_template(const std::string &target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, so a tree walk never reports a leftover; short enough for NAME_MAX.
  return dir + (dir.back() == '/' ? "" : "/") + "." + base.substr(0, 200) + ".tdg~XXXXXX";
}

// Writes the content to a fresh synced file beside the target, with the
// target's owner, mode and attributes; its name goes to *out_temp.
// `unusable` means the directory or the user's rights allow no faithful
// temporary file here (no permission to create it, or to give it the
// file's owner) and nothing was changed; any other failure fails the store
// with the file untouched.
temp_result write_temp_copy(const char *path, const std::string &target, const struct stat &st,
                            const file_content &content, std::string *out_temp) {
  std::string tmpl = temp_template(target);
  fd_guard fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    // A full disk or a read-only file system would fail in place just the same.
    if (errno == EACCES || errno == EPERM)
      return temp_result::unusable;
    set_write_error(path, errno);
    return temp_result::failed;
  }
  struct stat tst;
  int err = 0;
  if (::fstat(fd.get(), &tst) != 0)
    err = errno;
  if (!err && (tst.st_uid != st.st_uid || tst.st_gid != st.st_gid) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    if (errno == EPERM) {
      ::unlink(tmpl.c_str());
      return temp_result::unusable;
    }
    err = errno;
  }
  // After fchown, which may clear set-id bits; the ACL after the mode, whose
  // group bits it sets.
  if (!err && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
    err = errno;
  if (!err && !copy_xattrs(target.c_str(), fd.get()))
    err = errno;
  if (!err && (!content.write_to(fd.get()) || ::fsync(fd.get()) != 0 || fd.close() != 0))
    err = errno;
  if (err) {
    ::unlink(tmpl.c_str());
    set_write_error(path, err);
    return temp_result::failed;
  }
  *out_temp = std::move(tmpl);
  return temp_result::stored;
}

// The directory of `target` in the set, before the rename that changes its
// entries (afterwards memory must not run out). False only without memory.
bool note_dir(const std::string &target, dir_sync_set *renamed) {
  try {
    std::string dir = dir_of(target);
    for (const std::string &d : renamed->dirs)
      if (d == dir)
        return true;
    renamed->dirs.push_back(std::move(dir));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// After a rename: with no set to defer to, syncs the directory now.
bool sync_now(const char *path, dir_sync_set *own, dir_sync_set *renamed) {
  if (renamed || sync_directories(own))
    return true;
  // The file holds its new content; only its durability is in doubt.
  const std::string message = td_grep_get_last_error();
  td_grep_set_last_error("%s (after writing '%s')", message.c_str(), path);
  return false;
}

// Writes the content to a fresh file beside the target and renames it over
// the target (see write_temp_copy for `unusable`).
temp_result store_by_rename(const char *path, const std::string &target, const struct stat &st,
                            const file_content &content, dir_sync_set *renamed) {
  std::string temp;
  const temp_result r = write_temp_copy(path, target, st, content, &temp);
  if (r != temp_result::stored)
    return r;
  dir_sync_set own;
  if (!note_dir(target, renamed ? renamed : &own)) {
    ::unlink(temp.c_str());
    td_grep_set_last_error("Out of memory writing file '%s'", path);
    return temp_result::failed;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    set_write_error(path, err);
    return temp_result::failed;
  }
  return sync_now(path, &own, renamed) ? temp_result::stored : temp_result::failed;
}

// Where a store writes. A link is replaced at its target, never turned into a
// plain file; a link whose target has no name short enough to resolve can
// only be written in place, through the link (`renamable` false). False with
// the last-error text set when the path cannot be examined: a store must not
// guess that a path it cannot see is no link.
bool resolve_target(const char *path, std::string *target, bool *renamable, bool no_follow = false) {
  *target = path;
  *renamable = true;
  struct stat lst;
  if (::lstat(path, &lst) != 0) {
    if (errno == ENOENT)
      return true;
  } else if (!S_ISLNK(lst.st_mode)) {
    return true;
  } else if (no_follow) {
    // A link where the caller resolved a file: swapped in since.
    td_grep_set_last_error("Cannot write file '%s': %s", path, "it became a symbolic link");
    return false;
  } else if (const td_unique_text real{::realpath(path, nullptr)}) {
    target->assign(real.get());
    return true;
  } else if (errno == ENAMETOOLONG) {
    *renamable = false;
    return true;
  }
  const td_errno_text why(errno);
  td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
  return false;
}

} // namespace

int32_t detect_encoding(const unsigned char *bytes, uint64_t count, uint64_t *out_mark_len) {
  *out_mark_len = 0;
  if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    *out_mark_len = 3;
    return TEXT_ENC_UTF8_BOM;
  }
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    *out_mark_len = 2;
    return TEXT_ENC_UTF16LE;
  }
  if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    *out_mark_len = 2;
    return TEXT_ENC_UTF16BE;
  }
  return TEXT_ENC_UTF8;
}

bool is_binary_buffer(const char *bytes, uint64_t count) {
  const uint64_t n = count < BINARY_SNIFF_SIZE ? count : BINARY_SNIFF_SIZE;
  return n != 0 && std::memchr(bytes, '\0', n) != nullptr;
}

bool check_text_file(int fd, const char *path, uint64_t *out_size, uint64_t limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    set_open_error(path, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    set_open_error(path, EISDIR);
    return false;
  }
  // Pipes, sockets and devices have no size that can be told.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
    set_size_error(path);
    return false;
  }
  *out_size = static_cast<uint64_t>(st.st_size);
  return true;
}

int open_text_file_at(int dir_fd, const char *name, const char *path, uint64_t *out_size, uint64_t limit) {
  // Non-blocking, so that opening a FIFO cannot hang the caller.
  fd_guard fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    set_open_error(path, errno);
    return -1;
  }
  if (out_size && !check_text_file(fd.get(), path, out_size, limit))
    return -1;
  return fd.release();
}

namespace {

// `whole`: the text will be stored back, so anything short of the file's
// exact content fails the load.
char *load_text(const char *path, bool whole, uint64_t *out_len, int32_t *out_encoding,
                int32_t *out_line_ending) {
  uint64_t size = 0;
  fd_guard fd(open_text_file_at(AT_FDCWD, path, path, &size));
  if (fd.get() < 0)
    return nullptr;
  td_unique_text raw;
  uint64_t n = 0;
  if (size == 0) {
    raw.reset(read_unsized(path, fd.get(), TD_MAX_FILE_SIZE, whole, &n));
    if (!raw)
      return nullptr;
  } else {
    raw.reset(static_cast<char *>(std::malloc(size + 1)));
    if (!raw) {
      td_grep_set_last_error("Out of memory reading file '%s'", path);
      return nullptr;
    }
    const read_result got = read_up_to(fd.get(), raw.get(), size);
    if (whole && !read_is_whole(path, fd.get(), got, size))
      return nullptr;
    n = got.got;
  }
  fd.close();
  raw.get()[n] = '\0';

  uint64_t mark = 0;
  const int32_t encoding = detect_encoding(reinterpret_cast<unsigned char *>(raw.get()), n, &mark);
  if (whole && (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) && (n - mark) % 2 != 0) {
    // The transcoder drops the odd byte; storing the text would lose it.
    td_grep_set_last_error("Cannot edit '%s': the file ends with an incomplete UTF-16 unit", path);
    return nullptr;
  }
  if (out_encoding)
    *out_encoding = encoding;
  td_unique_text text;
  uint64_t len = 0;
  if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) {
    text.reset(utf16_to_utf8_portable(reinterpret_cast<unsigned char *>(raw.get()) + mark, n - mark,
                                      encoding == TEXT_ENC_UTF16BE, &len));
    if (!text) {
      td_grep_set_last_error("Failed to decode UTF-16 content in '%s'", path);
      return nullptr;
    }
  } else {
    if (mark)
      std::memmove(raw.get(), raw.get() + mark, n - mark + 1);
    len = n - mark;
    text = std::move(raw);
  }
  if (out_len)
    *out_len = len;
  if (out_line_ending)
    *out_line_ending = detect_line_ending(text.get());
  return text.release();
}

} // namespace

char *read_file_to_utf8(const char *path, uint64_t *out_len, int32_t *out_encoding,
                        int32_t *out_line_ending) {
  return load_text(path, false, out_len, out_encoding, out_line_ending);
}

char *read_file_to_utf8_whole(const char *path, uint64_t *out_len, int32_t *out_encoding,
                              int32_t *out_line_ending) {
  return load_text(path, true, out_len, out_encoding, out_line_ending);
}

namespace {

// The bytes a store of `text` in `encoding` writes. False (last-error text
// set) when memory ran out or they would pass the size limit.
bool make_content(const char *path, const char *text, int32_t encoding, file_content *content) {
  const uint64_t len = text ? std::strlen(text) : 0;
  switch (encoding) {
  case TEXT_ENC_UTF8_BOM:
    content->mark = "\xEF\xBB\xBF";
    break;
  case TEXT_ENC_UTF16LE:
    content->mark = "\xFF\xFE";
    break;
  case TEXT_ENC_UTF16BE:
    content->mark = "\xFE\xFF";
    break;
  default:
    break;
  }
  if (len > 0) {
    if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) {
      uint64_t out = 0;
      content->converted.reset(reinterpret_cast<char *>(
          utf8_to_utf16_portable(text, len, encoding == TEXT_ENC_UTF16BE, &out)));
      if (!content->converted) {
        td_grep_set_last_error("Out of memory writing file '%s'", path);
        return false;
      }
      content->body = std::string_view(content->converted.get(), out);
    } else {
      content->body = std::string_view(text, len);
    }
  }
  // The loader refuses a file above the limit: stored, it could be neither
  // edited nor read again.
  if (content->size() > TD_MAX_FILE_SIZE) {
    td_grep_set_last_error("Result of editing '%s' would exceed maximum size limit (256MB)", path);
    return false;
  }
  return true;
}

enum class store_kind { failed, new_file, by_rename, in_place };

// Where and how a store of `path` writes: its target, that target's status,
// and whether a rename may replace it.
store_kind examine_target(const char *path, std::string *target, struct stat *st, bool no_follow = false) {
  bool renamable = true;
  if (!resolve_target(path, target, &renamable, no_follow))
    return store_kind::failed;
  if (::stat(target->c_str(), st) != 0) {
    if (errno == ENOENT)
      return store_kind::new_file;
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return store_kind::failed;
  }
  if (!S_ISREG(st->st_mode)) {
    td_grep_set_last_error("Cannot write file '%s': %s", path, "Not a regular file");
    return store_kind::failed;
  }
  // A rename needs only the directory's permission; a file the user may not
  // write must stay as refused as opening it for writing would be.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return store_kind::failed;
  }
  // A rename would split a file with several names from its other links.
  return st->st_nlink == 1 && renamable ? store_kind::by_rename : store_kind::in_place;
}

} // namespace

bool write_file_from_utf8(const char *path, const char *text, int32_t encoding) {
  return write_file_from_utf8_deferred(path, text, encoding, nullptr);
}

bool write_file_from_utf8_deferred(const char *path, const char *text, int32_t encoding,
                                   dir_sync_set *renamed, bool no_follow) {
  file_content content;
  if (!make_content(path, text, encoding, &content))
    return false;
  std::string target;
  struct stat st;
  switch (examine_target(path, &target, &st, no_follow)) {
  case store_kind::failed:
    return false;
  case store_kind::new_file: {
    dir_sync_set own;
    if (!note_dir(target, renamed ? renamed : &own)) {
      td_grep_set_last_error("Out of memory writing file '%s'", path);
      return false;
    }
    return store_new_file(path, target, content) && sync_now(path, &own, renamed);
  }
  case store_kind::by_rename:
    switch (store_by_rename(path, target, st, content, renamed)) {
    case temp_result::stored:
      return true;
    case temp_result::failed:
      return false;
    case temp_result::unusable:
      break;
    }
    break;
  case store_kind::in_place:
    break;
  }
  return store_in_place(path, target, content, no_follow);
}

bool sync_directories(dir_sync_set *renamed, std::string *failed_dir) {
  bool ok = true;
  for (const std::string &dir : renamed->dirs) {
    fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
      // Some file systems cannot sync a directory; their entries are as
      // durable as they get.
      if (fd.get() >= 0 && (errno == EINVAL || errno == ENOTSUP))
        continue;
      if (ok) {
        const td_errno_text why(errno);
        td_grep_set_last_error("Cannot sync directory '%s': %s", dir.c_str(), why.str);
        if (failed_dir)
          *failed_dir = dir;
      }
      ok = false;
    }
  }
  renamed->dirs.clear();
  return ok;
}

bool stage_file_from_utf8(const char *path, const char *text, int32_t encoding, staged_file *out,
                          bool no_follow) {
  out->path = path;
  file_content content;
  if (!make_content(path, text, encoding, &content))
    return false;
  struct stat st;
  out->no_follow = no_follow;
  switch (examine_target(path, &out->target, &st, no_follow)) {
  case store_kind::failed:
    return false;
  case store_kind::new_file:
    // Only files that exist are edited; one that went away is refused.
    set_open_error(path, ENOENT);
    return false;
  case store_kind::by_rename:
    switch (write_temp_copy(path, out->target, st, content, &out->temp)) {
    case temp_result::stored:
      return true;
    case temp_result::failed:
      return false;
    case temp_result::unusable:
      break;
    }
    break;
  case store_kind::in_place:
    break;
  }
  out->in_place = true;
  out->text = text ? text : "";
  out->encoding = encoding;
  return true;
}

bool staged_file_keep(staged_file *f) {
  if (f->in_place || !f->kept.empty())
    return true;
  // The original stays reachable under a second name until the batch ends,
  // so a later failure can put it back. The name is made like a temporary's,
  // taken by the link itself: one that exists already is passed over.
  std::string name = temp_template(f->target);
  const size_t at = name.size() - 6;
  for (int attempt = 0; attempt < 64; ++attempt) {
    fill_random_suffix(name.data() + at);
    if (::link(f->target.c_str(), name.c_str()) == 0) {
      f->kept = std::move(name);
      return true;
    }
    if (errno != EEXIST)
      break;
  }
  set_write_error(f->path.c_str(), errno);
  return false;
}

bool staged_file_commit(staged_file *f, dir_sync_set *renamed) {
  if (f->in_place) {
    file_content content;
    if (!make_content(f->path.c_str(), f->text.c_str(), f->encoding, &content) ||
        !store_in_place(f->path.c_str(), f->target, content, f->no_follow))
      return false;
    f->committed = true;
    return true;
  }
  if (f->kept.empty() && !staged_file_keep(f))
    return false;
  if (!note_dir(f->target, renamed)) {
    td_grep_set_last_error("Out of memory writing file '%s'", f->path.c_str());
    return false;
  }
  if (::rename(f->temp.c_str(), f->target.c_str()) != 0) {
    set_write_error(f->path.c_str(), errno);
    return false;
  }
  f->temp.clear();
  f->committed = true;
  return true;
}

bool staged_file_revert(staged_file *f, dir_sync_set *renamed) {
  if (!f->committed || f->in_place)
    return true; // an in-place file is written back by its caller
  (void)renamed; // its directory was noted by the commit
  if (::rename(f->kept.c_str(), f->target.c_str()) != 0) {
    set_write_error(f->path.c_str(), errno);
    return false;
  }
  f->kept.clear();
  f->committed = false;
  return true;
}

void staged_file_finish(staged_file *f) {
  if (!f->temp.empty())
    ::unlink(f->temp.c_str());
  if (!f->kept.empty())
    ::unlink(f->kept.c_str());
  f->temp.clear();
  f->kept.clear();
}
