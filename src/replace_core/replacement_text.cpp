/*
 * Splits a replacement template into literal, numbered and named pieces in one pass from left to
 * right. No template is refused: a malformed reference comes out as the text it was written as.
 * Whether a group exists is not checked here.
 */
#include "replace_core/replacement_text.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name(char c) { return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Extends the last piece when it is literal, so a run of plain text and stray dollar signs stays
// one piece.
void add_literal(std::vector<replacement_piece> *out, std::string_view text) {
  if (out->empty() || out->back().group >= 0 || !out->back().name.empty())
    out->push_back({});
  out->back().literal.append(text);
}

} // namespace

std::vector<replacement_piece> parse_replacement(std::string_view text) {
  std::vector<replacement_piece> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$' || i + 1 == text.size()) {
      const size_t next = text.find('$', i + 1);
      const size_t end = next == std::string_view::npos ? text.size() : next;
      add_literal(&out, text.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = text[i + 1];
    if (c == '$') {
      add_literal(&out, "$");
      i += 2;
    } else if (is_digit(c)) {
      size_t j = i + 1;
      int n = 0;
      // Takes all digits it can: $12 is group 12, and ${1}2 is group 1 before a "2". The bound
      // keeps n from overflowing; $1234567 gives group 123456 and the text "7".
      while (j < text.size() && is_digit(text[j]) && n < 100000)
        n = n * 10 + (text[j++] - '0');
      out.push_back({{}, n, {}});
      i = j;
    } else if (c == '{') {
      const size_t close = text.find('}', i + 2);
      std::string_view inside = close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      bool ok = !inside.empty();
      for (const char k : inside)
        ok = ok && is_name(k);
      // Only the dollar sign is consumed; the brace and what follows are read again as ordinary
      // text.
      if (!ok) {
        add_literal(&out, "$");
        ++i;
        continue;
      }
      bool digits = true;
      for (const char k : inside)
        digits = digits && is_digit(k);
      // Five digits fit std::stoi's int; a longer number is kept as a name.
      if (digits && inside.size() <= 5)
        out.push_back({{}, std::stoi(std::string(inside)), {}});
      else
        out.push_back({{}, -1, std::string(inside)});
      i = close + 1;
    } else {
      add_literal(&out, "$");
      ++i;
    }
  }
  return out;
}
