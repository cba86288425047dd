#include "grep_core/glob_match.h"

// Placeholder until the matchers land.
bool glob_match(const char *, const char *) { return false; }
const char *basename_portable(const char *path) { return path; }
