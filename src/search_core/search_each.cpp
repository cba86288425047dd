#include "search_core/search_each.h"

#include <new>

#include "search_core/search_driver.h"

namespace {

void hand_to_host(each_context *ec) {
  if (ec->fn(&ec->fields.match, ec->user_data) != 0)
    ec->stats->stop = true;
}

} // namespace

void each_match_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                        const char *line_text, const line_array *lines, int32_t line_index,
                        int32_t context_lines) {
  auto *ec = static_cast<each_context *>(context);
  try {
    fill_match_fields(&ec->fields, ec->matcher, file_path, line_number, column, line_text, lines,
                      line_index, context_lines);
  } catch (const std::bad_alloc &) {
    return; // this match only; the search goes on
  }
  hand_to_host(ec);
}

void each_written_match(void *context, const written_match *m) {
  auto *ec = static_cast<each_context *>(context);
  if (!m->json)
    return;
  try {
    unpack_match_fields(&ec->fields, m->file_path, m->json);
  } catch (const std::bad_alloc &) {
    return;
  }
  hand_to_host(ec);
}

int64_t grep_core_search_each(const char *root_path, const char *pattern, const char *options_json,
                              grep_match_fn fn, void *user_data) {
  search_session session;
  if (!search_open(&session, root_path, pattern, options_json))
    return -1;
  // Without a function nothing is built: the search only counts.
  if (!fn) {
    search_execute(&session, nullptr, nullptr);
    return session.stats.total_matches;
  }
  each_context ec{fn, user_data, &session.matcher, &session.stats, {}};
  search_execute(&session, each_match_handler, &ec, each_written_match, match_format::fields);
  return session.stats.total_matches;
}
