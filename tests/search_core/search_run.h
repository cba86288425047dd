// Runs a search through the walk or the file scan with a handler that
// records every event, for tests of the search internals.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "search_core/file_scan.h"
#include "search_core/search_driver.h"
#include "search_core/tree_walk.h"

struct recorded_event {
  std::string path;
  int32_t line = 0;
  int32_t col = 0;
  std::string text;
  int32_t index = 0;
  int32_t context_lines = 0;
  int32_t line_count = 0;
  bool operator==(const recorded_event &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const recorded_event &e) {
  return os << e.path << ":" << e.line << ":" << e.col << ":" << e.text << " (index " << e.index
            << ", context " << e.context_lines << ", of " << e.line_count << ")";
}

struct search_run {
  std::vector<recorded_event> events;
  search_stats stats{};
  bool operator==(const search_run &o) const {
    return events == o.events && stats.total_matches == o.stats.total_matches &&
           stats.files_searched == o.stats.files_searched && stats.stop == o.stats.stop;
  }
};

inline void record_event(void *context, const char *file_path, int32_t line_number, int32_t column,
                         const char *line_text, const line_array *lines, int32_t line_index,
                         int32_t context_lines) {
  static_cast<search_run *>(context)->events.push_back(
      {file_path, line_number, column, line_text, line_index, context_lines, lines->line_count});
}

// The search as the entry points run it, through the same driver.
// `prefilter` false forces the straightforward scan of every line.
inline search_run run_search(const std::string &root, const char *pattern, const char *options_json,
                             bool prefilter = true) {
  search_run run;
  search_session session;
  if (!search_open(&session, root.c_str(), pattern, options_json, prefilter))
    throw std::runtime_error("bad options in test");
  search_execute(&session, record_event, &run);
  run.stats = session.stats;
  return run;
}

inline std::vector<std::string> event_paths(const search_run &run) {
  std::vector<std::string> paths;
  for (const auto &e : run.events)
    paths.push_back(e.path);
  return paths;
}
