// Shell-style wildcards for file and directory names: `*`, `?`, `[set]`,
// `[^set]` / `[!set]`; anchored at both ends; ASCII case folded outside
// brackets only.
#pragma once

bool glob_match(const char *pattern, const char *text);

// The part of `path` after its last `/` or `\` (both count everywhere).
const char *basename_portable(const char *path);
