/*
 * Runs one search and returns everything it found as a single JSON object in heap memory. The
 * "matches" array is opened before the search starts, so the match handlers append to the open
 * writer while the search runs. Files without a match and errors may turn up between matches, so
 * their objects are gathered in side buffers and written as arrays of their own once "matches" is
 * closed. The handlers reach the writer, matcher and side buffers through the report_context
 * behind their void pointer. The error document is built apart from all this, from the last-error
 * text.
 */
#include "search_core/search_report.h"

#include <cstdlib>
#include <new>
#include <string_view>

#include "grep_core/base/clock.h"
#include "grep_core/base/json_text.h"
#include "grep_core/base/last_error.h"
#include "grep_core/base/strbuf.h"
#include "search_core/match_object.h"
#include "search_core/search_driver.h"
#include "search_core/tree_walk.h"

namespace {

// The finished report for the caller: the buffer's own block, cut to the
// text. A report can be hundreds of megabytes, and a copy of it costs a
// pass over it and as much memory again at the peak.
char *take_report_text(td_json_buffer &buffer) {
  const std::size_t size = buffer.GetSize();
  buffer.GetString(); // writes the NUL after the text
  char *text = buffer.stack_.Release();
  // A failed realloc leaves the old block valid, so the text is then returned uncut instead of
  // being lost.
  if (void *fitted = std::realloc(text, size + 1))
    text = static_cast<char *>(fitted);
  return text;
}

} // namespace

void full_json_match_handler(void *context, const char *file_path, int32_t line_number,
                             int32_t column, const char *line_text, const line_array *lines,
                             int32_t line_index, int32_t context_lines) {
  auto *rc = static_cast<report_context *>(context);
  std::vector<match_span> spans;
  // If the spans cannot be listed, the object writer gets null, not an empty or half-filled list.
  const bool listed = list_line_matches(rc->matcher, line_text, &spans);
  write_match_object(rc->writer, file_path, line_number, column, line_text, lines, line_index,
                     context_lines, listed ? &spans : nullptr, rc->matcher && rc->matcher->opts->binary_text,
                     multiline_end(rc->matcher));
}

namespace {

// One more object of a list the report writes at its end, after a comma.
template <class Write> void append_object(td_json_buffer &list, std::size_t &count, Write write) {
  // The count before this object decides the comma: 0, 1, 2 for three objects gives two commas and
  // none in front.
  if (count++ > 0)
    list.Put(',');
  // A RapidJSON writer takes one root value, so each object gets a new writer over the same
  // buffer.
  td_json_writer w(list);
  write(w);
}

// The joined objects go in as one raw element, their commas already in the text. An empty list
// skips that step and comes out as [].
void write_list(td_json_writer &writer, const char *key, td_json_buffer &list) {
  writer.Key(key);
  writer.StartArray();
  if (list.GetSize() > 0)
    writer.RawValue(list.GetString(), list.GetSize(), rapidjson::kObjectType);
  writer.EndArray();
}

} // namespace

void report_file_without_match(void *context, const char *file_path) {
  auto *rc = static_cast<report_context *>(context);
  append_object(rc->files, rc->file_count, [&](td_json_writer &w) { write_file_object(&w, file_path); });
}

void report_error(void *context, const char *path, const char *message) {
  auto *rc = static_cast<report_context *>(context);
  append_object(rc->errors, rc->error_count,
                [&](td_json_writer &w) { write_error_object(&w, path, message); });
}

void full_json_written_match(void *context, const written_match *m) {
  auto *rc = static_cast<report_context *>(context);
  // The writer counts the raw text as an array element and so still puts the comma before it.
  if (m->json)
    rc->writer->RawValue(m->json, m->json_length, rapidjson::kObjectType);
  else
    throw std::bad_alloc(); // as the writer would have here
}

char *grep_core_search_json(const char *root_path, const char *pattern, const char *options_json) {
  search_session session;
  if (!search_open(&session, root_path, pattern, options_json))
    return nullptr;
  td_json_buffer buffer;
  td_json_writer writer(buffer);
  writer.StartObject();
  writer.Key("matches");
  writer.StartArray();
  report_context rc{&writer, &session.matcher, {}, {}, 0, 0};
  const grep_opts &o = session.opts;
  // Must be set before search_execute: the file and error handlers cast this pointer back to
  // report_context.
  session.stats.event_context = &rc;
  if (o.files_without_match)
    session.stats.on_file = report_file_without_match;
  if (o.report_errors)
    session.stats.on_error = report_error;
  search_execute(&session, full_json_match_handler, &rc, full_json_written_match);
  // Taken before the lists are written, so it covers the search and not the end of the report.
  const int64_t duration = td_time_ms() - session.start_ms;
  writer.EndArray();
  // The key follows the option, not the result: with the option on and nothing collected, the
  // report holds an empty array.
  if (o.files_without_match)
    write_list(writer, "files", rc.files);
  if (o.report_errors)
    write_list(writer, "errors", rc.errors);
  writer.Key("total_matches");
  writer.Int(session.stats.total_matches);
  writer.Key("files_searched");
  writer.Int(session.stats.files_searched);
  writer.Key("duration_ms");
  writer.Int64(duration);
  // Written only when true; a report without the key was not timed out.
  if (session.stats.timed_out) {
    writer.Key("timed_out");
    writer.Bool(true);
  }
  if (session.stats.cancelled) {
    writer.Key("cancelled");
    writer.Bool(true);
  }
  writer.EndObject();
  return take_report_text(buffer);
}

char *build_search_error_document() {
  static constexpr std::string_view kTail = "\"}";
  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  // 512 less 1 for the NUL and 2 for the closing quote and brace gives 509. This bounds the whole
  // text, head included: the head's 76 bytes leave 433 for the escaped message.
  const std::size_t limit = SEARCH_ERROR_DOC_SIZE - 1 - kTail.size();
  if (!td_strbuf_append_len(&sb, SEARCH_ERROR_DOC_HEAD.data(), SEARCH_ERROR_DOC_HEAD.size()) ||
      !json_escape_append(&sb, td_grep_get_last_error(), limit) ||
      !td_strbuf_append_len(&sb, kTail.data(), kTail.size()))
    return nullptr;
  return td_strbuf_detach(&sb);
}
