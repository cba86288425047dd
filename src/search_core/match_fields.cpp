/*
 * Turns a match event into a grep_match, either at once or by way of a byte record. The direct
 * path fills a match_fields from the event's own texts; the other packs the same values into a
 * buffer, and unpacking later rebuilds the match with pointers into that record. Both building
 * paths take the context window from window_bounds and the match length from length_of, so they
 * agree on these. The match points into vectors of its match_fields, which the next fill or unpack
 * clears and reuses, so a match must be used before then.
 */
#include "search_core/match_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Every member of a match set one by one: zeroing the whole structure
// compiles to a `rep stos`, which cost more than all the rest of a match's
// fields. A member added to the structure must be added here.
static_assert(sizeof(grep_match) == (offsetof(grep_match, binary_file) + sizeof(int32_t) + alignof(grep_match) - 1) /
                                        alignof(grep_match) * alignof(grep_match),
              "binary_file is the last member: reset_match sets every one");
// The callers write just what their event has, so a part that is absent keeps a null pointer and a
// zero count from here, not the values of the previous match.
void reset_match(grep_match &m) {
  m.size = sizeof(grep_match);
  m.file = nullptr;
  m.file_length = 0;
  m.line = m.col = m.match_length = 0;
  m.text = nullptr;
  m.text_length = 0;
  m.context = nullptr;
  m.context_count = m.context_match = 0;
  m.submatches = nullptr;
  m.submatch_count = 0;
  m.end_line = m.end_col = 0;
  m.event = GREP_EVENT_MATCH;
  m.message = nullptr;
  m.message_length = 0;
  m.binary_file = 0;
}

// The record's head; the texts follow it, each as a 32-bit length, its
// bytes and a NUL, then the submatches as pairs of 32-bit values.
struct packed_head {
  int32_t line;
  int32_t col;
  int32_t match_length;
  uint32_t context_count;
  uint32_t context_match;
  uint32_t submatch_count;
  int32_t end_line;
  int32_t end_col;
  int32_t binary_file;
  int32_t plain; // no text holds a NUL's stand-in of the scan (see match_hint)
};

// The context window's bounds in `lines`, as the match object writes them.
void window_bounds(const line_array *lines, int32_t line_index, int32_t context_lines,
                   int64_t *first, int64_t *last) {
  // The empty window is 0 to -1: loops from first to last do not run, last - first + 1 gives 0,
  // and `lines` is not read. Otherwise the sums are 64-bit, so a huge context_lines cannot
  // overflow. With line_index 1, context_lines 3 and 10 lines, the window is 0 to 4.
  if (context_lines <= 0) {
    *first = 0, *last = -1;
    return;
  }
  *first = std::max<int64_t>(0, int64_t{line_index} - context_lines);
  *last = std::min<int64_t>(int64_t{lines->line_count} - 1, int64_t{line_index} + context_lines);
}

void put(td_json_buffer *bytes, const void *data, std::size_t size) {
  std::memcpy(bytes->Push(size), data, size);
}

void put_text(td_json_buffer *bytes, const char *text, std::size_t n) {
  // The length + 1 bytes copied take in the terminator, so text[n] must be readable and NUL. "abc"
  // takes 4 + 3 + 1 = 8 bytes.
  const auto length = static_cast<uint32_t>(n);
  put(bytes, &length, sizeof length);
  put(bytes, text, length + 1);
}

void put_text(td_json_buffer *bytes, const char *text) { put_text(bytes, text, std::strlen(text)); }

// Reads a text put by put_text at `at` and moves past it.
grep_line take_text(const char *&at) {
  uint32_t length;
  // Texts of any length precede this one, so `at` may be unaligned; memcpy reads the length where
  // a cast pointer could not.
  std::memcpy(&length, at, sizeof length);
  // The line points into the record itself, which must therefore outlive it.
  const grep_line line{at + sizeof length, length};
  at += sizeof length + length + 1;
  return line;
}

// The first submatch is the event's own match: its length is known, as it
// is when the scan tells it.
int32_t length_of(search_matcher *matcher, const match_hint &hint, const char *line_text, int32_t column,
                  bool listed, const std::vector<match_span> &spans) {
  // A first span at another column is not this event's match, so its length is not taken.
  if (listed && !spans.empty() && spans.front().col == column)
    return spans.front().len;
  if (hint.known && hint.plain && hint.length >= 0 && column > 0)
    return hint.length;
  // The matcher works the length out again when neither the spans nor the hint can give it.
  return line_match_length(matcher, line_text, column);
}

std::size_t text_length(const match_hint &hint, const char *line_text) {
  return hint.known ? hint.text_length : std::strlen(line_text);
}

} // namespace

void fill_match_fields(match_fields *out, search_matcher *matcher, const match_hint &hint, const char *file_path,
                       int32_t line_number, int32_t column, const char *line_text,
                       const line_array *lines, int32_t line_index, int32_t context_lines) {
  grep_match &m = out->match;
  reset_match(m);
  m.binary_file = hint.file_binary ? 1 : 0;
  m.file = file_path;
  m.file_length = hint.known ? hint.path_length : std::strlen(file_path);
  m.line = line_number;
  m.col = column;
  m.text = line_text;
  m.text_length = text_length(hint, line_text);
  int64_t first, last;
  window_bounds(lines, line_index, context_lines, &first, &last);
  out->context.clear();
  for (int64_t k = first; k <= last; ++k)
    out->context.push_back({lines->lines[k], std::strlen(lines->lines[k])});
  if (!out->context.empty()) {
    m.context = out->context.data();
    m.context_count = out->context.size();
    m.context_match = static_cast<std::size_t>(line_index - first);
  }
  // The vector still holds the spans of the previous match; they would be reported again if this
  // line lists none.
  out->spans.clear();
  const bool listed = list_line_matches(matcher, line_text, &out->spans);
  m.match_length = length_of(matcher, hint, line_text, column, listed, out->spans);
  out->submatches.clear();
  for (const match_span &s : out->spans)
    out->submatches.push_back({s.col, s.len});
  if (!out->submatches.empty()) {
    m.submatches = out->submatches.data();
    m.submatch_count = out->submatches.size();
  }
  if (const int32_t *end = multiline_end(matcher)) {
    m.end_line = end[0];
    m.end_col = end[1];
  }
}

void pack_match_fields(td_json_buffer *bytes, search_matcher *matcher, std::vector<match_span> *spans,
                       const match_hint &hint, int32_t line_number, int32_t column, const char *line_text,
                       const line_array *lines, int32_t line_index, int32_t context_lines) {
  int64_t first, last;
  window_bounds(lines, line_index, context_lines, &first, &last);
  spans->clear();
  const bool listed = list_line_matches(matcher, line_text, spans);
  // Zeroed so that end_line and end_col stay 0 without a multiline end, as reset_match leaves them
  // on the direct path.
  packed_head head{};
  head.line = line_number;
  head.col = column;
  head.match_length = length_of(matcher, hint, line_text, column, listed, *spans);
  head.context_count = static_cast<uint32_t>(last - first + 1);
  // An empty window has first at 0, so the bare difference would store line_index as a position in
  // a context of no lines.
  head.context_match = static_cast<uint32_t>(last >= first ? line_index - first : 0);
  head.submatch_count = static_cast<uint32_t>(spans->size());
  head.binary_file = hint.file_binary ? 1 : 0;
  head.plain = hint.known && hint.plain ? 1 : 0;
  if (const int32_t *end = multiline_end(matcher)) {
    head.end_line = end[0];
    head.end_col = end[1];
  }
  // The order from here on is the format: head, matched line, context lines, submatches. Nothing
  // in the record marks the parts, so unpack_match_fields must read them in the same order.
  put(bytes, &head, sizeof head);
  put_text(bytes, line_text, text_length(hint, line_text));
  for (int64_t k = first; k <= last; ++k)
    put_text(bytes, lines->lines[k]);
  for (const match_span &s : *spans) {
    // Stored as grep_submatch, not match_span, so that unpacking can copy the whole array in one
    // go.
    const grep_submatch sub{s.col, s.len};
    put(bytes, &sub, sizeof sub);
  }
}

bool unpack_match_fields(match_fields *out, const char *file_path, const char *record) {
  packed_head head;
  std::memcpy(&head, record, sizeof head);
  const char *at = record + sizeof head;
  grep_match &m = out->match;
  reset_match(m);
  // The path is not in the record; the caller passes it and must keep it alive as long as the
  // match.
  m.file = file_path;
  m.file_length = std::strlen(file_path);
  m.line = head.line;
  m.col = head.col;
  m.match_length = head.match_length;
  m.end_line = head.end_line;
  m.end_col = head.end_col;
  m.binary_file = head.binary_file;
  const grep_line text = take_text(at);
  m.text = text.text;
  m.text_length = text.length;
  out->context.clear();
  for (uint32_t k = 0; k < head.context_count; ++k)
    out->context.push_back(take_text(at));
  if (!out->context.empty()) {
    m.context = out->context.data();
    m.context_count = out->context.size();
    m.context_match = head.context_match;
  }
  out->submatches.resize(head.submatch_count);
  if (head.submatch_count > 0) {
    // After the last context line `at` stands on the submatches. They are copied out, not pointed
    // at, because the texts before them may leave them unaligned.
    std::memcpy(out->submatches.data(), at, head.submatch_count * sizeof(grep_submatch));
    m.submatches = out->submatches.data();
    m.submatch_count = out->submatches.size();
  }
  return head.plain != 0;
}
