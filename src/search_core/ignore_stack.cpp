#include "search_core/ignore_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0)
      close(fd);
  }
};

// The whole content of a regular file, or nothing. `no_follow`: a link in
// its place is not read (an ignore file of the tree must be a file).
bool read_at(int dir_fd, const char *rel, std::string &out, bool no_follow) {
  out.clear();
  const fd_closer f{openat(dir_fd, rel, O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0))};
  if (f.fd < 0)
    return false;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void parse_file_at(int dir_fd, const char *rel, ignore_rule_list &rules, bool no_follow) {
  std::string text;
  if (read_at(dir_fd, rel, text, no_follow))
    ignore_rules_parse(text, rules);
}

bool has_git_entry(int dir_fd) {
  struct stat st;
  return fstatat(dir_fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// The work tree's `info/exclude`: in `.git/` itself, or for a linked work
// tree (`.git` a file naming the git directory) in the common directory.
void read_exclude(int dir_fd, ignore_rule_list &rules) {
  struct stat st;
  if (fstatat(dir_fd, ".git", &st, 0) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    parse_file_at(dir_fd, ".git/info/exclude", rules, false);
    return;
  }
  std::string link;
  if (!read_at(dir_fd, ".git", link, false) || link.compare(0, 8, "gitdir: ") != 0)
    return;
  const std::string git_dir = trim_line(link.substr(8));
  std::string common;
  std::string base = git_dir;
  if (read_at(dir_fd, (git_dir + "/commondir").c_str(), common, false)) {
    common = trim_line(common);
    base = common[0] == '/' ? common : git_dir + "/" + common;
  }
  parse_file_at(dir_fd, (base + "/info/exclude").c_str(), rules, false);
}

// The directory named by the first `len` bytes of an absolute path ("/"
// for 0).
int open_dir_prefix(const std::string &real, std::size_t len) {
  const std::string dir = len == 0 ? std::string("/") : real.substr(0, len);
  return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool is_top_prefix(const std::string &real, std::size_t len) {
  const int fd = open_dir_prefix(real, len);
  if (fd < 0)
    return false;
  const fd_closer f{fd};
  return has_git_entry(fd);
}

} // namespace

void ignore_stack::push(int dir_fd, bool top) {
  const std::size_t index = levels_.size();
  auto l = std::make_shared<level>();
  l->base_len = path_.size();
  l->top_index = top || index == 0 ? index : levels_[index - 1]->top_index;
  parse_file_at(dir_fd, ".gitignore", l->gitignore, true);
  parse_file_at(dir_fd, ".ignore", l->dot_ignore, true);
  if (top)
    read_exclude(dir_fd, l->exclude);
  levels_.push_back(std::move(l));
}

void ignore_stack::begin(const char *root_path) {
  levels_.clear();
  path_.clear();
  root_rel_.clear();
  root_entered_ = false;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(root_path, nullptr), &std::free);
  if (!real)
    return;
  const std::string r = real.get();
  if (r == "/" || is_top_prefix(r, r.size()))
    return; // the root is the top, or lies in no work tree: entering it is enough
  // The nearest ancestor holding `.git`; `top` is its length in `r`.
  std::size_t top = r.rfind('/');
  while (!is_top_prefix(r, top)) {
    if (top == 0)
      return;
    top = r.rfind('/', top - 1);
  }
  const std::size_t start = top == 0 ? 1 : top + 1;
  root_rel_ = r.substr(start);
  // One level per directory from the top down to the root's parent.
  for (std::size_t len = top; len < r.size(); len = r.find('/', len + 1)) {
    const int fd = open_dir_prefix(r, len);
    if (fd < 0) {
      levels_.clear();
      break;
    }
    const fd_closer f{fd};
    path_ = len <= top ? std::string() : r.substr(start, len - start);
    push(fd, len == top);
  }
}

void ignore_stack::enter(int dir_fd, const char *name) {
  if (!root_entered_) {
    path_ = root_rel_;
    root_entered_ = true;
  } else {
    if (!path_.empty())
      path_ += '/';
    path_ += name;
  }
  push(dir_fd, has_git_entry(dir_fd));
}

void ignore_stack::leave() {
  if (levels_.empty())
    return;
  levels_.pop_back();
  if (levels_.empty())
    path_.clear();
  else
    path_.resize(levels_.back()->base_len);
}

bool ignore_stack::is_ignored(const char *name, bool is_dir) const {
  if (levels_.empty())
    return false;
  const std::size_t keep = path_.size();
  if (keep)
    path_ += '/';
  path_ += name;
  const char *full = path_.c_str();
  const char *base = full + keep + (keep ? 1 : 0);
  const std::size_t from = levels_.back()->top_index;
  ignore_verdict v = ignore_verdict::none;
  for (auto list : {&level::dot_ignore, &level::gitignore}) {
    for (std::size_t i = levels_.size(); v == ignore_verdict::none && i-- > from;) {
      const level &l = *levels_[i];
      v = ignore_rules_match(l.*list, full + l.base_len + (l.base_len ? 1 : 0), base, is_dir);
    }
    if (v != ignore_verdict::none)
      break;
  }
  if (v == ignore_verdict::none) {
    const level &t = *levels_[from];
    v = ignore_rules_match(t.exclude, full + t.base_len + (t.base_len ? 1 : 0), base, is_dir);
  }
  path_.resize(keep);
  return v == ignore_verdict::ignored;
}
