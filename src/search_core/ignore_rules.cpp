/*
 * Parses ignore-file text into rules and gives the verdict on one entry. Parsing strips each
 * line's markers into flags, so that matching can choose between a plain comparison and the
 * wildcard matcher. Rules stay in file order, which the backward search depends on.
 */
#include "search_core/ignore_rules.h"

#include <algorithm>
#include <cstring>

#include "search_core/ignore_glob.h"

namespace {

// Trailing spaces end a pattern unless a backslash quotes them; tabs stay.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  std::size_t first_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (first_space == std::string_view::npos)
        first_space = i;
    } else {
      first_space = std::string_view::npos;
      // Steps over the quoted byte, so a backslash followed by two spaces loses only the second
      // space.
      if (line[i] == '\\' && ++i == line.size())
        return line; // a final lone backslash: nothing is trimmed
    }
  }
  if (first_space != std::string_view::npos)
    end = first_space;
  return line.substr(0, end);
}

void add_rule(std::string_view p, ignore_rule_list &rules) {
  ignore_rule r;
  if (!p.empty() && p[0] == '!') {
    r.negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    r.dir_only = true;
    p.remove_suffix(1);
  }
  // Tested after the trailing slash is gone: build/ still matches at any depth, while /build is
  // anchored.
  r.base_name = p.find('/') == std::string_view::npos;
  // A slash anywhere anchors the pattern to the file's directory; a leading
  // one says only that.
  if (!r.base_name && p[0] == '/')
    p.remove_prefix(1);
  if (p.empty())
    return; // `!`, `/` and the like match nothing
  // Without a special byte find_first_of gives npos, which min turns into the full length, making
  // the rule literal.
  r.literal_prefix = std::min(p.find_first_of("*?[\\"), p.size());
  r.literal = r.literal_prefix == p.size();
  r.pattern.assign(p);
  rules.push_back(std::move(r));
}

bool rule_matches(const ignore_rule &r, const char *rel_path, const char *name) {
  const char *text = r.base_name ? name : rel_path;
  if (r.literal)
    return std::strcmp(r.pattern.c_str(), text) == 0;
  if (r.base_name)
    return ignore_glob_match(r.pattern.c_str(), text);
  const std::size_t n = r.literal_prefix;
  return std::strncmp(r.pattern.c_str(), text, n) == 0 &&
         ignore_glob_match(r.pattern.c_str() + n, text + n);
}

} // namespace

void ignore_rules_parse(std::string_view text, ignore_rule_list &rules) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // A NUL ends the pattern, as in a C text.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == '#')
      continue;
    add_rule(trim_trailing_spaces(line), rules);
  }
}

ignore_verdict ignore_rules_match(const ignore_rule_list &rules, const char *rel_path,
                                  const char *name, bool is_dir) {
  // Goes backwards because the last matching rule wins: after *.log and !keep.log, keep.log is
  // included.
  for (auto r = rules.rbegin(); r != rules.rend(); ++r) {
    if (r->dir_only && !is_dir)
      continue;
    if (rule_matches(*r, rel_path, name))
      return r->negated ? ignore_verdict::included : ignore_verdict::ignored;
  }
  return ignore_verdict::none;
}
