/*
 * Turns the events of one file's scan into pieces that can pass between threads, then turns those
 * pieces back into the same events and counts. The recording half works on one scan_recorder:
 * begin, then the scan calling the handlers, then end, with each event first picking up any new
 * last-error text. A large record leaves early through hand_over. The replay half carries one
 * scan_replay across a file's pieces, which must come in order, and applies the search-wide limits
 * to the search's own counters.
 */
#include "search_core/scan_record.h"

#include <climits>
#include <new>

#include "grep_core/base/last_error.h"
#include "search_core/match_fields.h"
#include "search_core/match_object.h"

namespace {

// A message the scan set since the last one recorded goes in before what
// comes next, so that the caller's thread sets it at the same point.
void record_message(scan_recorder *r) {
  const uint64_t serial = td_grep_last_error_serial();
  if (serial == r->error_serial)
    return;
  scan_piece &p = r->piece;
  const char *text = td_grep_get_last_error();
  // The item keeps an offset, not a pointer, because the buffer can move as it grows. The NUL is
  // copied but left out of the length: "bad" takes 4 bytes and records length 3.
  const std::size_t offset = p.bytes.GetSize();
  std::size_t length = 0;
  while (text[length])
    ++length;
  char *to = p.bytes.Push(length + 1);
  for (std::size_t i = 0; i <= length; ++i)
    to[i] = text[i];
  p.items.push_back({scan_piece::kind::message, 0, false, offset, length});
  // Updated last, so that an allocation that fails above doesn't mark the text as recorded.
  r->error_serial = serial;
}

// Writes the match object into the piece; when memory runs out the piece
// stays as it was and the item says so.
scan_piece::item write_match(scan_recorder *r, const char *file_path, int32_t line_number,
                             int32_t column, const char *line_text, const line_array *lines,
                             int32_t line_index, int32_t context_lines) {
  td_json_buffer &bytes = r->piece.bytes;
  const std::size_t offset = bytes.GetSize();
  scan_piece::item item{scan_piece::kind::matches, 1, false, offset, 0};
  try {
    if (r->format == match_format::fields) {
      pack_match_fields(&bytes, r->matcher, &r->spans, r->stats->hint, line_number, column, line_text, lines,
                        line_index, context_lines);
    } else {
      r->spans.clear();
      const bool listed = list_line_matches(r->matcher, line_text, &r->spans);
      r->writer.Reset(bytes);
      write_match_object(&r->writer, file_path, line_number, column, line_text, lines, line_index,
                         context_lines, listed ? &r->spans : nullptr,
                         r->matcher && r->matcher->opts->binary_text,
                     multiline_end(r->matcher));
    }
    item.length = bytes.GetSize() - offset;
    // Added after the length is taken: a 20-byte object at offset 100 records length 20, and the
    // next entry starts at 121.
    bytes.Put('\0');
    item.written = true;
    return item;
  } catch (const std::bad_alloc &) {
    // The item stays unwritten: counted, not delivered.
  }
  bytes.Pop(bytes.GetSize() - offset);
  return item;
}

// Must come after the last append to the piece, since growth could move the bytes that base points
// to.
void seal(scan_recorder *r) {
  r->piece.counted = r->stats->files_searched > 0;
  // A file's scan raises no event for its match when only files without one
  // are asked for; the count must still be replayed.
  if (r->matcher && r->matcher->opts->files_without_match)
    r->piece.silent = r->stats->total_matches;
  r->piece.timed_out = r->stats->timed_out;
  r->piece.cancelled = r->stats->cancelled;
  // Most files leave nothing: no bytes, and no allocation to end them.
  r->piece.base = r->piece.bytes.GetSize() ? r->piece.bytes.GetString() : nullptr;
}

} // namespace

void scan_recorder_begin(scan_recorder *r, search_stats *stats) {
  r->stats = stats;
  // This also sets the piece's file number back to 0, so a caller that numbers its files must set
  // it after this call.
  r->piece = scan_piece{};
  r->error_serial = td_grep_last_error_serial();
  r->failed = false;
}

void scan_recorder_end(scan_recorder *r) {
  if (r->failed)
    return;
  try {
    record_message(r);
    seal(r);
  } catch (const std::bad_alloc &) {
    r->failed = true;
  }
}

void scan_record_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                         const char *line_text, const line_array *lines, int32_t line_index,
                         int32_t context_lines) {
  auto *r = static_cast<scan_recorder *>(context);
  if (r->failed || (r->cancel && r->cancel->load(std::memory_order_relaxed))) {
    r->stats->stop = true;
    return;
  }
  try {
    record_message(r);
    auto &items = r->piece.items;
    // A message between matches starts a new item, which keeps the order: three matches, a message
    // and two matches become counts 3 and 2 with the message between them.
    if (!r->render) {
      // Count only: a run of matches is one item.
      if (!items.empty() && items.back().what == scan_piece::kind::matches)
        ++items.back().count;
      else
        items.push_back({scan_piece::kind::matches, 1, false, 0, 0});
    } else {
      items.push_back(write_match(r, file_path, line_number, column, line_text, lines, line_index,
                                  context_lines));
    }
    if (r->hand_over && r->piece.weight() >= r->piece_limit) {
      seal(r);
      // The number goes away with the moved piece, and the file's later pieces must carry the same
      // one.
      const uint32_t file = r->piece.file;
      const bool go_on = r->hand_over(r->owner, std::move(r->piece));
      r->piece = scan_piece{};
      r->piece.file = file;
      if (!go_on)
        r->stats->stop = true;
    }
  } catch (const std::bad_alloc &) {
    // Running out of memory inside write_match costs one match object; here the record itself has
    // a gap, so the whole scan stops.
    r->failed = true;
    r->stats->stop = true;
  }
}

void scan_record_file(void *context, const char *) {
  auto *r = static_cast<scan_recorder *>(context);
  try {
    record_message(r);
    r->piece.items.push_back({scan_piece::kind::file, 1, false, 0, 0});
  } catch (const std::bad_alloc &) {
    r->failed = true;
  }
}

void scan_record_error(void *context, const char *, const char *) {
  auto *r = static_cast<scan_recorder *>(context);
  try {
    // The message is the last-error text, recorded just before.
    record_message(r);
    r->piece.items.push_back({scan_piece::kind::error, 0, false, 0, 0});
  } catch (const std::bad_alloc &) {
    r->failed = true;
  }
}

void scan_replay_piece(scan_replay *r, const char *file_path, const scan_piece &piece) {
  search_stats *stats = r->stats;
  if (stats->stop)
    return;
  // A file is begun, on one thread, only before the deadline.
  if (!r->started) {
    r->started = true;
    if (search_deadline_passed(stats))
      return;
  }
  // Several pieces of a file can say that it counts, but it is added once: three such pieces raise
  // files_searched by 1.
  if (piece.counted && !r->counted) {
    r->counted = true;
    if (stats->files_searched < INT32_MAX) {
      ++stats->files_searched;
      r->count_added = true;
    }
  }
  if (piece.silent > 0) {
    stats->total_matches += piece.silent;
    r->replayed += piece.silent;
    if ((r->max_results > 0 && stats->total_matches >= r->max_results) || stats->total_matches == INT32_MAX)
      stats->stop = true;
    if (stats->stop)
      return;
  }
  const char *message = nullptr; // the last one set
  for (const scan_piece::item &it : piece.items) {
    if (it.what == scan_piece::kind::message) {
      message = piece.base + it.offset;
      // Passed through "%s" so that a percent sign in the text isn't read as a format.
      td_grep_set_last_error("%s", message);
      continue;
    }
    if (it.what == scan_piece::kind::error) {
      // The local message is empty when the text came in an earlier piece; replaying that piece
      // has already made it this thread's last error.
      if (stats->on_error)
        stats->on_error(stats->event_context, file_path, message ? message : td_grep_get_last_error());
      continue;
    }
    if (it.what == scan_piece::kind::file) {
      if (stats->on_file)
        stats->on_file(stats->event_context, file_path);
      continue;
    }
    // Counted one at a time so that the limit falls on the exact match: with 8 found so far,
    // max_results 10 and an item of 5, the loop stops after two.
    for (int32_t k = 0; k < it.count; ++k) {
      ++stats->total_matches;
      ++r->replayed;
      if (r->deliver) {
        const written_match m{file_path, it.written ? piece.base + it.offset : nullptr, it.length};
        r->deliver(r->context, &m);
      }
      if ((r->max_results > 0 && stats->total_matches >= r->max_results) ||
          stats->total_matches == INT32_MAX)
        stats->stop = true;
      if (stats->stop)
        return;
    }
  }
  // Applied after the items, so that matches found before the scan was cut short are still
  // delivered.
  if (piece.timed_out) {
    stats->timed_out = true;
    stats->stop = true;
  }
  if (piece.cancelled) {
    stats->cancelled = true;
    stats->stop = true;
  }
}
