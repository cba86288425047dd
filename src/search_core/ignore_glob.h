// The wildcards of ignore files: `*` and `?` stop at `/`, `**` between
// slashes (or at either end) crosses any number of directories, `[...]`
// classes with ranges, `!`/`^` negation and `[:name:]` members, `\` quotes
// the next byte. Case-sensitive; anchored at both ends.
#pragma once

// True when `text` (a path relative to the ignore file's directory, or a
// bare name) matches the whole `pattern`. Bounded work: a failed star never
// retries past a point that an earlier star could already reach.
bool ignore_glob_match(const char *pattern, const char *text);
