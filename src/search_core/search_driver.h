// The one road of every search, for the collected report, the stream and
// the tests: check the arguments, read the options, prepare the matcher,
// then walk the root when it is a directory or scan it when it is not.
#pragma once

#include <cstdint>

#include "grep_core/search_options.h"
#include "search_core/file_scan.h"
#include "search_core/scan_record.h"

// One search call: its options, matcher and counters. Not copyable; lives
// for the call.
struct search_session {
  grep_opts opts{};       // owned; released with the session
  search_matcher matcher; // prepared from opts
  search_stats stats{};
  const char *root_path = nullptr;
  const char *pattern = nullptr; // the host's text, for the matchers of worker threads
  int64_t start_ms = 0; // the monotonic clock just after the options were read

  search_session() = default;
  search_session(const search_session &) = delete;
  search_session &operator=(const search_session &) = delete;
  ~search_session() { grep_opts_free(&opts); }
};

// Checks the arguments, reads the options and prepares the matcher. False,
// with the last-error text set, when the search cannot run: a NULL root or
// pattern ("root_path and pattern are required"), options that are not
// valid JSON, or a pattern too long for the pattern engine. `prefilter`
// false only to test that it changes nothing.
// Throws std::bad_alloc when memory is short.
bool search_open(search_session *s, const char *root_path, const char *pattern,
                 const char *options_json, bool prefilter = true);

// Raises every match event of the search to `handler` (may be NULL: count
// only): a directory root is walked from depth 0, anything else is scanned
// as one file, with no path filter applied to it. When the options ask for
// threads and the consumer can also take matches that a worker has written
// (`written`, which must then do what `handler` does), the walk uses them,
// with the same results (search_core/parallel_search.h); a count-only
// search needs neither. `format` is how the workers write for `written`.
void search_execute(search_session *s, match_handler handler, void *context,
                    written_match_handler written = nullptr,
                    match_format format = match_format::json);
