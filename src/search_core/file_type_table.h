// The built-in file types: for each name (as ripgrep names them), the
// globs of the base names it covers. Data only, with no dependency, so the
// command-line tool lists the same table (--type-list) that the walk uses.
#pragma once

#include <span>

struct file_type {
  const char *name;
  std::span<const char *const> globs; // matched against a file's base name
};

// Every type, sorted by name.
std::span<const file_type> file_type_table();
