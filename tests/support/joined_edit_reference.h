// The straightforward road of line edits, which the edit of a joined text
// must equal: split the text into owned lines, edit the array, join it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edit_core/line_edit.h"
#include "edit_core/text_anchor.h"
#include "grep_core/base/last_error.h"
#include "grep_core/text/line_array.h"

namespace reference {

struct edit_result {
  bool ok = false;
  std::string text;  // when ok
  std::string error; // the last-error text otherwise
};

// `edits` is taken by value: both roads sort their copy.
inline edit_result edit_by_lines(const std::string &text, int32_t ending, std::vector<line_edit> edits,
                                 int32_t encoding) {
  edit_result r;
  line_array la;
  line_array_guard guard(&la);
  if (!split_into_lines(text.c_str(), &la))
    return r;
  r.ok = edits.empty() ||
         edit_loaded_lines("f", &la, edits.data(), static_cast<int>(edits.size()), encoding);
  if (!r.ok) {
    r.error = td_grep_get_last_error();
    return r;
  }
  char *joined = join_lines(&la, ending);
  r.text = joined;
  std::free(joined);
  return r;
}

inline edit_result edit_joined(const joined_text &jt, std::vector<line_edit> edits, int32_t encoding) {
  edit_result r;
  td_unique_text text;
  size_t length = 0;
  r.ok = edits.empty() ||
         edit_joined_text("f", jt, edits.data(), static_cast<int>(edits.size()), encoding, &text, &length);
  if (edits.empty())
    r.text = jt.text;
  else if (r.ok)
    r.text.assign(text.get(), length);
  if (!r.ok)
    r.error = td_grep_get_last_error();
  return r;
}

// Whether splitting and joining gives `text` back: what joined_text::read
// must accept.
inline bool is_joined(const std::string &text, int32_t ending) {
  line_array la;
  line_array_guard guard(&la);
  if (!split_into_lines(text.c_str(), &la))
    return false;
  char *joined = join_lines(&la, ending);
  const bool same = text == joined;
  std::free(joined);
  return same;
}

// guard_holds through the line array.
inline bool guard_by_lines(const std::string &text, int32_t start, int32_t end, std::string_view guard) {
  line_array la;
  line_array_guard g(&la);
  split_into_lines(text.c_str(), &la);
  return guard_holds(la, start, end, guard);
}

// Text anchors turned into line edits, through the line array or on the
// joined text: the edits as "start,end:text" lines, or the refusal.
inline std::string anchored_text(bool ok, const std::vector<anchored_edit> &edits) {
  if (!ok)
    return "refused: " + std::string(td_grep_get_last_error());
  std::string s;
  for (const anchored_edit &e : edits)
    s += std::to_string(e.start_line) + "," + std::to_string(e.end_line) + ":" + e.text + "\n";
  return s;
}

inline std::string anchors_by_lines(const std::string &text, const std::vector<text_anchor_item> &anchors) {
  line_array la;
  line_array_guard g(&la);
  if (!split_into_lines(text.c_str(), &la))
    return "split failed";
  const bool ends_with_break = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  std::vector<anchored_edit> edits;
  const bool ok = anchors_to_line_edits("f", la, ends_with_break, anchors, &edits);
  return anchored_text(ok, edits);
}

inline std::string anchors_joined(const joined_text &jt, const std::vector<text_anchor_item> &anchors) {
  std::vector<anchored_edit> edits;
  const bool ok = anchors_to_line_edits("f", jt, anchors, &edits);
  return anchored_text(ok, edits);
}

} // namespace reference
