// The rules of one ignore file (.gitignore syntax): parsed once when the
// walk enters the file's directory, asked about each entry below it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ignore_rule {
  std::string pattern;   // without the `!`, the trailing `/` and an anchoring leading `/`
  bool negated = false;  // `!`: re-includes what an earlier rule ignored
  bool dir_only = false; // trailing `/`: applies to directories only
  bool base_name = false; // no `/` inside: matched against the bare name at any depth
  bool literal = false;  // no wildcard and no `\`: a plain comparison
  // The bytes before the first wildcard or `\`, compared as they are before
  // the wildcards are matched (as git does: a `**` right after them then
  // counts as leading, so `a**/b` also matches `ab`).
  std::size_t literal_prefix = 0;
};

enum class ignore_verdict : uint8_t { none, ignored, included };

using ignore_rule_list = std::vector<ignore_rule>;

// Appends the rules of one file's text: lines split at LF (a CR before it
// dropped), an initial UTF-8 byte-order mark skipped, blank lines and lines
// beginning with `#` skipped, unquoted trailing spaces trimmed.
void ignore_rules_parse(std::string_view text, ignore_rule_list &rules);

// The verdict of the last rule that matches: `rel_path` is the entry's path
// relative to the rules file's directory, `name` its last component.
ignore_verdict ignore_rules_match(const ignore_rule_list &rules, const char *rel_path,
                                  const char *name, bool is_dir);
