// Edits anchored on text rather than line numbers: finding an old text in a
// file's text and turning its replacement into line edits, and the check
// that lines still hold the text a caller saw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit_core/line_edit.h"
#include "grep_core/text/line_array.h"

// Replace `old_text` (never empty) by `new_text`: the one occurrence, the
// `occurrence`th (from 1), or every one when `all`. Occurrences do not
// overlap and are counted from the start.
struct text_anchor_item {
  std::string old_text;
  std::string new_text;
  int32_t occurrence = 0;
  bool all = false;
};

// A replacement of whole lines (1-based, inclusive) by a text, as a line
// edit takes it.
struct anchored_edit {
  int32_t start_line;
  int32_t end_line;
  std::string text;
};

// Every start of `needle` in `hay`, left to right, not overlapping.
std::vector<size_t> find_occurrences(std::string_view hay, std::string_view needle);

// find_occurrences of every needle at once, for the many anchors of one
// file: needles of four bytes or more by a table of the hash of their first
// bytes (up to 16), one rolling pass over `hay` per distinct key length;
// shorter ones one by one. Element i is
// find_occurrences(hay, needles[i]).
std::vector<std::vector<size_t>> find_all_occurrences(std::string_view hay,
                                                      const std::vector<std::string_view> &needles);

// Turns the anchors of one file into line edits over `la`: each replaced
// range widened to whole lines, the ranges that share a line made one edit.
// False with the last-error text set when an anchor's count is not what it
// asks ("'old_text' occurs 3 times in '%s'", "'old_text' not found in
// '%s'") or two anchors overlap.
bool anchors_to_line_edits(const char *path, const line_array &la, bool ends_with_break,
                           const std::vector<text_anchor_item> &anchors, std::vector<anchored_edit> *out);
// anchors_to_line_edits on a joined text, with the same edits and messages.
bool anchors_to_line_edits(const char *path, const joined_text &jt, const std::vector<text_anchor_item> &anchors,
                           std::vector<anchored_edit> *out);

// The text of lines start..end of `la` (a line edit's range, clamped as the
// edit clamps it; none for an insertion) joined with LF.
std::string lines_text(const line_array &la, int32_t start_line, int32_t end_line);

// True when `guard` is that text, or that text and a last LF.
bool guard_holds(const line_array &la, int32_t start_line, int32_t end_line, std::string_view guard);
// guard_holds on a joined text.
bool guard_holds(const joined_text &jt, int32_t start_line, int32_t end_line, std::string_view guard);
