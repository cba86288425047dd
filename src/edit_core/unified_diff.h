// A unified diff of two versions of one file, as `diff -u` writes it and
// `patch -p1` and `git apply` read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// "--- a/PATH\n+++ b/PATH\n" and hunks with three lines of context; lines
// are the bytes up to and with each LF, so CR LF breaks and a BOM stay in
// the lines and patch reproduces the bytes; a last line without a break is
// marked "\ No newline at end of file". Empty when the versions are equal.
// Throws std::bad_alloc.
std::string unified_diff(std::string_view path, std::string_view before, std::string_view after);

enum class diff_op : char { keep = ' ', remove = '-', add = '+' };

// Appends to `out`, in order, the edit script that turns lines [a0, a1) of
// `a` into lines [b0, b1) of `b`.
using diff_script = void (*)(const std::vector<std::string_view> &a, size_t a0, size_t a1,
                             const std::vector<std::string_view> &b, size_t b0, size_t b1,
                             std::vector<diff_op> *out);

// unified_diff with the part between the common head and tail scripted by
// `script` (a test passes the first way it was written).
std::string unified_diff_by(std::string_view path, std::string_view before, std::string_view after,
                            diff_script script);
