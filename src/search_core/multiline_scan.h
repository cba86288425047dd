// The file scan of the option "multiline": the whole file is read (within
// the 256 MiB limit) and the engine searches it at once, so a match may
// span lines. Each of the file's breaks (LF, CR LF, lone CR) is seen by the
// engine as one LF; a match is raised at the line where it starts, once per
// line, with where it ends in the matcher's end_line_col.
#pragma once

#include <cstdint>

#include "search_core/file_scan.h"

// Scans the open file `fd` (its size as the open gave it, or UINT64_MAX)
// with matcher->engine. Counts the file unless it cannot be read or is
// binary; sets stats->stop at max_results. The number of the file's
// matches (with "files_without_match" only whether it has one), or -1 when
// it was not searched.
int64_t scan_multiline(int fd, uint64_t size, const char *file_path, search_matcher *matcher,
                    search_stats *stats, match_handler handler, void *context);
