// The step of a search that looks inside one file: read it in chunks into
// one reusable buffer, pass over binary content, find candidate lines in
// the whole chunk and raise one match event per matching line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/text/line_array.h"
#include "grep_core/base/pattern_error.h"
#include "grep_core/engine/engine_program.h"
#include "grep_core/match/line_program.h"
#include "grep_core/match/literal_program.h"
#include "grep_core/match/literal_set.h"
#include "grep_core/pattern/pattern_engine.h"
#include "grep_core/pattern/regex_set.h"
#include "grep_core/match/literal_set.h"
#include "grep_core/pattern/regex_set.h"
#include "grep_core/search_options.h"
#include "grep_core/text/text_file.h"

// Every matcher the scan drives stands behind the one seam.
static_assert(line_program<literal_program>);
static_assert(line_program<literal_set>);
static_assert(line_program<regex_program>);
static_assert(line_program<regex_set>);
static_assert(line_program<engine_program>);

// What a line scan knows of the match event it raises, so that consumers
// need not work it out again. `known` is false when the event came from
// elsewhere (the multiline scan): then only the arguments hold.
struct match_hint {
  bool known = false;
  bool file_binary = false; // the file failed the binary test and is searched as text ("binary":"text")
  bool plain = false;       // no line of the event held a NUL: every text is the file's bytes
  int32_t length = -1;      // with `plain`: the byte length of the line's first match (-1: not known)
  std::size_t text_length = 0; // the length of the event's line_text
  std::size_t path_length = 0; // the length of the event's file_path
};

// The counters of one search, zeroed before it starts.
struct search_stats {
  int32_t total_matches;  // matching lines so far, over all files
  int32_t files_searched; // files loaded and found not binary
  bool stop;              // max_results reached or time spent: every scan and the walk end
  bool timed_out;         // the stop came from the time budget
  int64_t deadline_ms;    // > 0: the monotonic time (td_time_ms) at which to stop
  int32_t timeout_ms;     // the budget that set the deadline, for the message
  // Consumers of the events that are not matches (NULL: none), with their
  // context: a file searched that holds no match ("files_without_match"),
  // and a file or directory that could not be read ("report_errors"; the
  // message is the last-error text it set).
  void (*on_file)(void *context, const char *path);
  void (*on_error)(void *context, const char *path, const char *message);
  void *event_context;
  // The host's "cancel_fd" (-1: none), and the stop it asked for.
  int32_t cancel_fd = -1;
  bool cancelled = false;
  int64_t next_poll_ms = 0; // the descriptor is looked at no more often than every few ms
  // What the scan knows of the match event it is raising, beyond the
  // handler's arguments; all zero outside a line scan's handler call.
  match_hint hint;
};

// True when the search has a deadline or a cancel descriptor to look at:
// the scans' inner loops look only then.
inline bool search_watched(const search_stats *stats) {
  return stats->deadline_ms > 0 || stats->cancel_fd >= 0;
}

// Hands the last-error text just set for `path` to stats->on_error.
void search_note_error(search_stats *stats, const char *path);

// True once the deadline has passed or the cancel descriptor is readable;
// the first time, also sets `stop` and `timed_out` and the last-error text
// "Search stopped after N ms", or `stop` and `cancelled` and "Search
// cancelled". Checked between files and every 64 lines tried; the
// descriptor is polled at most once every few milliseconds, so that a tree
// of tiny files does not pay a system call per file.
bool search_deadline_passed(search_stats *stats);

// One match event. `lines` holds the matching line and, when context_lines
// is above 0, up to that many lines on either side of it (fewer at the
// file's start or end), in file order; the matching line is element
// `line_index`. The path, the line and the lines belong to the scan and are
// valid only during the call.
using match_handler = void (*)(void *context, const char *file_path, int32_t line_number,
                               int32_t column, const char *line_text, const line_array *lines,
                               int32_t line_index, int32_t context_lines);

// The pattern and options of one search, prepared once for all its files:
// one of the two line programs of grep_core/match/line_program.h. Not
// thread-safe: one per search call.
struct search_matcher {
  const grep_opts *opts = nullptr;
  // Jump straight to the lines where a match may be, and in pattern mode
  // try only start positions where a match can begin, rather than test
  // every line. Gives the same events and counters; off (before prepare)
  // only to test that.
  bool prefilter = true;
  std::unique_ptr<literal_program> literal; // literal mode
  std::unique_ptr<regex_program> regex;     // regex mode
  std::unique_ptr<engine_program> engine;   // "engine" mode: RE2 or PCRE2
  // Several patterns ("patterns"): the same modes, one of these instead.
  std::unique_ptr<literal_set> literals;
  std::unique_ptr<regex_set> regexes;
  // "multiline": where the match of the event being raised ends (the
  // position just past its last byte: 1-based line and byte column).
  int32_t end_line_col[2] = {0, 0};
};

// The match object's "end_line" and "end_col" for the event being raised:
// only in multiline mode (NULL otherwise, and for a NULL matcher).
const int32_t *multiline_end(const search_matcher *matcher);

// The patterns of a search: the entries of "patterns", after the search's
// own pattern when that is not empty (or alone when there are none).
std::vector<std::string_view> search_patterns(const char *pattern, const grep_opts *opts);

// Prepares `m` (its `prefilter` as set) for a search of `pattern` under
// `opts`, which must outlive it. False, with `error` filled, when the
// engine the options name refuses the pattern (or is unknown). Throws
// std::bad_alloc when memory is short.
bool search_matcher_prepare(search_matcher *m, const char *pattern, const grep_opts *opts,
                            pattern_error *error = nullptr);

// When the options ask for "submatches": every match of `line` (see
// line_matches) into `out`, and true. When memory runs out the list stops
// where it got to. False, with `out` untouched, when they do not ask.
bool list_line_matches(search_matcher *matcher, const char *line, std::vector<match_span> *out);

// The byte length of the match that starts at byte column `col` of `line`
// (the column a match event names), or 0 when memory runs out finding it.
int32_t line_match_length(search_matcher *matcher, const char *line, int32_t col);

// The memory one search call (or one worker of it) reuses for every file it
// scans: the read buffer, which starts at `capacity` bytes and grows only
// to hold a line longer than that (or the context around a match), and the
// texts of the lines handed to the handler. Released with the scratch.
struct scan_scratch {
  static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{256} << 10;
  static constexpr std::size_t MIN_CAPACITY = std::size_t{16} << 10; // holds the binary sniff

  // Tests lower these to put chunk edges everywhere; capacity is raised to
  // MIN_CAPACITY.
  std::size_t capacity = DEFAULT_CAPACITY;
  std::size_t read_max = SIZE_MAX; // bytes asked of one read

  td_unique_text buffer;
  std::size_t buffer_size = 0;
  std::string window;              // the event's lines, each NUL-terminated
  std::vector<std::size_t> starts; // where each of them starts in `window`
  std::vector<char *> slots;
};

// Scans one file: counts it (unless it cannot be loaded or is binary) and
// calls `handler` (may be NULL: count only) once per matching line, at the
// first accepted occurrence. Sets stats->stop once max_results is reached.
// `name` is opened relative to `dir_fd` (AT_FDCWD for a path); `file_path`
// is what the events and messages name. Shares nothing with other scans
// but `matcher` (read only in literal mode), so scans with scratches of
// their own may run at once.
// `known_regular`: the directory entry says it is a regular file, so a small
// one is not asked for its status (a read short of the buffer proves its
// end); a larger one is, for the size limit.
void search_file_at(int dir_fd, const char *name, const char *file_path, search_matcher *matcher,
                    search_stats *stats, match_handler handler, void *context, scan_scratch *scratch,
                    bool known_regular = false);

// True when a file's scan can be split into runs of lines scanned apart
// (search_file_range): options whose answers do not span lines, and the
// buffer scan's own matchers.
bool search_file_range_fits(const search_matcher *matcher);

// Scans the next `length` bytes of `fd` as whole lines of a text file whose
// first line here is line `first_line`: the part of a larger scan that has
// already read the file's start (encoding, binary test, counted the file). Raises what search_file_at
// raises for them; only with options search_file_range_fits accepts. True
// when the text ended at a NUL in the range (a NUL past the binary test
// ends a file's text).
bool search_file_range(int fd, uint64_t length, int64_t first_line, const char *file_path,
                       search_matcher *matcher, search_stats *stats, match_handler handler,
                       void *context, scan_scratch *scratch);

// search_file_at for a path, with a scratch of its own.
void search_file_content(const char *file_path, search_matcher *matcher, search_stats *stats,
                         match_handler handler, void *context);
