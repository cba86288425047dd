// The replacement of a pattern item: a literal text, or with an engine a
// template in which $1 (or ${1}) stands for a capture group, ${name} for a
// named one, $0 for the whole match and $$ for one dollar sign.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct replacement_piece {
  std::string literal; // when group < 0 and name is empty
  int group = -1;
  std::string name;
};

// The pieces of `text`; a '$' before anything else stays a '$', as a '$'
// at the end does.
std::vector<replacement_piece> parse_replacement(std::string_view text);

// The text of a match from `pieces`, with `group(n)` and `named(name)` the
// captures (an unset group is empty).
template <class Group, class Named>
std::string expand_replacement(const std::vector<replacement_piece> &pieces, Group group, Named named) {
  std::string out;
  for (const replacement_piece &p : pieces) {
    if (p.group >= 0)
      out += group(p.group);
    else if (!p.name.empty())
      out += named(p.name);
    else
      out += p.literal;
  }
  return out;
}
