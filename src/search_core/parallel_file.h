// One large file scanned on worker threads: split into runs of whole lines
// (chunks), each scanned on a worker with its first line's number known
// from the line breaks of the chunks before it, and the results replayed
// on the caller's thread in file order, so the consumer, the counters and
// the last-error text see the one-thread scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search_core/scan_record.h"
#include "search_core/search_driver.h"

// Chunks are at least this large, and a file is split only when it makes
// at least two of them.
inline constexpr uint64_t SEARCH_CHUNK_BYTES = uint64_t{8} << 20;

// Scans the file s->root_path with up to `workers` threads when it is a
// plain text file large enough and the options allow it (see
// search_file_range_fits); otherwise as one thread does. The arguments are
// those of search_tree_parallel. `chunk_bytes` lowered only by tests.
void search_file_parallel(search_session *s, int32_t workers, match_handler handler,
                          written_match_handler written, void *context, match_format format,
                          uint64_t chunk_bytes = SEARCH_CHUNK_BYTES);
