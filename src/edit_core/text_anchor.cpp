#include "edit_core/text_anchor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "grep_core/base/last_error.h"

namespace {

struct replaced_range {
  size_t start;
  size_t end;
  const std::string *text;
};

void set_count_error(const char *path, size_t count) {
  if (count == 0)
    td_grep_set_last_error("'old_text' not found in '%s'", path);
  else if (count == 1)
    td_grep_set_last_error("'old_text' occurs once in '%s'", path);
  else
    td_grep_set_last_error("'old_text' occurs %zu times in '%s'", count, path);
}

} // namespace

std::vector<size_t> find_occurrences(std::string_view hay, std::string_view needle) {
  std::vector<size_t> at;
  if (needle.empty())
    return at;
  for (size_t from = 0; from + needle.size() <= hay.size();) {
    const void *p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (!p)
      break;
    const size_t pos = static_cast<size_t>(static_cast<const char *>(p) - hay.data());
    at.push_back(pos);
    from = pos + needle.size();
  }
  return at;
}

std::vector<std::vector<size_t>> find_all_occurrences(std::string_view hay,
                                                      const std::vector<std::string_view> &needles) {
  std::vector<std::vector<size_t>> at(needles.size());
  // Needles are keyed by a hash of their first L bytes, L their length up
  // to 16 (so that needles sharing a long prefix, like many lines of one
  // file, still fall apart); one rolling pass over the text per distinct L.
  // Needles shorter than 4 bytes are searched one by one.
  constexpr size_t kMaxKey = 16;
  constexpr uint64_t kBase = 1099511628211ull;
  // One key length for all, the shortest needle's (up to 16): one pass.
  size_t key = kMaxKey;
  for (const std::string_view nd : needles)
    if (nd.size() >= 4)
      key = std::min(key, nd.size());
  std::vector<std::vector<size_t>> by_length(kMaxKey + 1);
  for (size_t n = 0; n < needles.size(); ++n) {
    if (needles[n].size() < 4)
      at[n] = find_occurrences(hay, needles[n]);
    else
      by_length[key].push_back(n);
  }
  const auto hash_of = [&](const char *p, size_t len) {
    uint64_t h = 0;
    for (size_t i = 0; i < len; ++i)
      h = h * kBase + static_cast<unsigned char>(p[i]);
    return h;
  };
  std::vector<size_t> free_from(needles.size(), 0); // where each one's next occurrence may start
  for (size_t len = 4; len <= kMaxKey; ++len) {
    const std::vector<size_t> &group = by_length[len];
    if (group.empty() || hay.size() < len)
      continue;
    // An open table of twice as many slots, each the first of a chain.
    size_t slots = 16;
    while (slots < group.size() * 2)
      slots *= 2;
    std::vector<uint64_t> keys(slots, 0);
    std::vector<int64_t> first(slots, -1), next(needles.size(), -1);
    const auto slot_of = [&](uint64_t k) {
      size_t i = static_cast<size_t>((k ^ (k >> 29)) * 0x9E3779B97F4A7C15ull >> 7) & (slots - 1);
      while (first[i] >= 0 && keys[i] != k)
        i = (i + 1) & (slots - 1);
      return i;
    };
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
      const uint64_t k = hash_of(needles[*it].data(), len);
      const size_t i = slot_of(k);
      keys[i] = k;
      next[*it] = first[i];
      first[i] = static_cast<int64_t>(*it);
    }
    uint64_t top = 1; // kBase^(len-1), to take the leaving byte out
    for (size_t i = 1; i < len; ++i)
      top *= kBase;
    // A bitmap of the keys' hashes passes over most positions without a
    // probe of the table.
    std::vector<uint64_t> bits(1024, 0);
    const auto bit = [](uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 48); };
    for (size_t i = 0; i < slots; ++i)
      if (first[i] >= 0)
        bits[bit(keys[i]) >> 6] |= uint64_t{1} << (bit(keys[i]) & 63);
    uint64_t h = hash_of(hay.data(), len);
    for (size_t p = 0;; ++p) {
      if (!(bits[bit(h) >> 6] & (uint64_t{1} << (bit(h) & 63)))) {
        if (p + len >= hay.size())
          break;
        h = (h - static_cast<unsigned char>(hay[p]) * top) * kBase + static_cast<unsigned char>(hay[p + len]);
        continue;
      }
      const size_t i = slot_of(h);
      for (int64_t n = first[i]; n >= 0; n = next[static_cast<size_t>(n)]) {
        const std::string_view nd = needles[static_cast<size_t>(n)];
        if (p >= free_from[static_cast<size_t>(n)] && hay.size() - p >= nd.size() &&
            std::memcmp(hay.data() + p, nd.data(), nd.size()) == 0) {
          at[static_cast<size_t>(n)].push_back(p);
          free_from[static_cast<size_t>(n)] = p + nd.size();
        }
      }
      if (p + len >= hay.size())
        break;
      h = (h - static_cast<unsigned char>(hay[p]) * top) * kBase + static_cast<unsigned char>(hay[p + len]);
    }
  }
  return at;
}

namespace {

// The anchors found in `text` (lines joined with LF), `starts` where each of
// its lines starts.
bool anchors_in_text(const char *path, std::string_view text, std::span<const size_t> starts,
                     const std::vector<text_anchor_item> &anchors, std::vector<anchored_edit> *out) {
  std::vector<replaced_range> ranges;
  std::vector<std::string_view> needles;
  for (const text_anchor_item &a : anchors)
    needles.emplace_back(a.old_text);
  // One pass for many anchors; a few are found one by one.
  std::vector<std::vector<size_t>> found;
  if (anchors.size() > 4)
    found = find_all_occurrences(text, needles);
  for (size_t k = 0; k < anchors.size(); ++k) {
    const text_anchor_item &a = anchors[k];
    if (a.old_text.empty()) {
      td_grep_set_last_error("Cannot edit '%s': 'old_text' is empty", path);
      return false;
    }
    const std::vector<size_t> at = found.empty() ? find_occurrences(text, a.old_text) : std::move(found[k]);
    if (at.empty() || (a.occurrence == 0 && !a.all && at.size() != 1) ||
        (a.occurrence > 0 && static_cast<size_t>(a.occurrence) > at.size())) {
      set_count_error(path, at.size());
      return false;
    }
    if (a.all) {
      for (const size_t p : at)
        ranges.push_back({p, p + a.old_text.size(), &a.new_text});
    } else {
      const size_t p = at[a.occurrence > 0 ? static_cast<size_t>(a.occurrence - 1) : 0];
      ranges.push_back({p, p + a.old_text.size(), &a.new_text});
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const replaced_range &x, const replaced_range &y) { return x.start < y.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) {
      td_grep_set_last_error("Cannot edit '%s': two 'old_text' occurrences overlap", path);
      return false;
    }
  }
  // The line holding byte `pos` of the text (0-based).
  const auto line_of = [&](size_t pos) {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
  };
  // One past the last byte of line `l`, its LF included.
  const auto line_end = [&](size_t l) { return l + 1 < starts.size() ? starts[l + 1] : text.size(); };
  for (size_t i = 0; i < ranges.size();) {
    const size_t first_line = line_of(ranges[i].start);
    std::string replaced(text.substr(starts[first_line], ranges[i].start - starts[first_line]));
    size_t pos = ranges[i].start;
    size_t last_line = first_line, end = 0;
    for (;;) {
      const replaced_range &r = ranges[i];
      replaced.append(text, pos, r.start - pos);
      replaced.append(*r.text);
      pos = r.end;
      last_line = std::max(last_line, line_of(r.end - 1));
      end = line_end(last_line);
      // The range took the line's break and its text ends without one: the
      // next line joins it.
      if (pos == end && end < text.size() && !replaced.empty() && replaced.back() != '\n') {
        ++last_line;
        end = line_end(last_line);
      }
      ++i;
      if (i == ranges.size() || ranges[i].start >= end)
        break;
    }
    replaced.append(text, pos, end - pos);
    out->push_back({static_cast<int32_t>(first_line + 1), static_cast<int32_t>(last_line + 1), std::move(replaced)});
  }
  return true;
}

} // namespace

bool anchors_to_line_edits(const char *path, const line_array &la, bool ends_with_break,
                           const std::vector<text_anchor_item> &anchors, std::vector<anchored_edit> *out) {
  std::vector<size_t> starts; // where each line starts in the joined text
  starts.reserve(static_cast<size_t>(la.line_count));
  size_t total = 0;
  for (int32_t i = 0; i < la.line_count; ++i) {
    starts.push_back(total);
    total += std::strlen(la.lines[i]) + 1;
  }
  std::string text;
  text.reserve(total);
  for (int32_t i = 0; i < la.line_count; ++i) {
    if (i > 0)
      text.push_back('\n');
    const size_t next = i + 1 < la.line_count ? starts[static_cast<size_t>(i) + 1] : total;
    text.append(la.lines[i], next - starts[static_cast<size_t>(i)] - 1);
  }
  if (ends_with_break && la.line_count > 0)
    text.push_back('\n');
  return anchors_in_text(path, text, starts, anchors, out);
}

bool anchors_to_line_edits(const char *path, const joined_text &jt, const std::vector<text_anchor_item> &anchors,
                           std::vector<anchored_edit> *out) {
  const std::span<const size_t> starts(jt.starts.data(), jt.starts.size() - 1);
  if (jt.ending != LINE_END_CRLF)
    return anchors_in_text(path, jt.text, starts, anchors, out);
  // A CR LF text without its CRs: each line starts one byte earlier per
  // line before it.
  std::string text;
  text.reserve(jt.text.size() - starts.size());
  std::vector<size_t> lf_starts(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    lf_starts[i] = starts[i] - i;
    text.append(jt.line(static_cast<int32_t>(i)));
    text.push_back('\n');
  }
  return anchors_in_text(path, text, lf_starts, anchors, out);
}

std::string lines_text(const line_array &la, int32_t start_line, int32_t end_line) {
  const int64_t count = la.line_count;
  const int64_t first = std::clamp<int64_t>(int64_t{start_line} - 1, 0, count);
  const int64_t last = end_line < start_line ? first : std::max<int64_t>(first, std::min<int64_t>(end_line, count));
  std::string text;
  for (int64_t i = first; i < last; ++i) {
    if (i > first)
      text.push_back('\n');
    text.append(la.lines[i]);
  }
  return text;
}

bool guard_holds(const line_array &la, int32_t start_line, int32_t end_line, std::string_view guard) {
  const std::string text = lines_text(la, start_line, end_line);
  if (guard == text)
    return true;
  return !text.empty() && guard.size() == text.size() + 1 && guard.back() == '\n' &&
         guard.substr(0, text.size()) == text;
}

bool guard_holds(const joined_text &jt, int32_t start_line, int32_t end_line, std::string_view guard) {
  const int64_t count = jt.line_count();
  const int64_t first = std::clamp<int64_t>(int64_t{start_line} - 1, 0, count);
  const int64_t last = end_line < start_line ? first : std::max<int64_t>(first, std::min<int64_t>(end_line, count));
  // The lines joined with LF, compared piece by piece.
  size_t at = 0;
  for (int64_t i = first; i < last; ++i) {
    if (i > first) {
      if (at >= guard.size() || guard[at] != '\n')
        return false;
      ++at;
    }
    const std::string_view line = jt.line(static_cast<int32_t>(i));
    if (guard.substr(at, line.size()) != line)
      return false;
    at += line.size();
  }
  return at == guard.size() || (at > 0 && guard.size() == at + 1 && guard.back() == '\n');
}
