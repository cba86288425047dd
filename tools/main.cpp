// Command-line host of the library. Searching is the default command, as in
// grep; the first argument names another command only when it is one of
// the words below (a pattern spelled like one is given with -e or after
// "search").
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "cli.h"

void cli_error(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tandrel-grep: %.*s\n", static_cast<int>(message.size()), message.data());
}

namespace {

bool read_fd(int fd, std::string *out) {
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
}

} // namespace

bool read_stdin(std::string *out) { return read_fd(STDIN_FILENO, out); }

bool read_file(const char *path, std::string *out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = read_fd(fd, out);
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

bool parse_int(const char *s, int *out) {
  if (!s || !*s)
    return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (errno || *end || v < INT_MIN || v > INT_MAX)
    return false;
  *out = static_cast<int>(v);
  return true;
}

namespace {

int run_command(int argc, char **argv) {
  struct command {
    std::string_view name;
    int (*run)(int, char **);
  };
  static constexpr command kCommands[] = {
      {"search", cmd_search}, {"replace", cmd_replace}, {"insert", cmd_insert},
      {"delete", cmd_delete}, {"batch", cmd_batch},     {"read", cmd_read},
      {"version", cmd_version}, {"sub", cmd_sub},
  };
  if (argc >= 2)
    for (const command &c : kCommands)
      if (c.name == argv[1]) {
        if (c.run == cmd_search || c.run == cmd_sub) {
          // getopt_long starts at argv[1]: let "search" stand as argv[0].
          return c.run(argc - 1, argv + 1);
        }
        return c.run(argc - 2, argv + 2);
      }
  return cmd_search(argc, argv);
}

// Output that did not reach its file fails the command, as in grep: a full
// disk must not pass for an empty result or a successful excerpt.
int check_output(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout))
    return status;
  const int err = flushed ? 0 : errno;
  cli_error(err ? std::string("write error: ") + std::strerror(err) : std::string("write error"));
  return kExitTrouble;
}

} // namespace

int main(int argc, char **argv) { return check_output(run_command(argc, argv)); }
