// What the options "types" and "types_not" make of the built-in file types
// (search_core/file_type_table.h).
#pragma once

#include <cstddef>
#include <span>

#include "grep_core/search_options.h"
#include "search_core/file_type_table.h"

// The type of this name, or NULL.
const file_type *find_file_type(const char *name);

// Turns the type names of the options into the glob lists the walk tests
// (opts->type_globs, opts->type_not_globs). False, with "Unknown file type:
// %s" set, for a name that is not in the table. Throws std::bad_alloc.
bool resolve_file_types(grep_opts *opts);

// The file types' part of the walk's file test: with "types", the base name
// matches a glob of one of them; with "types_not", none of theirs.
bool file_types_accept(const char *base, const grep_opts *opts);
