// The collected search report behind grep_search_json.
#pragma once

// New heap text (caller frees) holding the whole report, or NULL with the
// reason in the last-error text where one is known.
char *grep_core_search_json(const char *root_path, const char *pattern, const char *options_json);
