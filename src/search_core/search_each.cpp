#include "search_core/search_each.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "grep_core/base/clock.h"
#include "search_core/search_driver.h"

namespace {

// A binary file searched as text: the scan handed each NUL on as C0 80
// (file_scan.h); the host gets the file's bytes.
std::string_view restore_nuls(std::string &into, const char *text, std::size_t length) {
  // Most lines hold no C0 byte at all: they are handed over as they are.
  if (!std::memchr(text, '\xC0', length))
    return {text, length};
  into.assign(text, length);
  std::size_t out = 0;
  for (std::size_t i = 0; i < into.size(); ++i) {
    if (into[i] == '\xC0' && i + 1 < into.size() && into[i + 1] == '\x80') {
      into[out++] = '\0';
      ++i;
    } else {
      into[out++] = into[i];
    }
  }
  into.resize(out);
  return into;
}

void restore_binary_lines(each_context *ec) {
  grep_match &m = ec->fields.match;
  auto &lines = ec->decoded;
  lines.resize(m.context_count + 1);
  const std::string_view text = restore_nuls(lines[0], m.text, m.text_length);
  m.text = text.data();
  m.text_length = text.size();
  for (std::size_t k = 0; k < m.context_count; ++k) {
    const std::string_view c = restore_nuls(lines[k + 1], ec->fields.context[k].text, ec->fields.context[k].length);
    ec->fields.context[k] = {c.data(), c.size()};
  }
}

// `plain`: the scan said no text of the match holds a NUL's stand-in.
void hand_to_host(each_context *ec, bool plain = false) {
  if (ec->fields.match.event == GREP_EVENT_MATCH && ec->matcher->opts->binary_text && !plain) {
    try {
      restore_binary_lines(ec);
    } catch (const std::bad_alloc &) {
      return; // this match only, as when its fields cannot be built
    }
  }
  if (ec->fn(&ec->fields.match, ec->user_data) != 0) {
    ec->stats->stop = true;
    ec->host_stopped = true;
  }
}

} // namespace

void each_match_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                        const char *line_text, const line_array *lines, int32_t line_index,
                        int32_t context_lines) {
  auto *ec = static_cast<each_context *>(context);
  try {
    fill_match_fields(&ec->fields, ec->matcher, ec->stats->hint, file_path, line_number, column, line_text, lines,
                      line_index, context_lines);
  } catch (const std::bad_alloc &) {
    return; // this match only; the search goes on
  }
  hand_to_host(ec, ec->stats->hint.known && ec->stats->hint.plain);
}

void each_written_match(void *context, const written_match *m) {
  auto *ec = static_cast<each_context *>(context);
  if (!m->json)
    return;
  bool plain = false;
  try {
    plain = unpack_match_fields(&ec->fields, m->file_path, m->json);
  } catch (const std::bad_alloc &) {
    return;
  }
  hand_to_host(ec, plain);
}

namespace {

// A call that is not a match: the file, and for an error its message.
void hand_event(each_context *ec, int32_t event, const char *path, const char *message) {
  grep_match &m = ec->fields.match;
  m = grep_match{};
  m.size = sizeof m;
  m.event = event;
  m.file = path;
  m.file_length = std::strlen(path);
  m.message = message;
  m.message_length = message ? std::strlen(message) : 0;
  hand_to_host(ec);
}

void each_file_without_match(void *context, const char *file_path) {
  hand_event(static_cast<each_context *>(context), GREP_EVENT_FILE, file_path, nullptr);
}

void each_error(void *context, const char *path, const char *message) {
  hand_event(static_cast<each_context *>(context), GREP_EVENT_ERROR, path, message);
}

// The report's closing counters, as grep_search_json writes them after its
// lists: {"total_matches":N,"files_searched":N,"duration_ms":N} and
// ,"timed_out":true only when the time budget stopped the search (or
// ,"cancelled":true when the host's cancel descriptor did).
std::string summary_text(const search_session &session, int64_t duration_ms) {
  std::string text = "{\"total_matches\":" + std::to_string(session.stats.total_matches) +
                     ",\"files_searched\":" + std::to_string(session.stats.files_searched) +
                     ",\"duration_ms\":" + std::to_string(duration_ms);
  if (session.stats.timed_out)
    text += ",\"timed_out\":true";
  if (session.stats.cancelled)
    text += ",\"cancelled\":true";
  return text + "}";
}

} // namespace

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
  each_context ec{fn, user_data, &session.matcher, &session.stats, {}, {}};
  session.stats.event_context = &ec;
  if (session.opts.files_without_match)
    session.stats.on_file = each_file_without_match;
  if (session.opts.report_errors)
    session.stats.on_error = each_error;
  search_execute(&session, each_match_handler, &ec, each_written_match, match_format::fields);
  // A host that stopped the search has had its last call.
  if (session.opts.summary && !ec.host_stopped) {
    const std::string text = summary_text(session, td_time_ms() - session.start_ms);
    grep_match &m = ec.fields.match;
    m = grep_match{};
    m.size = sizeof m;
    m.event = GREP_EVENT_SUMMARY;
    m.file = "";
    m.message = text.c_str();
    m.message_length = text.size();
    fn(&m, user_data);
  }
  return session.stats.total_matches;
}
