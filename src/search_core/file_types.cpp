/*
 * Turns the type names in the options into flat glob lists once, then tests base names against
 * those lists. resolve_file_types must succeed before file_types_accept is used, as the latter
 * reads only the resolved globs and never the names.
 */
#include "search_core/file_types.h"

#include "search_core/file_type_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "grep_core/base/last_error.h"
#include "grep_core/match/glob_match.h"

namespace {


// The globs of the listed type names, in a heap block the options own.
bool resolve(char *const *names, int32_t count, const char ***out, int32_t *out_count) {
  std::vector<const char *> globs;
  for (int32_t i = 0; i < count; ++i) {
    const file_type *t = find_file_type(names[i]);
    if (!t) {
      td_grep_set_last_error("Unknown file type: %s", names[i]);
      return false;
    }
    globs.insert(globs.end(), t->globs.begin(), t->globs.end());
  }
  // No table row is without globs, so this means no names were given; the outputs keep their
  // earlier values.
  if (globs.empty())
    return true;
  // Only the pointers are copied; the strings stay in the static table.
  auto *block = static_cast<const char **>(std::malloc(sizeof(const char *) * globs.size()));
  if (!block)
    throw std::bad_alloc();
  std::copy(globs.begin(), globs.end(), block);
  *out = block;
  *out_count = static_cast<int32_t>(globs.size());
  return true;
}

bool any_matches(const char *const *globs, int32_t count, const char *base) {
  for (int32_t i = 0; i < count; ++i)
    if (glob_match(globs[i], base))
      return true;
  return false;
}

} // namespace

const file_type *find_file_type(const char *name) {
  for (const file_type &t : file_type_table())
    if (std::strcmp(t.name, name) == 0)
      return &t;
  return nullptr;
}

bool resolve_file_types(grep_opts *opts) {
  return resolve(opts->types, opts->type_count, &opts->type_globs, &opts->type_glob_count) &&
         resolve(opts->types_not, opts->type_not_count, &opts->type_not_globs, &opts->type_not_glob_count);
}

bool file_types_accept(const char *base, const grep_opts *opts) {
  // Tests the number of names, not of globs: without types, every base name passes this step.
  if (opts->type_count > 0 && !any_matches(opts->type_globs, opts->type_glob_count, base))
    return false;
  return !any_matches(opts->type_not_globs, opts->type_not_glob_count, base);
}
