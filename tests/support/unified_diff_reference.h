// The edit script as first written (each step's whole frontier kept for
// the walk back), the oracle of the one the library uses; the hunks around
// it are the library's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit_core/unified_diff.h"

namespace reference_diff {

// Past this many differing lines in the part between the common head and
// tail, the whole part is one change: still a correct diff, found in linear
// time, where the shortest one would take quadratic memory.
inline constexpr int64_t kMaxDistance = 1024;

using op = diff_op;

// The shortest edit script of a and b (Myers' greedy algorithm), as a list of
// operations in order; a plain replacement when the distance exceeds the cap.
inline void edit_script(const std::vector<std::string_view> &a, size_t a0, size_t a1,
                 const std::vector<std::string_view> &b, size_t b0, size_t b1, std::vector<op> *out) {
  const int64_t n = static_cast<int64_t>(a1 - a0), m = static_cast<int64_t>(b1 - b0);
  const int64_t max = std::min(n + m, kMaxDistance);
  const int64_t offset = max + 1;
  std::vector<int64_t> v(static_cast<size_t>(2 * max + 3), 0);
  std::vector<std::vector<int64_t>> trace;
  int64_t found = -1;
  for (int64_t d = 0; d <= max && found < 0; ++d) {
    trace.push_back(v);
    for (int64_t k = -d; k <= d; k += 2) {
      int64_t x;
      if (k == -d || (k != d && v[static_cast<size_t>(offset + k - 1)] < v[static_cast<size_t>(offset + k + 1)]))
        x = v[static_cast<size_t>(offset + k + 1)];
      else
        x = v[static_cast<size_t>(offset + k - 1)] + 1;
      int64_t y = x - k;
      while (x < n && y < m && a[a0 + static_cast<size_t>(x)] == b[b0 + static_cast<size_t>(y)]) {
        ++x;
        ++y;
      }
      v[static_cast<size_t>(offset + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) {
    out->insert(out->end(), static_cast<size_t>(n), op::remove);
    out->insert(out->end(), static_cast<size_t>(m), op::add);
    return;
  }
  // Walk back from the end through the kept frontiers.
  std::vector<op> rev;
  int64_t x = n, y = m;
  for (int64_t d = found; d > 0; --d) {
    const std::vector<int64_t> &pv = trace[static_cast<size_t>(d)];
    const int64_t k = x - y;
    const bool down = k == -d || (k != d && pv[static_cast<size_t>(offset + k - 1)] < pv[static_cast<size_t>(offset + k + 1)]);
    const int64_t pk = down ? k + 1 : k - 1;
    const int64_t px = pv[static_cast<size_t>(offset + pk)];
    const int64_t py = px - pk;
    while (x > (down ? px : px + 1) && y > (down ? py + 1 : py)) {
      rev.push_back(op::keep);
      --x;
      --y;
    }
    rev.push_back(down ? op::add : op::remove);
    x = px;
    y = py;
  }
  while (x > 0 && y > 0) {
    rev.push_back(op::keep);
    --x;
    --y;
  }
  out->insert(out->end(), rev.rbegin(), rev.rend());
}

// The diff with the first edit script.
inline std::string unified_diff(std::string_view path, std::string_view before, std::string_view after) {
  return ::unified_diff_by(path, before, after, edit_script);
}

} // namespace reference_diff
