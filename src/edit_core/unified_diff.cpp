#include "edit_core/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kContext = 3;
// Past this many differing lines in the part between the common head and
// tail, the whole part is one change: still a correct diff, found in linear
// time, where the shortest one would take quadratic memory.
constexpr int64_t kMaxDistance = 1024;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

using op = diff_op;

// The shortest edit script of a and b (Myers' greedy algorithm), as a list of
// operations in order; a plain replacement when the distance exceeds the cap.
void edit_script(const std::vector<std::string_view> &a, size_t a0, size_t a1,
                 const std::vector<std::string_view> &b, size_t b0, size_t b1, std::vector<op> *out) {
  const int64_t n = static_cast<int64_t>(a1 - a0), m = static_cast<int64_t>(b1 - b0);
  const int64_t max = std::min(n + m, kMaxDistance);
  const int64_t offset = max + 1;
  std::vector<int64_t> v(static_cast<size_t>(2 * max + 3), 0);
  // The frontier before each step d, of which the walk back reads only the
  // diagonals -(d-1)..d-1: those are kept, one after the other.
  std::vector<int64_t> trace;
  std::vector<size_t> trace_at;
  int64_t found = -1;
  for (int64_t d = 0; d <= max && found < 0; ++d) {
    trace_at.push_back(trace.size());
    if (d > 0)
      trace.insert(trace.end(), v.begin() + (offset - (d - 1)), v.begin() + (offset + d));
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
    const int64_t *frontier = trace.data() + trace_at[static_cast<size_t>(d)];
    const auto pv = [&](int64_t diagonal) { return frontier[diagonal + d - 1]; };
    const int64_t k = x - y;
    const bool down = k == -d || (k != d && pv(k - 1) < pv(k + 1));
    const int64_t pk = down ? k + 1 : k - 1;
    const int64_t px = pv(pk);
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

void append_line(std::string *out, char mark, std::string_view line) {
  out->push_back(mark);
  out->append(line);
  if (line.empty() || line.back() != '\n')
    out->append("\n\\ No newline at end of file\n");
}

std::string range(size_t start, size_t count) {
  // diff -u: a hunk with no lines on one side names the line before it.
  const size_t shown = count == 0 ? start : start + 1;
  std::string text = std::to_string(shown);
  if (count != 1) {
    text += ',';
    text += std::to_string(count);
  }
  return text;
}

} // namespace

std::string unified_diff(std::string_view path, std::string_view before, std::string_view after) {
  return unified_diff_by(path, before, after, edit_script);
}

std::string unified_diff_by(std::string_view path, std::string_view before, std::string_view after,
                            diff_script script) {
  if (before == after)
    return {};
  const std::vector<std::string_view> a = split_lines(before), b = split_lines(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head])
    ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  std::vector<op> ops(head, op::keep);
  script(a, head, a.size() - tail, b, head, b.size() - tail, &ops);
  ops.insert(ops.end(), tail, op::keep);

  std::string out = "--- a/" + std::string(path) + "\n+++ b/" + std::string(path) + "\n";
  // Hunks: runs of changes with up to 2 * kContext kept lines between them.
  size_t i = 0, ai = 0, bi = 0;
  const size_t total = ops.size();
  while (i < total) {
    if (ops[i] == op::keep) {
      ++i, ++ai, ++bi;
      continue;
    }
    // Start the hunk kContext kept lines back.
    size_t back = 0;
    while (back < static_cast<size_t>(kContext) && back < i && ops[i - 1 - back] == op::keep)
      ++back;
    size_t start = i - back, sa = ai - back, sb = bi - back;
    size_t end = i; // one past the last change of the hunk
    for (size_t j = i; j < total; ++j) {
      if (ops[j] != op::keep) {
        end = j + 1;
        continue;
      }
      if (j - end >= static_cast<size_t>(2 * kContext))
        break;
    }
    const size_t stop = std::min(total, end + static_cast<size_t>(kContext));
    std::string body;
    size_t ca = 0, cb = 0, xa = sa, xb = sb;
    for (size_t j = start; j < stop; ++j) {
      switch (ops[j]) {
      case op::keep:
        append_line(&body, ' ', a[xa++]);
        ++ca, ++cb, ++xb;
        break;
      case op::remove:
        append_line(&body, '-', a[xa++]);
        ++ca;
        break;
      case op::add:
        append_line(&body, '+', b[xb++]);
        ++cb;
        break;
      }
    }
    out += "@@ -" + range(sa, ca) + " +" + range(sb, cb) + " @@\n" + body;
    ai = xa;
    bi = xb;
    i = stop;
  }
  return out;
}
