// A unified diff of two versions of one file, as `diff -u` writes it and
// `patch -p1` and `git apply` read it.
#pragma once

#include <string>
#include <string_view>

// "--- a/PATH\n+++ b/PATH\n" and hunks with three lines of context; lines
// are the bytes up to and with each LF, so CR LF breaks and a BOM stay in
// the lines and patch reproduces the bytes; a last line without a break is
// marked "\ No newline at end of file". Empty when the versions are equal.
// Throws std::bad_alloc.
std::string unified_diff(std::string_view path, std::string_view before, std::string_view after);
