// A tree search with worker threads that gives exactly the results of the
// one-thread search. Workers read directories ahead of the walk (listing
// and filtering their entries: globs, built-in exclusions, ignore rules)
// and scan files, each with a matcher of its own, keeping what each file
// raised (scan_record.h). The walk itself stays on the caller's thread and
// decides the order and which directories are entered (loops, directories
// reached by several paths); it takes the directories as the workers read
// them, reading itself one that no worker has begun, and replays the files
// in walk order to the consumer, so the consumer, the counters and the
// last-error text see one thread. All workers are joined before it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "search_core/scan_record.h"
#include "search_core/search_driver.h"

// A worker hands over what one file raised in pieces of about this size, so
// that the matches of a large file flow to the consumer while it is scanned
// and its record never has to be held whole.
inline constexpr std::size_t SEARCH_PIECE_BYTES = std::size_t{1} << 20;

// The caller's thread waits this long for the worker of the head run (the
// first in walk order not yet replayed) to finish a file before it scans
// the rest of that run itself: a worker off the CPU on a busy machine is so
// for a time slice of milliseconds, and every file after the head waits.
inline constexpr std::chrono::microseconds SEARCH_HEAD_PATIENCE{1000};

// Worker threads the options ask for: 0 (none) or 2 to 64; "threads" -1
// gives the number of online CPUs.
int32_t search_worker_count(const grep_opts *opts);

// Walks the directory s->root_path with up to `workers` scanning threads,
// raising what the one-thread walk raises, through `written` (a worker has
// written each match object; NULL together with `handler`: count only).
// `handler` is what the caller's thread runs when it scans a file itself:
// when no thread can be created, or memory ran out keeping a worker's record.
// `piece_bytes` is how much of a file's record a worker gathers before it
// hands it over (lowered only by tests, to hand over every match).
// `format` is how the workers write each match for `written`.
// `head_patience` is lowered only by tests, to take over every late run.
void search_tree_parallel(search_session *s, int32_t workers, match_handler handler,
                          written_match_handler written, void *context,
                          match_format format = match_format::json,
                          std::size_t piece_bytes = SEARCH_PIECE_BYTES,
                          std::chrono::microseconds head_patience = SEARCH_HEAD_PATIENCE);
