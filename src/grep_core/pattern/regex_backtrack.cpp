#include "grep_core/pattern/regex_backtrack.h"

// re_match_here of span [q, e) at line position i, step by step. Where the
// steps would call themselves on a single candidate, the loop goes on with
// it; where they choose, a frame keeps the other candidates and the loop
// goes on with the preferred one. Returns the end of the match, or
// RE_FAILED once the path fails.
size_t regex_backtracker::descend(size_t q, size_t e, size_t i) {
  const std::string_view pat = pattern;
  for (;;) {
    tick();
    // 1. Empty pattern: a match of length 0.
    if (q == e)
      return i;
    // 2. A pattern of just `$` matches only at the end of the line.
    if (e - q == 1 && pat[q] == '$')
      return i == line_len ? i : RE_FAILED;
    // 3. Alternation: the left alternative ends at the `|`; the right one is
    //    tried later, only if the left one fails.
    if (pat[q] != '\\') {
      const uint32_t k = split_of(q);
      if (k < e) {
        if (!visit(2 * q + 1, i))
          return RE_FAILED;
        push_choice(k + 1, e, i, i);
        e = k;
        continue;
      }
    }
    // 4. The first atom, and the quantifier after it, if any.
    const size_t after = atom_after(q, e);
    const char quantifier = after < e ? pat[after] : '\0';
    if (quantifier == '*' || quantifier == '+') {
      // re_match_star / re_match_plus: the longest run first, then shorter.
      if (!visit(2 * q, i))
        return RE_FAILED;
      size_t first = i;
      if (quantifier == '+') {
        if (!accepts(q, e, i))
          return RE_FAILED;
        first = i + 1;
      }
      // A run from a neighbouring position, already explored and failed,
      // ends where this one does: one byte earlier means these candidates
      // were all tried; one byte later means only the shortest is new.
      // Without this, every start inside a long run counts it again and
      // tries its lengths again, which is quadratic in the line's length.
      if (i > 0 && explored(2 * q, i - 1) && accepts(q, e, i - 1))
        return RE_FAILED;
      if (explored(2 * q, i + 1)) {
        q = after + 1;
        i = first;
        continue;
      }
      size_t run_end = first;
      while (accepts(q, e, run_end))
        ++run_end;
      tick(run_end - first);
      if (run_end > first)
        push_choice(after + 1, e, run_end - 1, first);
      q = after + 1;
      i = run_end;
      continue;
    }
    if (quantifier == '?') {
      // One before zero.
      if (!visit(2 * q, i))
        return RE_FAILED;
      if (accepts(q, e, i)) {
        push_choice(after + 1, e, i, i);
        ++i;
      }
      q = after + 1;
      continue;
    }
    if (!accepts(q, e, i))
      return RE_FAILED;
    q = after;
    ++i;
  }
}

// Does the span [q, end of pattern) match at line position i? Returns the end
// of the first match in preference order, or RE_FAILED.
size_t regex_backtracker::match_at(size_t q, size_t i) {
  stack.clear();
  size_t result = descend(q, pattern.size(), i);
  // A whole-line match takes the next way the pattern matches until one
  // ends at the line's end.
  while ((result == RE_FAILED || (whole_line && result != line_len)) && !stack.empty()) {
    tick();
    re_frame &f = stack.back();
    // Shortcut: pass over the candidates that would fail at their first
    // atom (a run given back one byte at a time, mostly).
    if (now)
      while (f.next > f.low && fails_at_once(f.rest, f.end, f.next))
        --f.next;
    const size_t rest = f.rest, end = f.end, at = f.next;
    if (f.next == f.low)
      stack.pop_back(); // its last candidate: the frame is done
    else
      --f.next;
    result = descend(rest, end, at);
  }
  return whole_line && result != line_len ? RE_FAILED : result;
}

bool regex_backtracker::find(const char *text, size_t len, bool ic, size_t *out_start, size_t *out_end) {
  regex_backtracker &m = *this;
  m.line = text;
  m.line_len = len;
  m.icase = ic;
  m.steps = 0;
  m.memo_on = false;
  m.now = nullptr;
  if (m.limits.shortcuts && m.pattern.size() <= RE_TABLE_MAX && !m.pattern.empty()) {
    if (!m.tables_ready[m.icase])
      m.build_atom_tables(m.icase);
    m.now = m.atom_bytes[m.icase].data();
  }
  const bool anchored = m.first_span() == 1;
  size_t start = 0;
  size_t end = RE_FAILED;
  if (m.whole_line) {
    end = m.match_at(anchored ? 1 : 0, 0);
  } else if (!m.limits.shortcuts) {
    if (anchored) {
      end = m.match_at(1, 0);
    } else {
      // Every start position, the one at the end of the line included.
      for (; start <= m.line_len; ++start) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    }
  } else {
    // The same, skipping starts that would fail: where no leading-byte way
    // fits, and after a failed start inside a run of a leading `x*`/`x+`.
    const re_start_filter &lead = m.filter(m.icase);
    if (anchored) {
      if (lead.fits_start(text, m.line_len))
        end = m.match_at(1, 0);
    } else if (lead.any_start) {
      for (start = 0; start <= m.line_len; start = m.resume_after(start)) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    } else {
      re_start_cursor starts(lead.ways, text, m.line_len);
      for (start = starts.next(0); start != RE_FAILED; start = starts.next(m.resume_after(start))) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    }
  }
  m.stack.clear();
  if (end == RE_FAILED)
    return false;
  *out_start = start;
  *out_end = end;
  return true;
}
