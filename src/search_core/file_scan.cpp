#include "search_core/file_scan.h"

#include <climits>
#include <cstring>
#include <new>

#include "grep_core/base/last_error.h"
#include "grep_core/text/text_file.h"
#include "search_core/tree_walk.h"

namespace {

// Memory ran out while one file was scanned (its start filter prepared, or
// the pattern engine's record of visits on one line): that file is passed
// over, as any file that cannot be searched, rather than fail a search that
// may have delivered matches. The handler's own failures are not caught
// here: they belong to the consumer.
void set_out_of_memory(const char *file_path) {
  td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
}

// Tests the lines of one file with `program`, raising one event per
// matching line, until the lines end or the search stops.
template <line_program Program>
void scan_lines(Program &program, const char *file_path, const line_array &lines, const grep_opts &o,
                search_stats *stats, match_handler handler, void *context) {
  for (int32_t i = 0; i < lines.line_count; ++i) {
    if (stats->stop)
      break;
    if (stats->deadline_ms > 0 && (i & 4095) == 4095 && search_deadline_passed(stats))
      break;
    const char *line = lines.lines[i];
    int32_t col = 0, len = 0;
    try {
      if (!program.first_match(line, std::strlen(line), &col, &len))
        continue;
    } catch (const std::bad_alloc &) {
      set_out_of_memory(file_path);
      return;
    }
    ++stats->total_matches;
    if (handler)
      handler(context, file_path, i + 1, col, line, &lines, i, o.context_lines);
    // The count is a 32-bit value: a search ends before it could overflow.
    if ((o.max_results > 0 && stats->total_matches >= o.max_results) ||
        stats->total_matches == INT32_MAX) {
      stats->stop = true;
      break;
    }
  }
}

// Loads, splits and scans one file with `program`.
template <line_program Program>
void scan_file(Program &program, bool prefilter, const char *file_path, const grep_opts &o,
               search_stats *stats, match_handler handler, void *context) {
  line_array lines;
  line_array_guard lines_guard(&lines);
  try {
    uint64_t length = 0;
    td_unique_text text(read_file_to_utf8(file_path, &length, nullptr, nullptr));
    if (!text || is_binary_buffer(text.get(), length))
      return;
    if (stats->files_searched < INT32_MAX)
      ++stats->files_searched;
    // No line can match when no match may start in the text before its
    // first NUL, where the split stops.
    const char *end = text.get() + std::strlen(text.get());
    if (prefilter && program.next_candidate(text.get(), end) == end)
      return;
    if (!split_into_lines(text.get(), &lines))
      return;
  } catch (const std::bad_alloc &) {
    set_out_of_memory(file_path);
    return;
  }
  scan_lines(program, file_path, lines, o, stats, handler, context);
}

} // namespace

void search_matcher_prepare(search_matcher *m, const char *pattern, const grep_opts *opts) {
  m->opts = opts;
  m->literal.reset();
  m->regex.reset();
  if (opts->regex) {
    regex_limits limits;
    limits.shortcuts = m->prefilter;
    m->regex = std::make_unique<regex_program>(pattern, opts->case_sensitive, limits);
  } else {
    m->literal = std::make_unique<literal_program>(pattern, opts->case_sensitive, opts->whole_word);
  }
}

bool list_line_matches(search_matcher *matcher, const char *line, std::vector<match_span> *out) {
  if (!matcher || !matcher->opts->submatches)
    return false;
  try {
    if (matcher->regex)
      line_matches(*matcher->regex, line, std::strlen(line), out);
    else
      line_matches(*matcher->literal, line, std::strlen(line), out);
  } catch (const std::bad_alloc &) {
    // What was found stands: a list is no reason to fail the search.
  }
  return true;
}

bool search_deadline_passed(search_stats *stats) {
  if (stats->timed_out)
    return true;
  if (stats->deadline_ms <= 0 || td_time_ms() < stats->deadline_ms)
    return false;
  stats->stop = true;
  stats->timed_out = true;
  td_grep_set_last_error("Search stopped after %d ms", static_cast<int>(stats->timeout_ms));
  return true;
}

void search_file_content(const char *file_path, search_matcher *matcher, search_stats *stats,
                         match_handler handler, void *context) {
  if (stats->stop || search_deadline_passed(stats))
    return;
  if (matcher->regex)
    scan_file(*matcher->regex, matcher->prefilter, file_path, *matcher->opts, stats, handler, context);
  else
    scan_file(*matcher->literal, matcher->prefilter, file_path, *matcher->opts, stats, handler, context);
}
