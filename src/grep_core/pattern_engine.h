// The library's small pattern language: single-byte atoms, `*` `+` `?`, `^`
// and `$` anchors and `|` alternation, matched by backtracking.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// A pattern prepared once for many lines. find_first gives exactly the
// result of regex_find_first for the same pattern; it is not thread-safe
// (it keeps scratch memory), so use one program per thread.
class regex_program {
public:
  explicit regex_program(std::string_view pattern); // throws std::bad_alloc
  ~regex_program();
  regex_program(const regex_program &) = delete;
  regex_program &operator=(const regex_program &) = delete;

  bool find_first(const char *line, bool case_sensitive, int32_t *out_col, int32_t *out_len);

private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Leftmost match of `pattern` in `line`; only on true are the non-NULL
// outputs written (1-based byte column, byte length, which may be 0).
bool regex_find_first(const char *pattern, const char *line, bool case_sensitive, int32_t *out_col,
                      int32_t *out_len);
