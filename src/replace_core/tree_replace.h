// Pattern items of a batch: search-and-replace over a file or a tree. The
// batch (edit_core) knows no search; it hands each such item here, and this
// runs the search the item describes (search_core's driver, with the
// item's search options) and turns every match into a guarded line edit.
#pragma once

#include <vector>

#include "edit_core/batch_edit.h"
#include "grep_core/base/json.h"

// A pattern_item_expander: {"root", "pattern", "replacement", "expect_count"
// and the search options}. Every match of every line the search reports is
// replaced, leftmost first, none overlapping; with an "engine" the
// replacement may name groups ($1, ${1}, ${name}, $0, $$), otherwise it is
// literal. False with the last-error text when the item is refused as a
// whole: a member missing or of the wrong kind, an option the search
// refuses or that cannot replace ("invert", "files_without_match",
// "multiline"), or a count other than "expect_count".
bool expand_pattern_item(const td_json_value &item, std::vector<pattern_file_edits> *out);
