// The wildcards of ignore files: `*` and `?` stop at `/`, `**` between
// slashes (or at either end) crosses any number of directories, `[...]`
// classes with ranges, `!`/`^` negation and `[:name:]` members, `\` quotes
// the next byte. Case-sensitive; anchored at both ends.
#pragma once

// True when `text` (a path relative to the ignore file's directory, or a
// bare name) matches the whole `pattern`. The work stays polynomial: a star
// that fails says whether any enclosing star could still succeed, so a
// hostile pattern in a searched tree cannot stall the walk.
bool ignore_glob_match(const char *pattern, const char *text);
