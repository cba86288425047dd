#include "edit_core/line_edit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "edit_core/edit_lock.h"
#include "grep_core/base/json_text.h"
#include "grep_core/base/last_error.h"
#include "grep_core/text/line_ending.h"
#include "grep_core/text/text_file.h"

namespace {

// Where an edit lands: the lines [first, last) (0-based) are removed and the
// new lines go in at `first`. An edit that removes nothing has first == last.
struct edit_span {
  int32_t first;
  int32_t last;
};

bool is_insertion(const line_edit &e) { return e.end_line < e.start_line; }

// The clamping rules against a line count. 64-bit, so that the extreme line
// numbers cannot overflow.
edit_span span_of(const line_edit &e, int32_t count) {
  const int64_t first = std::clamp<int64_t>(int64_t{e.start_line} - 1, 0, count);
  const int64_t last = is_insertion(e) ? first : std::max<int64_t>(first, std::min<int64_t>(e.end_line, count));
  return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

// The lines of a new text; an empty text has none (and needs no block).
bool split_new_text(const char *text, line_array *out) {
  if (!text || !*text)
    return true;
  return split_into_lines(text, out);
}

// Surrogate code points in their three-byte form (ED A0..BF 80..BF): not
// UTF-8 proper, but what loading a UTF-16 file with unpaired surrogates
// gives, and what the transcoder turns back into the same code unit.
bool is_surrogate_form(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  return s.size() >= 3 && b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && (b(2) & 0xC0) == 0x80;
}

// True when every byte belongs to a complete UTF-8 sequence, so the UTF-16
// transcoder (which folds in the bytes after a lead byte unchecked) can carry
// the text without swallowing a line break or a neighbouring character.
bool is_utf16_storable(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    size_t n = utf8_sequence_length(text);
    if (n == 0 && is_surrogate_form(text))
      n = 3;
    if (n == 0)
      return false;
    text.remove_prefix(n);
  }
  return true;
}

// One edit of a call: its span in the file as loaded, its place in
// cmp_edits_desc order, and the first place of the run of removal-free edits
// at the same point that it closes (its own place when it removes lines).
struct edit_plan {
  edit_span span;
  int32_t index;
  int32_t run_start;
};

bool removes_lines(const edit_plan &p) { return p.span.last > p.span.first; }

// Finds the first pair of edits that would corrupt each other, counting from
// the bottom of the file: two replacements whose ranges as passed in share a
// line (whatever insertions sort between them), two replacements sharing a
// loaded line, or an insertion point after the first and not after the last
// line of a replaced range. `plans` is in cmp_edits_desc order, so `first`
// never grows along it and an edit that removes nothing cannot clash with the
// edits before it on loaded lines. For each replacement it is enough to look
// at the nearest replacement before it (the others start further down), and
// at the nearest edit before it that is not a removal-free edit at its own
// first line (those go above it): every earlier edit lies at or below that one.
bool find_clash(const line_edit *edits, const edit_plan *plans, int32_t count, int32_t *upper,
                int32_t *lower) {
  int32_t nearest_replacement = -1;
  for (int32_t j = 0; j < count; ++j) {
    if (is_insertion(edits[j]))
      continue;
    if (nearest_replacement >= 0 && edits[j].end_line >= edits[nearest_replacement].start_line) {
      *upper = j;
      *lower = nearest_replacement;
      return true;
    }
    nearest_replacement = j;
    if (j == 0 || !removes_lines(plans[j]))
      continue;
    int32_t i = j - 1;
    if (!removes_lines(plans[i]) && plans[i].span.first == plans[j].span.first)
      i = plans[i].run_start - 1;
    if (i >= 0 && plans[i].span.first < plans[j].span.last) {
      *upper = j;
      *lower = i;
      return true;
    }
  }
  return false;
}

// Plans every edit against the loaded line count and refuses clashing pairs.
bool plan_edits(const char *path, const line_edit *edits, int32_t count, int32_t loaded_lines,
                edit_plan *plans) {
  for (int32_t i = 0; i < count; ++i) {
    plans[i] = {span_of(edits[i], loaded_lines), i, i};
    if (i > 0 && !removes_lines(plans[i]) && !removes_lines(plans[i - 1]) &&
        plans[i].span.first == plans[i - 1].span.first)
      plans[i].run_start = plans[i - 1].run_start;
  }
  int32_t upper = 0, lower = 0;
  if (find_clash(edits, plans, count, &upper, &lower)) {
    td_grep_set_last_error("Overlapping edit ranges in '%s': lines %d-%d and %d-%d", path,
                           edits[upper].start_line, edits[upper].end_line, edits[lower].start_line,
                           edits[lower].end_line);
    return false;
  }
  return true;
}

// Bottom of the file first. At one point a replacement goes before the
// removal-free edits, whose lines thus end up above its lines; among those,
// the later in cmp_edits_desc order is applied later and so ends up higher.
bool applies_before(const edit_plan &a, const edit_plan &b) {
  if (a.span.first != b.span.first)
    return a.span.first > b.span.first;
  if (a.span.last != b.span.last)
    return a.span.last > b.span.last;
  return a.index < b.index;
}

// Moves la's lines [from, to) to the end of `out`, leaving empty slots
// behind, so both arrays stay releasable whatever fails later.
bool move_lines(line_array *out, line_array *la, int32_t from, int32_t to) {
  const int64_t need = int64_t{out->line_count} + (to - from);
  if (need >= INT32_MAX)
    return false;
  while (out->capacity <= need)
    if (!la_grow(out))
      return false;
  if (to > from) {
    const size_t n = static_cast<size_t>(to - from);
    std::memcpy(out->lines + out->line_count, la->lines + from, sizeof(char *) * n);
    std::memset(la->lines + from, 0, sizeof(char *) * n);
  }
  out->line_count = static_cast<int32_t>(need);
  return true;
}

// Applies planned edits in one pass from the top of the file down, building
// the new array from moved line pointers and the edits' new lines. The
// result is that of applying them one by one from the bottom up in
// applies_before order (each in turn lands above the ones before it), but
// each line moves once, whatever the number of edits.
bool apply_plans(line_array *la, const line_edit *edits, edit_plan *plans, int32_t count) {
  // An array without a block (a failed la_init) may only be released.
  if (!la->lines)
    return false;
  std::sort(plans, plans + count, applies_before);
  line_array out;
  line_array_guard out_guard(&out);
  if (!la_init(&out))
    return false;
  int32_t cursor = 0; // first loaded line not yet moved or released
  for (int32_t k = count - 1; k >= 0; --k) {
    const edit_span span = plans[k].span;
    // The clash check leaves no edit reaching above the previous one's end.
    if (span.first < cursor || span.last > la->line_count || !move_lines(&out, la, cursor, span.first))
      return false;
    for (int32_t i = span.first; i < span.last; ++i) {
      std::free(la->lines[i]);
      la->lines[i] = nullptr;
    }
    cursor = span.last;
    line_array fresh;
    line_array_guard fresh_guard(&fresh);
    if (!split_new_text(edits[plans[k].index].new_text, &fresh) || !move_lines(&out, &fresh, 0, fresh.line_count))
      return false;
  }
  if (!move_lines(&out, la, cursor, la->line_count))
    return false;
  std::swap(*la, out); // the guard releases the emptied old array
  return true;
}

// What splitting `text` into lines and joining them with `sep` gives,
// written at `out` (NULL: only counted); its length.
size_t put_joined(char *out, const char *text, std::string_view sep) {
  size_t n = 0;
  if (!text)
    return 0;
  for (const char *p = text; *p;) {
    const size_t len = std::strcspn(p, "\r\n");
    if (out) {
      std::memcpy(out + n, p, len);
      std::memcpy(out + n + len, sep.data(), sep.size());
    }
    n += len + sep.size();
    p += len;
    if (p[0] == '\r' && p[1] == '\n')
      p += 2;
    else if (*p)
      ++p;
  }
  return n;
}

bool check_utf16_texts(const char *path, const line_edit *edits, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (edits[i].new_text && !is_utf16_storable(edits[i].new_text)) {
      td_grep_set_last_error("Cannot edit '%s': the new text for lines %d-%d is not valid UTF-8, "
                             "which a UTF-16 file needs",
                             path, edits[i].start_line, edits[i].end_line);
      return false;
    }
  }
  return true;
}

} // namespace

int cmp_edits_desc(const void *a, const void *b) {
  const auto *x = static_cast<const line_edit *>(a);
  const auto *y = static_cast<const line_edit *>(b);
  if (x->start_line != y->start_line)
    return x->start_line > y->start_line ? -1 : 1;
  if (x->end_line != y->end_line)
    return x->end_line > y->end_line ? -1 : 1;
  return 0;
}

bool apply_single_edit_to_la(line_array *la, const line_edit *edit, int32_t line_count) {
  edit_plan plan{span_of(*edit, line_count), 0, 0};
  return apply_plans(la, edit, &plan, 1);
}

bool edit_loaded_lines(const char *path, line_array *la, line_edit *edits, int count, int32_t encoding) {
  std::qsort(edits, static_cast<size_t>(count), sizeof *edits, cmp_edits_desc);
  std::unique_ptr<edit_plan[]> plans(new (std::nothrow) edit_plan[static_cast<size_t>(count)]);
  if (!plans) {
    td_grep_set_last_error("Failed applying edit to '%s'", path);
    return false;
  }
  const int32_t loaded_lines = la->line_count;
  if (!plan_edits(path, edits, count, loaded_lines, plans.get()))
    return false;
  if ((encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) && !check_utf16_texts(path, edits, count))
    return false;
  if (!apply_plans(la, edits, plans.get(), count)) {
    td_grep_set_last_error("Failed applying edit to '%s'", path);
    return false;
  }
  return true;
}

bool joined_text::read(std::string_view t, int32_t e) {
  starts.clear();
  if (!t.empty() && t.back() != '\n')
    return false;
  const bool crlf = e == LINE_END_CRLF;
  // An LF text holds no CR; a CR LF text has a CR before every LF and no
  // other, so as many of each.
  size_t crs = 0;
  for (const char *p = t.data(), *end = t.data() + t.size();
       (p = static_cast<const char *>(std::memchr(p, '\r', static_cast<size_t>(end - p)))); ++p)
    ++crs;
  if (!crlf && crs != 0)
    return false;
  starts.push_back(0);
  for (size_t at = 0; at < t.size();) {
    const char *lf = static_cast<const char *>(std::memchr(t.data() + at, '\n', t.size() - at));
    const size_t pos = static_cast<size_t>(lf - t.data());
    if (crlf && (pos == 0 || t[pos - 1] != '\r'))
      break;
    at = pos + 1;
    starts.push_back(at);
  }
  if (starts.back() != t.size() || (crlf && crs != starts.size() - 1) || starts.size() - 1 >= INT32_MAX) {
    starts.clear();
    return false;
  }
  text = t;
  ending = e;
  return true;
}

bool edit_joined_text(const char *path, const joined_text &jt, line_edit *edits, int count, int32_t encoding,
                      td_unique_text *out, size_t *out_len) {
  std::qsort(edits, static_cast<size_t>(count), sizeof *edits, cmp_edits_desc);
  std::unique_ptr<edit_plan[]> plans(new (std::nothrow) edit_plan[static_cast<size_t>(count)]);
  if (!plans) {
    td_grep_set_last_error("Failed applying edit to '%s'", path);
    return false;
  }
  const int32_t lines = jt.line_count();
  if (!plan_edits(path, edits, count, lines, plans.get()))
    return false;
  if ((encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) && !check_utf16_texts(path, edits, count))
    return false;
  std::sort(plans.get(), plans.get() + count, applies_before);
  const std::string_view sep = le_str(jt.ending);
  for (int32_t k = count - 1, cursor = 0; k >= 0; cursor = plans[k--].span.last) {
    if (plans[k].span.first < cursor || plans[k].span.last > lines) {
      td_grep_set_last_error("Failed applying edit to '%s'", path);
      return false;
    }
  }
  // Top down, as apply_plans moves the lines: once to measure, once to write.
  const auto put = [&](char *to) {
    size_t n = 0;
    int32_t cursor = 0;
    for (int32_t k = count - 1; k >= 0; --k) {
      const edit_span span = plans[k].span;
      const size_t kept = jt.starts[span.first] - jt.starts[cursor];
      if (to)
        std::memcpy(to + n, jt.text.data() + jt.starts[cursor], kept);
      n += kept;
      cursor = span.last;
      n += put_joined(to ? to + n : nullptr, edits[plans[k].index].new_text, sep);
    }
    const size_t rest = jt.text.size() - jt.starts[cursor];
    if (to)
      std::memcpy(to + n, jt.text.data() + jt.starts[cursor], rest);
    return n + rest;
  };
  const size_t size = put(nullptr);
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (!text) {
    td_grep_set_last_error("Out of memory joining lines for '%s'", path);
    return false;
  }
  put(text);
  text[size] = '\0';
  out->reset(text);
  *out_len = size;
  return true;
}

bool apply_file_edits(const char *path, line_edit *edits, int count) {
  if (!path || !edits || count < 1)
    return false;
  // Held until the store has finished: another edit that loaded meanwhile
  // would store a copy of the file as it was half written, or drop this one.
  edit_lock lock;
  lock.acquire(path);
  uint64_t len = 0;
  int32_t encoding = TEXT_ENC_UTF8, ending = LINE_END_LF;
  td_unique_text text(read_file_to_utf8_whole(path, &len, &encoding, &ending));
  if (!text)
    return false;
  // The line model ends a text at its first NUL; storing it would cut the file.
  if (std::memchr(text.get(), '\0', len)) {
    td_grep_set_last_error("Cannot edit '%s': the file holds a NUL byte", path);
    return false;
  }
  line_array la;
  line_array_guard la_guard(&la);
  const bool split = split_into_lines(text.get(), &la);
  text.reset();
  if (!split) {
    td_grep_set_last_error("Failed to split lines in '%s'", path);
    return false;
  }

  if (!edit_loaded_lines(path, &la, edits, count, encoding))
    return false;

  td_unique_text joined(join_lines(&la, ending));
  la_free(&la);
  if (!joined) {
    td_grep_set_last_error("Out of memory joining lines for '%s'", path);
    return false;
  }
  return write_file_from_utf8(path, joined.get(), encoding);
}

int grep_core_replace_lines(const char *file_path, int start_line, int end_line, const char *new_text) {
  if (!file_path || !*file_path) {
    td_grep_set_last_error("Missing file_path");
    return -1;
  }
  line_edit edit{start_line, end_line, new_text ? new_text : ""};
  return apply_file_edits(file_path, &edit, 1) ? 0 : -1;
}
