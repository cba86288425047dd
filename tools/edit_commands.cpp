// The commands other than search: each is one library call whose text, if
// any, goes to standard output; a failure prints the last-error text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cli.h"
#include "tandrel_grep.h"

namespace {

int usage(const char *what) {
  cli_error(what);
  std::fputs("Try 'tandrel-grep --help' for more information.\n", stderr);
  return kExitTrouble;
}

int library_failure() {
  cli_error(grep_last_error());
  return kExitNone;
}

// TEXT is required: "-" reads it from standard input. Leaving it out is an
// error, so that a stray redirect can never turn an edit into a deletion.
bool take_text(const char *arg, std::string *text) {
  if (std::strcmp(arg, "-") == 0) {
    if (!read_stdin(text)) {
      cli_error(std::string("cannot read standard input: ") + std::strerror(errno));
      return false;
    }
  } else {
    *text = arg;
  }
  // The library reads up to the first NUL; a cut text would still be applied.
  if (text->find('\0') != std::string::npos) {
    cli_error("the new text holds a NUL byte");
    return false;
  }
  return true;
}

bool take_lines(char **args, int count, int *out) {
  for (int i = 0; i < count; ++i)
    if (!parse_int(args[i], &out[i]))
      return false;
  return true;
}

// A user who names a line that does not exist has the wrong file or the
// wrong numbers in mind: the library would clamp them (and append, or do
// nothing), so the commands refuse them first.
bool from_line_one(std::initializer_list<int> lines) {
  for (const int n : lines)
    if (n < 1) {
      cli_error("line numbers start at 1, not " + std::to_string(n));
      return false;
    }
  return true;
}

// False (with the message printed) when `file` has fewer lines than
// `line`, or, for an insertion point (which may be one past the last
// line), fewer than `line` - 1. A file the library cannot read is left to
// the edit, which says why.
bool within_file(const char *file, int line, bool insertion) {
  const int probe = insertion ? line - 1 : line;
  if (probe < 1)
    return true;
  int count = 0, asked = 0;
  if (*grep_read_lines(file, probe, probe) ||
      std::sscanf(grep_last_error(), "File has only %d lines, requested start at line %d", &count, &asked) != 2)
    return true;
  std::string has = "'";
  has += file;
  has += "', which has ";
  has += std::to_string(count);
  has += count == 1 ? " line" : " lines";
  cli_error(insertion ? "cannot insert before line " + std::to_string(line) + " of " + has + " (" +
                            std::to_string(count + 1) + " appends)"
                      : "line " + std::to_string(line) + " is past the end of " + has);
  return false;
}

int edit(const char *file, int start, int end, const char *text) {
  return grep_replace_lines(file, start, end, text) == 0 ? kExitMatch : library_failure();
}

} // namespace

int cmd_replace(int argc, char **argv) {
  int n[2];
  if (argc != 4)
    return usage("replace takes FILE START END TEXT (TEXT '-' reads standard input)");
  if (!take_lines(argv + 1, 2, n))
    return usage("START and END are whole numbers");
  // END below START inserts before START, as the library does.
  if (!from_line_one({n[0], n[1]}) || !within_file(argv[0], n[0], n[1] < n[0]))
    return kExitTrouble;
  std::string text;
  if (!take_text(argv[3], &text))
    return kExitTrouble;
  return edit(argv[0], n[0], n[1], text.c_str());
}

int cmd_insert(int argc, char **argv) {
  int line = 0;
  if (argc != 3)
    return usage("insert takes FILE LINE TEXT (TEXT '-' reads standard input)");
  if (!take_lines(argv + 1, 1, &line))
    return usage("LINE is a whole number");
  if (!from_line_one({line}) || !within_file(argv[0], line, true))
    return kExitTrouble;
  std::string text;
  if (!take_text(argv[2], &text))
    return kExitTrouble;
  // An end line below the start line inserts before the start line.
  return edit(argv[0], line, line - 1, text.c_str());
}

int cmd_delete(int argc, char **argv) {
  int n[2];
  if (argc != 3)
    return usage("delete takes FILE START END");
  if (!take_lines(argv + 1, 2, n))
    return usage("START and END are whole numbers");
  if (n[1] < n[0])
    return usage("END must not be below START");
  if (!from_line_one({n[0]}) || !within_file(argv[0], n[0], false))
    return kExitTrouble;
  return edit(argv[0], n[0], n[1], "");
}

int cmd_batch(int argc, char **argv) {
  // --dry-run: the report tells each file's diff; nothing is written.
  bool dry_run = false;
  if (argc > 0 && std::strcmp(argv[0], "--dry-run") == 0) {
    dry_run = true;
    --argc;
    ++argv;
  }
  if (argc > 1)
    return usage("batch takes [--dry-run] [FILE] (standard input when omitted)");
  std::string text;
  if (argc == 1 && std::strcmp(argv[0], "-") != 0) {
    if (!read_file(argv[0], &text)) {
      cli_error(std::string(argv[0]) + ": " + std::strerror(errno));
      return kExitNone;
    }
  } else if (!read_stdin(&text)) {
    cli_error(std::string("cannot read standard input: ") + std::strerror(errno));
    return kExitTrouble;
  }
  if (text.find('\0') != std::string::npos)
    return usage("the instructions hold a NUL byte");
  if (dry_run) {
    // The first of duplicate members counts, so this one wins.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text[start] == '{') {
      const std::size_t next = text.find_first_not_of(" \t\r\n", start + 1);
      text.insert(start + 1, next != std::string::npos && text[next] == '}' ? "\"dry_run\":true" : "\"dry_run\":true,");
    }
    else
      text = "{\"dry_run\":true,\"edits\":" + text + "}";
  }
  const char *report = grep_batch_replace_json(text.c_str());
  std::printf("%s\n", report);
  if (std::strncmp(report, "{\"success\":true", 15) != 0)
    return library_failure();
  return kExitMatch;
}

int cmd_read(int argc, char **argv) {
  int n[2] = {0, 0};
  if (argc < 1 || argc > 3)
    return usage("read takes FILE [START [END]]");
  if (!take_lines(argv + 1, argc - 1, n))
    return usage("START and END are whole numbers");
  const char *excerpt = grep_read_lines(argv[0], n[0], n[1]);
  // "" is both an empty excerpt and a failure; a fresh error tells them apart.
  if (!*excerpt && *grep_last_error())
    return library_failure();
  std::fputs(excerpt, stdout);
  return kExitMatch;
}

int cmd_version(int argc, char **) {
  if (argc != 0)
    return usage("version takes no arguments");
  std::printf("%s\n", grep_version());
  return kExitMatch;
}
