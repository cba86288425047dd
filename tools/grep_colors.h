// The colours of the human output, read from GREP_COLORS (and the older
// GREP_COLOR) exactly as grep reads them.
#pragma once

#include <string>

// Each colour is an SGR parameter text such as "01;31"; an empty one means
// that part is printed without any escape sequence.
struct grep_colors {
  std::string selected_match = "01;31"; // ms (mt sets it and mc)
  std::string context_match = "01;31";  // mc: grep colours it only with -v
  std::string selected_line;            // sl: the rest of a matching line
  std::string context_line;             // cx: a context line
  std::string file_name = "35";         // fn
  std::string line_number = "32";       // ln (also the tool's --column)
  std::string byte_offset = "32";       // bn
  std::string separator = "36";         // se
  bool reverse = false;                 // rv: with -v, sl and cx swap
  bool no_erase = false;                // ne: no \33[K after each sequence

  // The escape sequences around a part in `color`; "" for an empty colour.
  std::string start(const std::string &color) const;
  std::string end(const std::string &color) const;
};

// The colours that GREP_COLOR (`legacy`) and GREP_COLORS (`caps`, which
// wins) give; either may be NULL. As in grep, GREP_COLORS is read up to the
// first malformed place: capabilities before it keep their values, unknown
// names are passed over. `*warning` is set to grep's deprecation warning
// when GREP_COLOR decides a colour, else cleared.
grep_colors read_grep_colors(const char *caps, const char *legacy, std::string *warning);
