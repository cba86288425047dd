/*
 * Builds an Aho-Corasick table from a list of words and runs buffers or single lines through it.
 * The constructor maps bytes to classes, grows a trie, fills its gaps through failure states and
 * renumbers the result; the searches rely on that final numbering. They take one table step per
 * byte and look up word lengths only in states at or past first_out_. next_candidate scans a
 * buffer of many lines, while first_match goes through match_from, which settles the NUL and
 * whole-line rules before leftmost picks the hit.
 */
#include "grep_core/match/literal_set.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <new>

literal_set::literal_set(const std::vector<std::string_view> &given, bool case_sensitive, bool whole_word,
                         bool whole_line)
    : whole_word_(whole_word), whole_line_(whole_line) {
  // Each word ends at its first NUL, as a literal does.
  std::vector<std::string_view> words(given);
  for (std::string_view &w : words)
    w = w.substr(0, w.find('\0'));
  std::array<unsigned char, 256> fold{};
  for (int b = 0; b < 256; ++b) {
    const auto u = static_cast<std::size_t>(b);
    fold[u] = case_sensitive ? static_cast<unsigned char>(b) : static_cast<unsigned char>(std::tolower(b));
    word_[u] = std::isalnum(b) || b == '_';
  }
  // Classes: one per folded byte that some word holds, and one (0) for the
  // bytes no word holds.
  std::array<uint32_t, 256> folded_class{};
  uint32_t classes = 1;
  for (std::string_view w : words) {
    if (w.empty() || w.find_first_of("\r\n") != std::string_view::npos)
      continue;
    for (unsigned char c : w)
      if (folded_class[fold[c]] == 0)
        folded_class[fold[c]] = classes++;
  }
  // Bytes that fold alike share a class, so the searches need no folding of their own. Class 0
  // leads back to the root from any state, so no occurrence can span a line break or a NUL.
  for (int b = 0; b < 256; ++b)
    class_of_[static_cast<std::size_t>(b)] = folded_class[fold[static_cast<std::size_t>(b)]];
  stride_ = classes;

  // The trie, in a table that becomes the automaton.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> next(stride_, kNone); // by state index, not premultiplied, while building
  std::vector<std::vector<uint32_t>> ends(1);  // word lengths ending at each state
  for (std::string_view w : words) {
    if (w.empty() || w.find_first_of("\r\n") != std::string_view::npos)
      continue;
    uint32_t s = 0;
    for (unsigned char c : w) {
      const uint32_t k = class_of_[c];
      if (next[std::size_t{s} * stride_ + k] == kNone) {
        const auto fresh = static_cast<uint32_t>(ends.size());
        // Keeps the number of states times stride_ within 32 bits, since states are later stored
        // premultiplied.
        if (fresh == UINT32_MAX / stride_ - 1)
          throw std::bad_alloc(); // a table no search could hold
        next[std::size_t{s} * stride_ + k] = fresh;
        next.resize(next.size() + stride_, kNone);
        ends.emplace_back();
      }
      s = next[std::size_t{s} * stride_ + k];
    }
    // Words equal after folding end in the same state with the same length, so they count once in
    // words_.
    if (std::find(ends[s].begin(), ends[s].end(), w.size()) == ends[s].end()) {
      ends[s].push_back(static_cast<uint32_t>(w.size()));
      ++words_;
    }
    max_len_ = std::max(max_len_, w.size());
  }
  const std::size_t states = ends.size();

  // Breadth first: each state's failure state is done before it, so its
  // missing moves are copied from there, and the words ending there join.
  std::vector<uint32_t> fail(states, 0);
  std::deque<uint32_t> queue;
  for (uint32_t k = 0; k < stride_; ++k) {
    uint32_t &to = next[k];
    if (to == kNone) {
      to = 0;
    } else {
      fail[to] = 0;
      queue.push_back(to);
    }
  }
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    const uint32_t f = fail[u];
    // With "he" and "she", the state for "she" fails to the one for "he" and takes over its length
    // 2 beside its own 3.
    for (const uint32_t len : ends[f])
      if (std::find(ends[u].begin(), ends[u].end(), len) == ends[u].end())
        ends[u].push_back(len);
    for (uint32_t k = 0; k < stride_; ++k) {
      uint32_t &to = next[std::size_t{u} * stride_ + k];
      const uint32_t via_fail = next[std::size_t{f} * stride_ + k];
      if (to == kNone) {
        to = via_fail;
      } else {
        // The failure state is shallower, so its row is already complete and via_fail is a real
        // state, never kNone.
        fail[to] = via_fail;
        queue.push_back(to);
      }
    }
  }

  // Renumber: the states that end a word last, so that one comparison per
  // byte tells whether to look; then premultiply by the stride.
  std::vector<uint32_t> order(states);
  // The root ends no word, so it stays number 0. For "he" and "she" there are 4 classes and 6
  // states, 4 of them without a word, so first_out_ becomes 16 and the two word states begin at 16
  // and 20.
  uint32_t low = 0;
  for (std::size_t s = 0; s < states; ++s)
    if (ends[s].empty())
      order[s] = low++;
  uint32_t high = low;
  for (std::size_t s = 0; s < states; ++s)
    if (!ends[s].empty())
      order[s] = high++;
  delta_.assign(states * stride_, 0);
  out_start_.assign(states + 1, 0);
  std::vector<std::size_t> by_index(states);
  for (std::size_t s = 0; s < states; ++s)
    by_index[order[s]] = s;
  for (std::size_t s = 0; s < states; ++s)
    for (uint32_t k = 0; k < stride_; ++k)
      delta_[std::size_t{order[s]} * stride_ + k] = order[next[s * stride_ + k]] * stride_;
  for (std::size_t i = 0; i < states; ++i) {
    std::vector<uint32_t> &e = ends[by_index[i]];
    std::sort(e.begin(), e.end(), std::greater<>());
    out_start_[i] = static_cast<uint32_t>(out_lens_.size());
    out_lens_.insert(out_lens_.end(), e.begin(), e.end());
  }
  out_start_[states] = static_cast<uint32_t>(out_lens_.size());
  start_ = order[0] * stride_;
  first_out_ = low * stride_;
}

bool literal_set::accepted(const char *text, std::size_t n, std::size_t start, std::size_t len) const {
  if (!whole_word_)
    return true;
  // Either end of the text counts as a word boundary.
  if (start > 0 && word_[static_cast<unsigned char>(text[start - 1])])
    return false;
  return start + len >= n || !word_[static_cast<unsigned char>(text[start + len])];
}

// Stops at the accepted occurrence that ends first, trying the longest word ending there before
// shorter ones. The byte before begin is not seen, so with whole_word the caller must not start in
// the middle of a word.
const char *literal_set::next_candidate(const char *begin, const char *end) const {
  if (words_ == 0)
    return end;
  const auto *p = reinterpret_cast<const unsigned char *>(begin);
  const auto *stop = reinterpret_cast<const unsigned char *>(end);
  const uint32_t *delta = delta_.data();
  const uint32_t *cls = class_of_.data();
  const std::size_t n = static_cast<std::size_t>(end - begin);
  uint32_t s = start_;
  for (; p < stop; ++p) {
    s = delta[s + cls[*p]];
    if (s < first_out_)
      continue;
    const std::size_t at = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char *>(begin)) + 1;
    for (const uint32_t *len = out_begin(s); len != out_end(s); ++len)
      if (accepted(begin, n, at - *len, *len))
        return begin + (at - *len);
  }
  return end;
}

// A hit does not end the scan, as a longer word may start earlier and end later: with "bc" and
// "abcd" in "abcd", start 1 is found at i = 2 and replaced by start 0 at i = 3. The word test
// still sees the byte before from.
literal_set::hit literal_set::leftmost(const char *text, std::size_t n, std::size_t from) const {
  hit best;
  const uint32_t *delta = delta_.data();
  uint32_t s = start_;
  for (std::size_t i = from; i < n; ++i) {
    // No occurrence starting at or before the best one ends past here.
    if (best.start != SIZE_MAX && i >= best.start + max_len_)
      break;
    s = delta[s + class_of_[static_cast<unsigned char>(text[i])]];
    if (s < first_out_)
      continue;
    for (const uint32_t *len = out_begin(s); len != out_end(s); ++len) {
      const std::size_t start = i + 1 - *len;
      if (start < from || !accepted(text, n, start, *len))
        continue;
      if (start < best.start || (start == best.start && *len > best.len))
        best = {start, *len};
    }
  }
  return best;
}

bool literal_set::first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) const {
  return match_from(line, length, 0, out_col, out_len);
}

bool literal_set::match_from(const char *line, std::size_t length, std::size_t from, int32_t *out_col,
                             int32_t *out_len) const {
  // The cut comes before the other checks, so a from beyond the NUL finds nothing.
  if (nul_ends_line_)
    if (const void *nul = std::memchr(line, '\0', length))
      length = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  if (words_ == 0 || from > length)
    return false;
  if (whole_line_) {
    if (from > 0 || length > max_len_)
      return false;
    // After the last byte the state lists the words that are suffixes of the line, and one as long
    // as the line is the line itself. With the word "he", the line "the" ends in a word state but
    // offers length 2, not 3. An empty line stays at the root and fails.
    uint32_t s = start_;
    for (std::size_t i = 0; i < length; ++i)
      s = delta_[s + class_of_[static_cast<unsigned char>(line[i])]];
    if (s < first_out_ || std::find(out_begin(s), out_end(s), length) == out_end(s))
      return false;
    *out_col = 1;
    *out_len = static_cast<int32_t>(length);
    return true;
  }
  const hit h = leftmost(line, length, from);
  if (h.start == SIZE_MAX)
    return false;
  *out_col = static_cast<int32_t>(h.start) + 1;
  *out_len = static_cast<int32_t>(h.len);
  return true;
}
