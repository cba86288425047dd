/*
 * Runs a search whose results leave one by one as separate JSON texts through the host's callback.
 * A match arrives either as scan data, which is turned into JSON here, or as text already written,
 * which is passed on unchanged. Files without a match and errors use the same callback when their
 * options are on, and share the stream_context with the matches. A text built here lives in a
 * local buffer, so a host that wants to keep it must copy it before its callback returns.
 */
#include "search_core/search_stream.h"

#include <new>

#include "grep_core/base/json.h"
#include "search_core/match_object.h"
#include "search_core/search_driver.h"

void stream_match_handler(void *context, const char *file_path, int32_t line_number,
                          int32_t column, const char *line_text, const line_array *lines,
                          int32_t line_index, int32_t context_lines) {
  const auto *sc = static_cast<const stream_context *>(context);
  if (!sc->callback)
    return;
  // Declared outside the try block because the text points into it and must last until the
  // callback returns.
  td_json_buffer buffer;
  const char *text = nullptr;
  try {
    td_json_writer writer(buffer);
    std::vector<match_span> spans;
    const bool listed = list_line_matches(sc->matcher, line_text, &spans);
    write_match_object(&writer, file_path, line_number, column, line_text, lines, line_index,
                       context_lines, listed ? &spans : nullptr, sc->matcher && sc->matcher->opts->binary_text,
                     multiline_end(sc->matcher));
    text = buffer.GetString();
  } catch (const std::bad_alloc &) {
    return; // this match only; the search goes on
  }
  // Called after the try block, so a std::bad_alloc from the callback itself is not taken for a
  // match that could not be built.
  if (text)
    sc->callback(text);
}

void stream_written_match(void *context, const written_match *m) {
  const auto *sc = static_cast<const stream_context *>(context);
  // A null text is passed over here, while the collected report throws for it.
  if (sc->callback && m->json)
    sc->callback(m->json);
}

namespace {

// A text that is not a match: built, handed to the callback and released.
template <class Write> void stream_other(const stream_context *sc, Write write) {
  if (!sc->callback)
    return;
  td_json_buffer buffer;
  const char *text = nullptr;
  try {
    td_json_writer writer(buffer);
    write(writer);
    text = buffer.GetString();
  } catch (const std::bad_alloc &) {
    return; // as a match whose text cannot be built
  }
  sc->callback(text);
}

void stream_file_without_match(void *context, const char *file_path) {
  stream_other(static_cast<const stream_context *>(context),
               [&](td_json_writer &w) { write_file_object(&w, file_path); });
}

// The outer object gives {"error":{...}}, which lets the host tell a failure from the other texts
// on the same callback.
void stream_error(void *context, const char *path, const char *message) {
  stream_other(static_cast<const stream_context *>(context), [&](td_json_writer &w) {
    w.StartObject();
    w.Key("error");
    write_error_object(&w, path, message);
    w.EndObject();
  });
}

} // namespace

int grep_core_search_stream(const char *root_path, const char *pattern, const char *options_json,
                            stream_callback on_match) {
  search_session session;
  // -1 keeps a search that did not open apart from one that found nothing, which returns 0.
  if (!search_open(&session, root_path, pattern, options_json))
    return -1;
  stream_context sc{on_match, &session.matcher};
  if (on_match) {
    session.stats.event_context = &sc;
    if (session.opts.files_without_match)
      session.stats.on_file = stream_file_without_match;
    if (session.opts.report_errors)
      session.stats.on_error = stream_error;
  }
  // Without a callback nothing is built: the search only counts.
  if (on_match)
    search_execute(&session, stream_match_handler, &sc, stream_written_match);
  else
    search_execute(&session, nullptr, nullptr);
  return session.stats.total_matches;
}
