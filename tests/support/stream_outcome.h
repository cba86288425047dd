// What a search through the stream handler leaves for a test to compare:
// its texts in order, its counts, whether it stopped, and the last-error
// text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grep_core/base/last_error.h"
#include "search_core/search_stream.h"

struct stream_outcome {
  std::vector<std::string> texts;
  int32_t total = 0, files = 0;
  bool stop = false;
  std::string error;
  bool operator==(const stream_outcome &) const = default;
};

inline thread_local std::vector<std::string> *stream_outcome_texts;
inline void keep_stream_text(const char *json) { stream_outcome_texts->emplace_back(json); }

// Runs `search(context)` on an opened session, the stream handler's
// context collecting the texts, and gathers what it left.
template <class Search> stream_outcome record_stream(search_session &session, Search &&search) {
  stream_outcome o;
  stream_outcome_texts = &o.texts;
  stream_context sc{keep_stream_text, &session.matcher};
  search(&sc);
  o.total = session.stats.total_matches;
  o.files = session.stats.files_searched;
  o.stop = session.stats.stop;
  o.error = td_grep_get_last_error();
  return o;
}
