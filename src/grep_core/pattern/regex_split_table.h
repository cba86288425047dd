// Where each span of a pattern splits at `|`: worked out once per pattern,
// so that matching never rescans the pattern for its alternatives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint32_t RE_NO_SPLIT = UINT32_MAX;

// For every start q: the first `|` that splits the remainder beginning at q
// (bracket counter 0 at q, a backslash skipping the byte after it), or
// RE_NO_SPLIT. A span [q, e) splits there when that `|` lies before e.
// Empty when the pattern holds no `|`.
std::vector<uint32_t> build_split_table(std::string_view pat);

// The split of the remainder beginning at q, from a table of build_split_table.
inline uint32_t re_split_of(const std::vector<uint32_t> &split_at, size_t q) {
  return split_at.empty() ? RE_NO_SPLIT : split_at[q];
}
