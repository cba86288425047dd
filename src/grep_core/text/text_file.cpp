#include "grep_core/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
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

// Reads up to `size` bytes; a short read is not an error.
uint64_t read_up_to(int fd, char *buf, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += static_cast<uint64_t>(r);
  }
  return got;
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

// Overwrites the file itself, for files a rename would change. The content is
// complete before the first write; the old tail is cut only after every
// write succeeded.
bool store_in_place(const char *path, const std::string &target, const file_content &content) {
  fd_guard fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return false;
  }
  if (!content.write_to(fd.get()) ||
      ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 || ::fsync(fd.get()) != 0 ||
      fd.close() != 0) {
    set_write_error(path, errno);
    return false;
  }
  return true;
}

enum class temp_result { stored, failed, unusable };

// Writes the content to a fresh file beside the target and renames it over
// the target. `unusable` means no faithful temporary file can be made here
// and nothing was changed.
temp_result store_by_rename(const char *path, const std::string &target, const struct stat &st,
                            const file_content &content) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, so a tree walk never reports a leftover; short enough for NAME_MAX.
  std::string tmpl = dir + (dir.back() == '/' ? "" : "/") + "." + base.substr(0, 200) + ".tdg~XXXXXX";
  fd_guard fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return temp_result::unusable;
  struct stat tst;
  bool faithful = ::fstat(fd.get(), &tst) == 0;
  if (faithful && (tst.st_uid != st.st_uid || tst.st_gid != st.st_gid))
    faithful = ::fchown(fd.get(), st.st_uid, st.st_gid) == 0;
  // After fchown, which may clear set-id bits.
  if (faithful)
    faithful = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
  if (!faithful) {
    ::unlink(tmpl.c_str());
    return temp_result::unusable;
  }
  if (!content.write_to(fd.get()) || ::fsync(fd.get()) != 0 || fd.close() != 0 ||
      ::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    set_write_error(path, err);
    return temp_result::failed;
  }
  return temp_result::stored;
}

// A link is replaced at its target, never turned into a plain file. Empty
// for a link whose target has no name short enough to resolve: that file
// can only be written in place, through the link.
std::optional<std::string> resolve_target(const char *path) {
  struct stat lst;
  if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char *real = ::realpath(path, nullptr);
    if (!real)
      return std::nullopt;
    std::string target(real);
    std::free(real);
    return target;
  }
  return path;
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
  const uint64_t n = count < 8192 ? count : 8192;
  return n != 0 && std::memchr(bytes, '\0', n) != nullptr;
}

char *read_file_to_utf8(const char *path, uint64_t *out_len, int32_t *out_encoding,
                        int32_t *out_line_ending) {
  // Non-blocking, so that opening a FIFO cannot hang the caller.
  fd_guard fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    set_open_error(path, errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    set_open_error(path, errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    set_open_error(path, EISDIR);
    return nullptr;
  }
  // Pipes, sockets and devices have no size that can be told.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > TD_MAX_FILE_SIZE) {
    set_size_error(path);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  td_unique_text raw(static_cast<char *>(std::malloc(size + 1)));
  if (!raw) {
    td_grep_set_last_error("Out of memory reading file '%s'", path);
    return nullptr;
  }
  const uint64_t n = read_up_to(fd.get(), raw.get(), size);
  fd.close();
  raw.get()[n] = '\0';

  uint64_t mark = 0;
  const int32_t encoding = detect_encoding(reinterpret_cast<unsigned char *>(raw.get()), n, &mark);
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

bool write_file_from_utf8(const char *path, const char *text, int32_t encoding) {
  const uint64_t len = text ? std::strlen(text) : 0;
  file_content content;
  switch (encoding) {
  case TEXT_ENC_UTF8_BOM:
    content.mark = "\xEF\xBB\xBF";
    break;
  case TEXT_ENC_UTF16LE:
    content.mark = "\xFF\xFE";
    break;
  case TEXT_ENC_UTF16BE:
    content.mark = "\xFE\xFF";
    break;
  default:
    break;
  }
  if (len > 0) {
    if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) {
      uint64_t out = 0;
      content.converted.reset(reinterpret_cast<char *>(
          utf8_to_utf16_portable(text, len, encoding == TEXT_ENC_UTF16BE, &out)));
      if (!content.converted) {
        td_grep_set_last_error("Out of memory writing file '%s'", path);
        return false;
      }
      content.body = std::string_view(content.converted.get(), out);
    } else {
      content.body = std::string_view(text, len);
    }
  }

  const std::optional<std::string> resolved = resolve_target(path);
  const std::string target = resolved.value_or(path);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return store_new_file(path, target, content);
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    td_grep_set_last_error("Cannot write file '%s': %s", path, "Not a regular file");
    return false;
  }
  // A rename needs only the directory's permission; a file the user may not
  // write must stay as refused as opening it for writing would be.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const td_errno_text why(errno);
    td_grep_set_last_error("Cannot open file for writing '%s': %s", path, why.str);
    return false;
  }
  // A rename would split a file with several names from its other links.
  if (st.st_nlink == 1 && resolved) {
    switch (store_by_rename(path, target, st, content)) {
    case temp_result::stored:
      return true;
    case temp_result::failed:
      return false;
    case temp_result::unusable:
      break;
    }
  }
  return store_in_place(path, target, content);
}
