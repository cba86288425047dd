// The streaming search behind grep_search_stream.
#pragma once

#include "tandrel_grep.h"

// Number of matching lines, or -1 when the search did not run.
int grep_core_search_stream(const char *root_path, const char *pattern, const char *options_json,
                            stream_callback on_match);
