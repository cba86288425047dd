// Shared pieces of the command-line host. The tool is a host like any
// other: it sees only the public header and the exports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit statuses, as grep has them.
inline constexpr int kExitMatch = 0;
inline constexpr int kExitNone = 1;
inline constexpr int kExitTrouble = 2;

// Prints "tandrel-grep: MESSAGE" on standard error.
void cli_error(std::string_view message);

// The whole of standard input (binary), or false with errno set.
bool read_stdin(std::string *out);
// The whole of the file at `path` (binary), or false with errno set.
bool read_file(const char *path, std::string *out);

// A JSON string for a command-line argument; bytes are passed as they are
// (the library refuses texts that are not UTF-8).
std::string json_quote(std::string_view s);

// A decimal int32 filling all of `s`.
bool parse_int(const char *s, int *out);

int cmd_search(int argc, char **argv);
int cmd_sub(int argc, char **argv);

// The search flags of argv (argv[0] a command name) as the library's
// options JSON, the pattern, and the positional arguments after it. False
// with *status the exit status when the flags are wrong (already told).
bool search_flags_to_options(int argc, char **argv, std::string *pattern, std::vector<std::string> *positional,
                             std::string *options, int *status);
int cmd_replace(int argc, char **argv);
int cmd_insert(int argc, char **argv);
int cmd_delete(int argc, char **argv);
int cmd_batch(int argc, char **argv);
int cmd_read(int argc, char **argv);
int cmd_version(int argc, char **argv);
