#include "grep_core/pattern/regex_split_table.h"

#include <algorithm>

//
// The scan from q visits q, then the byte after each visited byte, or the
// one after that when the visited byte is a backslash. With D(i) the bracket
// balance from i along its own scan to the end, the counter at a visited j
// is D(q) - D(j), so the answer is the first visited `|` with D(j) == D(q).
// Scans from different starts merge after at most one backslash run, and
// only bytes that the scan from 0 skips can lie off it; computed from the
// right, every answer then comes from its successor's answer or from the
// nearest `|` of each balance on the scan from 0.
std::vector<uint32_t> build_split_table(std::string_view pat) {
  if (pat.find('|') == std::string_view::npos)
    return {};
  const size_t n = pat.size();
  auto next = [&](size_t i) { return pat[i] == '\\' && i + 1 < n ? i + 2 : i + 1; };
  auto weight = [&](size_t i) { return pat[i] == '[' ? 1 : pat[i] == ']' ? -1 : 0; };

  std::vector<uint8_t> on_main(n, 0);
  for (size_t i = 0; i < n; i = next(i))
    on_main[i] = 1;
  std::vector<int32_t> balance(n + 1, 0);
  int32_t lo = 0, hi = 0;
  for (size_t i = n; i-- > 0;) {
    balance[i] = weight(i) + balance[next(i)];
    lo = std::min(lo, balance[i]);
    hi = std::max(hi, balance[i]);
  }
  // nearest_pipe[b - lo]: first `|` of balance b on the scan from 0, right
  // of the current position.
  std::vector<uint32_t> nearest_pipe(static_cast<size_t>(hi - lo) + 1, RE_NO_SPLIT);
  std::vector<uint32_t> split(n + 1, RE_NO_SPLIT);
  for (size_t i = n; i-- > 0;) {
    const size_t b = static_cast<size_t>(balance[i] - lo);
    if (pat[i] == '|') {
      split[i] = static_cast<uint32_t>(i);
      if (on_main[i])
        nearest_pipe[b] = static_cast<uint32_t>(i);
    } else if (weight(i) == 0) {
      split[i] = split[next(i)];
    } else {
      split[i] = nearest_pipe[b]; // a bracket's successor lies on the scan from 0
    }
  }
  return split;
}
