/*
 * Prepares a search session and then runs it. search_open fills in the options, counters and
 * matcher that search_execute reads, so it must have returned true first. search_execute then
 * picks between a file and a directory, and between worker threads and the caller's thread alone.
 */
#include "search_core/search_driver.h"

#include <cstring>
#include <stdexcept>

#include "grep_core/base/clock.h"
#include "grep_core/base/last_error.h"
#include "search_core/file_types.h"
#include "search_core/parallel_file.h"
#include "search_core/parallel_search.h"
#include "search_core/tree_walk.h"

bool search_open(search_session *s, const char *root_path, const char *pattern,
                 const char *options_json, bool prefilter) {
  if (!root_path || !pattern) {
    td_grep_set_last_error("root_path and pattern are required");
    return false;
  }
  if (!grep_opts_parse_json(&s->opts, options_json) || !resolve_file_types(&s->opts))
    return false;
  s->start_ms = td_time_ms();
  // Only the pointers are kept, so both strings must outlive the session's search.
  s->root_path = root_path;
  s->pattern = pattern;
  s->stats = search_stats{};
  // Set after the counters are reset, which would otherwise wipe the deadline. A start of 1000
  // with a timeout of 250 gives 1250.
  if (s->opts.timeout_ms > 0) {
    s->stats.deadline_ms = s->start_ms + s->opts.timeout_ms;
    s->stats.timeout_ms = s->opts.timeout_ms;
  }
  s->stats.cancel_fd = s->opts.cancel_fd;
  s->matcher.prefilter = prefilter;
  if (s->opts.engine == GREP_ENGINE_UNKNOWN) {
    td_grep_set_last_error("Unknown engine in options: use \"re2\", \"pcre2\" or \"auto\"");
    return false;
  }
  try {
    pattern_error error;
    if (!search_matcher_prepare(&s->matcher, pattern, &s->opts, &error)) {
      td_grep_set_last_error("Invalid pattern: %s at offset %zu", error.reason.c_str(), error.offset);
      return false;
    }
  } catch (const std::length_error &) {
    td_grep_set_last_error("Pattern too long: %zu bytes", std::strlen(pattern));
    return false;
  }
  return true;
}

void search_execute(search_session *s, match_handler handler, void *context,
                    written_match_handler written, match_format format) {
  const int32_t workers = search_worker_count(&s->opts);
  if (!is_dir_path(s->root_path)) {
    // Workers need a consumer that takes written matches, or none at all. A handler without
    // `written` therefore runs on the caller's thread, whatever thread count the options ask for.
    if (workers > 0 && (written || !handler))
      search_file_parallel(s, workers, handler, written, context, format);
    else
      search_file_content(s->root_path, &s->matcher, &s->stats, handler, context);
    return;
  }
  if (workers > 0 && (written || !handler))
    search_tree_parallel(s, workers, handler, written, context, format);
  else
    search_directory_posix(s->root_path, &s->matcher, &s->stats, handler, context, 0);
}
