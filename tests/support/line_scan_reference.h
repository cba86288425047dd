// The file scan as it was before the buffer scan: load the whole file,
// split it into a line array and test every line on its own. Kept as the
// oracle that the buffer scan is compared with, together with a recorder
// that turns events into what a report makes of them (the context lines
// picked from the event's lines).
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "grep_core/engine/engine_program.h"
#include "grep_core/text/line_array.h"
#include "grep_core/match/literal_finder.h"
#include "grep_core/pattern/pattern_engine.h"
#include "support/reference_matchers.h"
#include "grep_core/search_options.h"
#include "grep_core/text/text_file.h"
#include "search_core/file_scan.h"

namespace reference {

// The line test one pattern at a time: the leftmost match of any of the
// search's patterns, the longest of those starting there; with
// "line_match", only a line that one of them matches whole.
inline bool line_test(const std::vector<std::string> &patterns, const char *line, const grep_opts &o,
                      int32_t *col, int32_t *len) {
  bool found = false;
  for (const std::string &p : patterns) {
    int32_t c = 0, l = 0;
    bool hit;
    if (o.line_match) {
      hit = o.regex ? regex_whole(p.c_str(), line, o.case_sensitive)
                    : fixed_find_first(p.c_str(), line, o.case_sensitive, o.whole_word, &c, &l) && c == 1 &&
                          static_cast<std::size_t>(l) == std::strlen(line);
      c = 1;
      l = static_cast<int32_t>(std::strlen(line));
    } else {
      hit = o.regex ? regex_find_first(p.c_str(), line, o.case_sensitive, &c, &l)
                    : fixed_find_first(p.c_str(), line, o.case_sensitive, o.whole_word, &c, &l);
    }
    if (hit && (!found || c < *col || (c == *col && l > *len))) {
      *col = c;
      *len = l;
      found = true;
    }
  }
  return found;
}

inline std::vector<std::string> all_patterns(const char *pattern, const grep_opts &o) {
  std::vector<std::string> all;
  if (*pattern || o.pattern_count == 0)
    all.emplace_back(pattern);
  for (int32_t i = 0; i < o.pattern_count; ++i)
    all.emplace_back(o.patterns[i]);
  return all;
}

inline void scan_file_lines(const char *path, const char *pattern, const grep_opts &o, search_stats *stats,
                            match_handler handler, void *context) {
  if (stats->stop)
    return;
  uint64_t length = 0;
  td_unique_text text(read_file_to_utf8(path, &length, nullptr, nullptr));
  if (!text || is_binary_buffer(text.get(), length))
    return;
  if (stats->files_searched < INT32_MAX)
    ++stats->files_searched;
  line_array lines;
  line_array_guard guard(&lines);
  const bool split = split_into_lines(text.get(), &lines);
  text.reset();
  if (!split)
    return;
  // An engine asked every line on its own, with no prefilter.
  std::unique_ptr<engine_program> engine;
  if (o.engine != GREP_ENGINE_NONE) {
    engine_flags f;
    f.case_sensitive = o.case_sensitive;
    f.whole_word = o.whole_word;
    f.prefilter = false;
    pattern_error error;
    engine = engine_program::compile(pattern, static_cast<engine_kind>(o.engine), f, &error);
    if (!engine)
      return;
  }
  const std::vector<std::string> patterns = all_patterns(pattern, o);
  int32_t results = 0;
  for (int32_t i = 0; i < lines.line_count; ++i) {
    if (stats->stop)
      break;
    if (o.max_per_file > 0 && results >= o.max_per_file)
      break;
    int32_t col = 0, len = 0;
    const bool found = engine ? engine->first_match(lines.lines[i], std::strlen(lines.lines[i]), &col, &len)
                              : line_test(patterns, lines.lines[i], o, &col, &len);
    if (found == o.invert)
      continue;
    if (o.invert)
      col = 0;
    ++results;
    ++stats->total_matches;
    if (handler)
      handler(context, path, i + 1, col, lines.lines[i], &lines, i, o.context_lines);
    if ((o.max_results > 0 && stats->total_matches >= o.max_results) || stats->total_matches == INT32_MAX) {
      stats->stop = true;
      break;
    }
  }
}

// An event as the report writes it: the context lines are those of the
// report's rule, from the event's lines.
struct written_event {
  std::string path;
  int32_t line = 0;
  int32_t col = 0;
  std::string text;
  std::vector<std::string> context;
  // With a matcher (record_measured): the event's match length and its
  // line's submatches, as the match fields ask for them during the event.
  int32_t length = -1;
  std::vector<std::pair<int32_t, int32_t>> spans;
  bool operator==(const written_event &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const written_event &e) {
  os << e.path << ":" << e.line << ":" << e.col << ":" << e.text << " [";
  for (const auto &c : e.context)
    os << c << "|";
  os << "] length " << e.length << " spans";
  for (const auto &[col, len] : e.spans)
    os << " " << col << "+" << len;
  return os;
}

inline void record_written(void *context, const char *file_path, int32_t line_number, int32_t column,
                           const char *line_text, const line_array *lines, int32_t line_index,
                           int32_t context_lines) {
  written_event e{file_path, line_number, column, line_text, {}, -1, {}};
  if (context_lines > 0) {
    const int64_t first = std::max<int64_t>(0, int64_t{line_index} - context_lines);
    const int64_t last = std::min<int64_t>(int64_t{lines->line_count} - 1, int64_t{line_index} + context_lines);
    for (int64_t k = first; k <= last; ++k)
      e.context.push_back(lines->lines[k]);
  }
  static_cast<std::vector<written_event> *>(context)->push_back(std::move(e));
}

// record_written's events, each with what the matcher says of its line.
struct measured_log {
  std::vector<written_event> *events;
  search_matcher *matcher;
};

inline void record_measured(void *context, const char *file_path, int32_t line_number, int32_t column,
                            const char *line_text, const line_array *lines, int32_t line_index,
                            int32_t context_lines) {
  auto *log = static_cast<measured_log *>(context);
  record_written(log->events, file_path, line_number, column, line_text, lines, line_index, context_lines);
  written_event &e = log->events->back();
  e.length = line_match_length(log->matcher, line_text, column);
  std::vector<match_span> spans;
  if (list_line_matches(log->matcher, line_text, &spans))
    for (const match_span &s : spans)
      e.spans.emplace_back(s.col, s.len);
}

} // namespace reference

namespace reference {

// One search over `paths` in order (as a walk would give them), by the
// buffer scan with the given chunk settings and by the line scan; empty
// when both give the same events and counters, else what differs.
inline std::string compare_scans(const std::vector<std::string> &paths, const char *pattern, const grep_opts &o,
                                 std::size_t capacity, std::size_t read_max, bool prefilter = true,
                                 bool known_regular = false) {
  std::vector<written_event> want, got;
  search_stats want_stats{}, got_stats{};
  // An engine's events also carry the match length and submatches: those
  // of the scanning matcher (which may answer from its last buffer search)
  // against those of a matcher that searches each line afresh.
  search_matcher plain;
  plain.prefilter = false;
  const bool measured = o.engine != GREP_ENGINE_NONE && search_matcher_prepare(&plain, pattern, &o);
  measured_log want_log{&want, &plain};
  for (const auto &p : paths)
    scan_file_lines(p.c_str(), pattern, o, &want_stats, measured ? record_measured : record_written,
                    measured ? static_cast<void *>(&want_log) : &want);
  search_matcher m;
  m.prefilter = prefilter;
  search_matcher_prepare(&m, pattern, &o);
  measured_log got_log{&got, &m};
  scan_scratch scratch;
  scratch.capacity = capacity;
  scratch.read_max = read_max;
  for (const auto &p : paths)
    search_file_at(AT_FDCWD, p.c_str(), p.c_str(), &m, &got_stats, measured ? record_measured : record_written,
                   measured ? static_cast<void *>(&got_log) : &got, &scratch, known_regular);
  std::string diff;
  if (want_stats.total_matches != got_stats.total_matches || want_stats.files_searched != got_stats.files_searched ||
      want_stats.stop != got_stats.stop)
    diff += "counters: want " + std::to_string(want_stats.total_matches) + "/" +
            std::to_string(want_stats.files_searched) + " got " + std::to_string(got_stats.total_matches) + "/" +
            std::to_string(got_stats.files_searched) + "\n";
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i < want.size() && i < got.size() && want[i] == got[i])
      continue;
    std::ostringstream os;
    os << "event " << i << ": want ";
    if (i < want.size())
      os << want[i];
    os << " got ";
    if (i < got.size())
      os << got[i];
    diff += os.str() + "\n";
    break;
  }
  return diff;
}

} // namespace reference
