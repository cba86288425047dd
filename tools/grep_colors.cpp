#include "grep_colors.h"

#include <string_view>

namespace {

bool is_sgr_text(std::string_view s) {
  for (const char c : s)
    if (c != ';' && (c < '0' || c > '9'))
      return false;
  return true;
}

// Which of the match colours GREP_COLORS gave.
struct match_colors_set {
  bool selected = false, context = false;
};

// Applies one capability `name`, with `value` when it had "=" (may be "").
void apply(grep_colors *c, std::string_view name, const std::string *value, match_colors_set *set) {
  struct color_cap {
    std::string_view name;
    std::string grep_colors::*color;
  };
  static const color_cap kCaps[] = {
      {"mt", &grep_colors::selected_match}, {"ms", &grep_colors::selected_match},
      {"mc", &grep_colors::context_match},  {"fn", &grep_colors::file_name},
      {"ln", &grep_colors::line_number},    {"bn", &grep_colors::byte_offset},
      {"se", &grep_colors::separator},      {"sl", &grep_colors::selected_line},
      {"cx", &grep_colors::context_line},
  };
  for (const color_cap &cap : kCaps)
    if (cap.name == name) {
      if (value) {
        c->*cap.color = *value;
        set->selected |= cap.color == &grep_colors::selected_match;
        set->context |= cap.color == &grep_colors::context_match;
      }
      if (name == "mt") {
        // Even without a value: mc takes what ms holds now.
        c->context_match = c->selected_match;
        set->context = set->selected;
      }
      return;
    }
  // The booleans take effect whether or not a value was given.
  if (name == "rv")
    c->reverse = true;
  else if (name == "ne")
    c->no_erase = true;
}

// GREP_COLORS: "name[=value]" items separated by ':'; a value holds digits
// and ';' only. Reading stops at the first place that breaks the form.
void parse_caps(grep_colors *c, std::string_view text, match_colors_set *set) {
  std::string name, value;
  bool has_value = false;
  for (size_t i = 0;; ++i) {
    const char ch = i < text.size() ? text[i] : '\0';
    if (ch == ':' || ch == '\0') {
      apply(c, name, has_value ? &value : nullptr, set);
      if (ch == '\0')
        return;
      name.clear(), value.clear(), has_value = false;
    } else if (ch == '=') {
      if (name.empty() || has_value)
        return;
      has_value = true;
    } else if (!has_value) {
      name += ch;
    } else if (ch == ';' || (ch >= '0' && ch <= '9')) {
      value += ch;
    } else {
      return; // keeps the terminal from being sent anything else
    }
  }
}

} // namespace

std::string grep_colors::start(const std::string &color) const {
  if (color.empty())
    return "";
  return "\33[" + color + (no_erase ? "m" : "m\33[K");
}

std::string grep_colors::end(const std::string &color) const {
  if (color.empty())
    return "";
  return no_erase ? "\33[m" : "\33[m\33[K";
}

grep_colors read_grep_colors(const char *caps, const char *legacy, std::string *warning) {
  grep_colors c;
  warning->clear();
  const bool legacy_valid = legacy && *legacy && is_sgr_text(legacy);
  if (legacy_valid)
    c.selected_match = c.context_match = legacy;
  match_colors_set set;
  if (caps && *caps)
    parse_caps(&c, caps, &set);
  // GREP_COLOR is only warned about when it decided a colour.
  if (legacy_valid && (!set.selected || !set.context))
    *warning = std::string("warning: GREP_COLOR='") + legacy + "' is deprecated; use GREP_COLORS='mt=" + legacy + "'";
  return c;
}
