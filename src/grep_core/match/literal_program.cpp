#include "grep_core/match/literal_program.h"

#include <climits>
#include <cstring>

#include "grep_core/match/byte_class.h"

namespace {

// Neither byte around the occurrence [hit, hit + n) of the line is a word byte.
bool is_word_bound_in(const char *line, const char *line_end, const char *hit, std::size_t n) {
  if (hit != line && is_word_byte(static_cast<unsigned char>(hit[-1])))
    return false;
  const char *after = hit + n;
  return after == line_end || !is_word_byte(static_cast<unsigned char>(*after));
}

} // namespace

literal_program::literal_program(std::string_view pattern, bool case_sensitive, bool whole_word)
    : pattern_(pattern.substr(0, pattern.find('\0'))), case_sensitive_(case_sensitive),
      whole_word_(whole_word), fold_(fold_table()) {
  // Case kept: every byte folds to itself, and the folded search below
  // looks for the one rarest byte with memchr.
  if (case_sensitive_)
    for (unsigned b = 0; b < 256; ++b)
      fold_[b] = static_cast<unsigned char>(b);
  // The anchor is the pattern byte whose fold partners are likely rarest in
  // text, so that memchr stops at few false candidates. Scored once per
  // folded value, so a long pattern costs one pass.
  std::size_t fold_score[256] = {};
  for (unsigned b = 0; b < 256; ++b)
    fold_score[fold_[b]] += text_byte_commonness(static_cast<unsigned char>(b)) + 1;
  std::size_t best = SIZE_MAX;
  for (std::size_t k = 0; k < pattern_.size() && best > 0; ++k) {
    const std::size_t score = fold_score[fold_[static_cast<unsigned char>(pattern_[k])]];
    if (score < best) {
      best = score;
      anchor_ = k;
    }
  }
  if (!pattern_.empty()) {
    const unsigned char fa = fold_[static_cast<unsigned char>(pattern_[anchor_])];
    for (unsigned b = 0; b < 256; ++b)
      if (fold_[b] == fa)
        members_[member_count_++] = static_cast<unsigned char>(b);
  }
}

// Candidates come from the anchor byte's fold partners (the byte alone when
// case is kept), found with memchr when there are only a few; they are
// tried in ascending order, so the first that holds the pattern is the
// leftmost occurrence.
const char *literal_program::find_folded(const char *from, const char *end) const {
  const std::size_t size = static_cast<std::size_t>(end - from);
  const std::size_t n = pattern_.size();
  const unsigned char fa = fold_[static_cast<unsigned char>(pattern_[anchor_])];
  const auto matches_at = [&](std::size_t t) { // t: position of the anchor byte
    if (t < anchor_ || size - (t - anchor_) < n)
      return false;
    const char *s = from + (t - anchor_);
    for (std::size_t i = 0; i < n; ++i)
      if (fold_[static_cast<unsigned char>(s[i])] != fold_[static_cast<unsigned char>(pattern_[i])])
        return false;
    return true;
  };

  if (member_count_ > 4) {
    for (std::size_t t = anchor_; t < size; ++t)
      if (fold_[static_cast<unsigned char>(from[t])] == fa && matches_at(t))
        return from + (t - anchor_);
    return nullptr;
  }
  // The next occurrence of each member byte; the nearest is tried first.
  const char *next[4];
  for (std::size_t j = 0; j < member_count_; ++j)
    next[j] = static_cast<const char *>(std::memchr(from, members_[j], size));
  for (;;) {
    std::size_t best = member_count_;
    for (std::size_t j = 0; j < member_count_; ++j)
      if (next[j] && (best == member_count_ || next[j] < next[best]))
        best = j;
    if (best == member_count_)
      return nullptr;
    const char *p = next[best];
    if (matches_at(static_cast<std::size_t>(p - from)))
      return p - anchor_;
    next[best] = static_cast<const char *>(
        std::memchr(p + 1, members_[best], static_cast<std::size_t>(end - (p + 1))));
  }
}

const char *literal_program::find(const char *from, const char *end) const {
  if (pattern_.empty() || from >= end)
    return nullptr; // an empty literal never matches
  return find_folded(from, end);
}

const char *literal_program::next_candidate(const char *begin, const char *end) const {
  const char *hit = find(begin, end);
  return hit ? hit : end;
}

bool literal_program::first_match(const char *line, std::size_t length, int32_t *out_col,
                                  int32_t *out_len) const {
  return match_from(line, length, 0, out_col, out_len);
}

bool literal_program::match_from(const char *line, std::size_t length, std::size_t start,
                                 int32_t *out_col, int32_t *out_len) const {
  if (const void *nul = std::memchr(line, '\0', length))
    length = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  if (start > length)
    return false;
  const char *const end = line + length;
  for (const char *from = line + start; const char *hit = find(from, end); from = hit + 1) {
    // A rejected start is retried one byte on, so overlapping occurrences
    // get their chance.
    if (whole_word_ && !is_word_bound_in(line, end, hit, pattern_.size()))
      continue;
    *out_col = static_cast<int32_t>(hit - line) + 1;
    *out_len = static_cast<int32_t>(pattern_.size());
    return true;
  }
  return false;
}
