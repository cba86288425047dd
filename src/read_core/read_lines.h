// Numbered excerpt of a line range of one file.
#pragma once

// New heap text of "%d: %s\n" entries (caller frees), or NULL with the
// last-error text set.
char *grep_core_read_lines(const char *file_path, int start_line, int end_line);
