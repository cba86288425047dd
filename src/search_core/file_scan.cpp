#include "search_core/file_scan.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "grep_core/base/last_error.h"
#include "grep_core/match/byte_class.h"
#include "grep_core/match/literal_finder.h"
#include "grep_core/text/text_file.h"

namespace {

// True when `pattern` may occur in `text` with bytes compared folded.
// Candidates come from the anchor byte's fold partners, found with memchr
// when there are only a few.
bool may_occur_folded(const search_matcher &m, std::string_view text, std::string_view pattern) {
  const auto &fold = m.fold;
  const std::size_t anchor = m.fold_anchor;
  const std::size_t count = m.fold_member_count;
  const unsigned char *members = m.fold_members.data();
  const unsigned char fa = fold[static_cast<unsigned char>(pattern[anchor])];

  const auto matches_at = [&](std::size_t t) { // t: position of the anchor byte
    if (t < anchor || text.size() - (t - anchor) < pattern.size())
      return false;
    const char *s = text.data() + (t - anchor);
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (fold[static_cast<unsigned char>(s[i])] != fold[static_cast<unsigned char>(pattern[i])])
        return false;
    return true;
  };

  if (count > 4) {
    for (std::size_t t = anchor; t < text.size(); ++t)
      if (fold[static_cast<unsigned char>(text[t])] == fa && matches_at(t))
        return true;
    return false;
  }
  // The next occurrence of each member byte; the nearest is tried first.
  const char *next[4];
  const char *const end = text.data() + text.size();
  for (std::size_t j = 0; j < count; ++j)
    next[j] = static_cast<const char *>(std::memchr(text.data(), members[j], text.size()));
  for (;;) {
    std::size_t best = count;
    for (std::size_t j = 0; j < count; ++j)
      if (next[j] && (best == count || next[j] < next[best]))
        best = j;
    if (best == count)
      return false;
    const char *p = next[best];
    if (matches_at(static_cast<std::size_t>(p - text.data())))
      return true;
    next[best] = static_cast<const char *>(
        std::memchr(p + 1, members[best], static_cast<std::size_t>(end - (p + 1))));
  }
}

// False only when no line of `text` can match, judged on the part before the
// first NUL, where the split stops: the literal does not occur there, or (in
// pattern mode) the bytes every match begins with never stand there in a row.
bool may_match(const search_matcher &m, const char *text) {
  if (!m.prefilter)
    return true;
  const std::string_view body(text);
  if (m.opts->regex)
    return !m.program || m.program->may_match_within(body, m.opts->case_sensitive);
  const std::string_view pattern(m.pattern);
  if (pattern.empty())
    return false; // an empty literal never matches
  if (m.opts->case_sensitive)
    return memmem(body.data(), body.size(), pattern.data(), pattern.size()) != nullptr;
  return may_occur_folded(m, body, pattern);
}

bool find_in_line(search_matcher &m, const char *line, int32_t *col) {
  int32_t len = 0;
  const grep_opts &o = *m.opts;
  if (o.regex)
    return m.program ? m.program->find_first(line, o.case_sensitive, col, &len)
                     : regex_find_first(m.pattern, line, o.case_sensitive, col, &len);
  return fixed_find_first(m.pattern, line, o.case_sensitive, o.whole_word, col, &len);
}

} // namespace

void search_matcher_prepare(search_matcher *m, const char *pattern, const grep_opts *opts) {
  m->pattern = pattern;
  m->opts = opts;
  m->program.reset();
  if (opts->regex) {
    regex_limits limits;
    limits.shortcuts = m->prefilter;
    m->program = std::make_unique<regex_program>(pattern, limits);
  }
  for (int b = 0; b < 256; ++b)
    m->fold[static_cast<std::size_t>(b)] = static_cast<unsigned char>(fold_byte(static_cast<unsigned char>(b)));
  // The anchor is the pattern byte whose fold partners are likely rarest in
  // text, so that memchr stops at few false candidates.
  const std::string_view p(pattern);
  // Scored once per folded value, so a long pattern costs one pass.
  std::size_t fold_score[256] = {};
  for (unsigned b = 0; b < 256; ++b)
    fold_score[m->fold[b]] += text_byte_commonness(static_cast<unsigned char>(b)) + 1;
  std::size_t best = SIZE_MAX;
  m->fold_anchor = 0;
  for (std::size_t k = 0; k < p.size() && best > 0; ++k) {
    const std::size_t score = fold_score[m->fold[static_cast<unsigned char>(p[k])]];
    if (score < best) {
      best = score;
      m->fold_anchor = k;
    }
  }
  m->fold_member_count = 0;
  if (!p.empty()) {
    const unsigned char fa = m->fold[static_cast<unsigned char>(p[m->fold_anchor])];
    for (unsigned b = 0; b < 256; ++b)
      if (m->fold[b] == fa)
        m->fold_members[m->fold_member_count++] = static_cast<unsigned char>(b);
  }
}

void search_file_content(const char *file_path, search_matcher *matcher, search_stats *stats,
                         match_handler handler, void *context) {
  if (stats->stop)
    return;
  uint64_t length = 0;
  td_unique_text text(read_file_to_utf8(file_path, &length, nullptr, nullptr));
  if (!text || is_binary_buffer(text.get(), length))
    return;
  if (stats->files_searched < INT32_MAX)
    ++stats->files_searched;
  if (!may_match(*matcher, text.get()))
    return;
  line_array lines;
  line_array_guard lines_guard(&lines);
  const bool split = split_into_lines(text.get(), &lines);
  text.reset();
  if (!split)
    return;
  const grep_opts &o = *matcher->opts;
  for (int32_t i = 0; i < lines.line_count; ++i) {
    if (stats->stop)
      break;
    int32_t col = 0;
    bool found = false;
    try {
      found = find_in_line(*matcher, lines.lines[i], &col);
    } catch (const std::bad_alloc &) {
      // The pattern engine's record of visits outgrew memory on this line:
      // pass the rest of this file over, as with any file that cannot be
      // searched, rather than fail a search that may have delivered matches.
      td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
      return;
    }
    if (!found)
      continue;
    ++stats->total_matches;
    if (handler)
      handler(context, file_path, i + 1, col, lines.lines[i], &lines, i, o.context_lines);
    // The count is a 32-bit value: a search ends before it could overflow.
    if ((o.max_results > 0 && stats->total_matches >= o.max_results) ||
        stats->total_matches == INT32_MAX) {
      stats->stop = true;
      break;
    }
  }
}
