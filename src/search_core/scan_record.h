// What the scan of one file raised on a worker thread, kept for the
// caller's thread to replay in walk order: every match with its match
// object already written as JSON, and every last-error text the scan set,
// in the order they came. The caller's thread then counts, applies
// max_results and delivers exactly as if it had scanned the file itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "grep_core/base/json.h"
#include "search_core/file_scan.h"

// How a worker writes each match for the consumer: its JSON match object,
// or its fields packed for grep_search_each (search_core/match_fields.h).
enum class match_format : uint8_t { json, fields };

// One match as a worker left it: its match object written as compact JSON
// (json, NUL-terminated; with match_format::fields the packed fields
// instead), or NULL when memory ran out writing it.
struct written_match {
  const char *file_path;
  const char *json;
  std::size_t json_length;
};

// How a consumer takes a match that a worker has written for it; it must
// do what its match_handler would have done with the same event.
using written_match_handler = void (*)(void *context, const written_match *match);

// A run of what one scan raised: part of a file, or all of it.
struct scan_piece {
  // matches; a last-error text; the file is one without a match; the text
  // of the message before it is a failure to report.
  enum class kind : uint8_t { matches, message, file, error };
  struct item {
    kind what;
    int32_t count;      // matches: how many; more than one only when nothing is written
    bool written;       // matches: the object is in `bytes` at `offset` (false: no memory)
    std::size_t offset; // into bytes: the match object or the message
    std::size_t length;
  };
  std::vector<item> items;
  td_json_buffer bytes; // match objects and messages, each followed by a NUL
  const char *base = nullptr; // bytes' first byte, once the piece is sealed
  bool counted = false;       // the file was loaded and is not binary
  int32_t silent = 0;         // matches counted with no event ("files_without_match")
  uint32_t file = 0;          // which file of a run of files it belongs to
  bool last = false;          // the file's last piece
  bool timed_out = false;     // the scan stopped at the search's deadline
  bool cancelled = false;     // the scan stopped at the host's cancel descriptor

  // Bytes this piece holds, for the window of pending results.
  std::size_t weight() const { return bytes.GetSize() + items.capacity() * sizeof(item); }
};

// The handler context of a scan on a worker: search_file_content runs with
// scan_record_handler and a scan_recorder on the worker's own counters.
struct scan_recorder {
  bool render = true;            // write each match object (false: count only)
  match_format format = match_format::json;
  search_stats *stats = nullptr; // the worker's counters for this one file
  const std::atomic<bool> *cancel = nullptr; // set: the search has ended, stop the scan
  scan_piece piece;              // being filled
  td_json_writer writer;         // reused for every match object
  search_matcher *matcher = nullptr; // the worker's own, for "submatches"
  std::vector<match_span> spans;     // reused for every match's submatches
  uint64_t error_serial = 0;     // last-error serial already recorded
  // Memory ran out keeping the record itself: the file must be scanned
  // again on the caller's thread from the first match not yet handed over.
  bool failed = false;
  // Called with the sealed piece once it has grown past `piece_limit`
  // bytes; takes it over, or returns false when the search has ended, in
  // which case the scan is stopped. The recorder then starts a new piece.
  bool (*hand_over)(void *owner, scan_piece &&piece) = nullptr;
  void *owner = nullptr;
  std::size_t piece_limit = 0;
};

// Starts the record of one file on this thread.
void scan_recorder_begin(scan_recorder *r, search_stats *stats);
// Records the last-error text the scan left after its last match and
// whether the file counted, and seals the piece for the caller's thread.
// Memory that runs out here marks r->failed.
void scan_recorder_end(scan_recorder *r);

// The match_handler of a worker's scan (context: a scan_recorder).
void scan_record_handler(void *context, const char *file_path, int32_t line_number, int32_t column,
                         const char *line_text, const line_array *lines, int32_t line_index,
                         int32_t context_lines);

// The worker's search_stats::on_file and on_error (context: a scan_recorder).
void scan_record_file(void *context, const char *file_path);
void scan_record_error(void *context, const char *file_path, const char *message);

// The caller's side: what replaying one file has done so far.
struct scan_replay {
  search_stats *stats;           // the search's own counters
  int32_t max_results;           // of the search's options
  written_match_handler deliver; // NULL: count only
  void *context;
  bool started = false;      // the file's first piece has come
  int32_t replayed = 0;      // matches of this file counted so far
  bool counted = false;      // a piece said the file counts
  bool count_added = false;  // and files_searched was raised for it
};

// Replays one piece of the file `file_path` on the caller's thread: sets
// each recorded last-error text, counts each match, hands it to `deliver`
// and stops the search at max_results or at its deadline, as the scan
// itself would have.
void scan_replay_piece(scan_replay *r, const char *file_path, const scan_piece &piece);
