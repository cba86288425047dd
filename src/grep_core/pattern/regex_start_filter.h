// Where a match may begin: the leading byte sets of a pattern, worked out
// once per case mode, and the cursor that finds the starts where they fit.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "grep_core/match/byte_class.h"
#include "grep_core/pattern/regex_parse.h"

// Most start positions of a line cannot begin a match, and trying each one
// costs a full attempt. So a program works out, once per case mode, how
// every match must begin: a few ways, each a list of byte sets S0..Sk-1
// (k >= 1) such that the match takes at least k bytes, with line[s + j] in
// Sj. Only starts where some way fits are tried; the others would fail
// anyway, so the leftmost match is unchanged. A way with no sets means any
// start may match (the pattern may match nothing, or it was too costly to
// look at), and then every start is tried.
//
// The sets follow re_match_here step by step, and each atom's set is found
// by asking re_atom_match about every byte, so folding, classes and sets
// agree with matching by construction. Giving up anywhere (budget spent,
// long set, too many ways) yields fewer, shorter or wider ways, which is
// always safe. lead_of recurses, but never deeper than its budget of spans.

constexpr size_t RE_LEAD_MAX = 16;      // sets kept per way
constexpr size_t RE_LEAD_WAYS_MAX = 8;  // ways kept apart (alternatives)
constexpr int RE_LEAD_BUDGET = 64;      // spans looked at per pattern
constexpr size_t RE_LEAD_ATOM_MAX = 64; // a longer set atom counts as any byte

using re_byte_set = std::bitset<256>;
using re_lead = std::vector<re_byte_set>; // one way
using re_leads = std::vector<re_lead>;    // any one of these

inline bool re_any_start(const re_leads &ways) {
  return std::any_of(ways.begin(), ways.end(), [](const re_lead &w) { return w.empty(); });
}

// The ways (each at most `want` sets) in which every match of span [q, e)
// of `pat` begins, by the steps of the backtracking engine; `split_at` is
// the pattern's split table.
re_leads re_lead_of(std::string_view pat, const std::vector<uint32_t> &split_at, size_t q, size_t e,
                    size_t want, bool ic, int &budget);

// Every byte the atom at q accepts (never NUL, which no atom takes).
re_byte_set re_atom_set(std::string_view pat, size_t q, size_t e, bool ic);

// One way a match may begin, made into lookup tables, with the position
// to look for first: the one whose bytes are likely rarest in text.
struct re_start_way {
  static constexpr size_t MEMCHR_MAX = 4; // anchor bytes looked for with memchr

  size_t len = 0; // >= 1
  std::vector<std::array<uint8_t, 256>> fits; // [j][byte]: 1 when the byte may stand at j
  size_t anchor = 0;
  std::array<unsigned char, MEMCHR_MAX> anchor_bytes{};
  size_t anchor_count = 0; // 0: more than MEMCHR_MAX, found by table instead
  // The least and greatest anchor byte; a narrow span is looked for
  // before the table is asked.
  unsigned char anchor_lo = 0, anchor_hi = 0xFF;
  static constexpr int NARROW_SPAN = 32;

  // False when the way can never fit (a set is empty).
  bool build(const re_lead &lead) {
    len = lead.size();
    fits.assign(len, {});
    size_t best = SIZE_MAX;
    for (size_t j = 0; j < len; ++j) {
      size_t score = 0;
      for (int c = 0; c < 256; ++c) {
        if (!lead[j].test(static_cast<size_t>(c)))
          continue;
        fits[j][static_cast<size_t>(c)] = 1;
        score += text_byte_commonness(static_cast<unsigned char>(c)) + 1;
      }
      if (score == 0)
        return false;
      if (score < best) {
        best = score;
        anchor = j;
      }
    }
    for (int c = 255; c >= 0; --c)
      if (lead[anchor].test(static_cast<size_t>(c)))
        anchor_lo = static_cast<unsigned char>(c);
    for (int c = 0; c < 256; ++c)
      if (lead[anchor].test(static_cast<size_t>(c)))
        anchor_hi = static_cast<unsigned char>(c);
    if (lead[anchor].count() <= MEMCHR_MAX)
      for (int c = 0; c < 256; ++c)
        if (lead[anchor].test(static_cast<size_t>(c)))
          anchor_bytes[anchor_count++] = static_cast<unsigned char>(c);
    return true;
  }

  bool fits_at(const char *text, size_t s) const {
    for (size_t j = 0; j < len; ++j)
      if (!fits[j][static_cast<unsigned char>(text[s + j])])
        return false;
    return true;
  }

  bool fits_start(const char *text, size_t n) const { return n >= len && fits_at(text, 0); }
};

// The candidate starts of one text in ascending order: where some way fits.
// Each way remembers where its anchor bytes occur next, so that repeated
// calls never rescan the text. Not for any_start.
class re_start_cursor {
public:
  re_start_cursor(const std::vector<re_start_way> &ways, const char *text, size_t n)
      : ways_(ways), text_(text), n_(n) {
    for (size_t k = 0; k < ways.size(); ++k) {
      const re_start_way &w = ways[k];
      for (size_t b = 0; b < w.anchor_count; ++b)
        byte_at_[k][b] = find_byte(w, b, 0);
      at_[k] = next_fit(k, 0);
    }
  }

  // The first candidate s >= from, or RE_FAILED.
  size_t next(size_t from) {
    size_t best = RE_FAILED;
    for (size_t k = 0; k < ways_.size(); ++k) {
      if (at_[k] < from) // also false for RE_FAILED: that way is done
        at_[k] = next_fit(k, from);
      best = std::min(best, at_[k]);
    }
    return best;
  }

private:
  // Where anchor byte b of way w stands next at or after the anchor of
  // start s, within the starts that leave room for the way.
  size_t find_byte(const re_start_way &w, size_t b, size_t s) const {
    if (n_ < w.len || s > n_ - w.len)
      return RE_FAILED;
    const char *from = text_ + s + w.anchor;
    const void *p = std::memchr(from, w.anchor_bytes[b], n_ - w.len - s + 1);
    return p ? static_cast<size_t>(static_cast<const char *>(p) - text_) : RE_FAILED;
  }

  // The first start s >= from where way k fits, or RE_FAILED.
  size_t next_fit(size_t k, size_t from) {
    const re_start_way &w = ways_[k];
    if (n_ < w.len)
      return RE_FAILED;
    const size_t last = n_ - w.len; // the last start with room for the way
    if (w.anchor_count == 0) {
      const auto &table = w.fits[w.anchor];
      if (w.anchor_hi - w.anchor_lo < re_start_way::NARROW_SPAN) {
        for (size_t s = from; s <= last; ++s) {
          s += find_byte_in_range(text_ + s + w.anchor, last - s + 1, w.anchor_lo, w.anchor_hi);
          if (s > last)
            return RE_FAILED;
          if (table[static_cast<unsigned char>(text_[s + w.anchor])] && w.fits_at(text_, s))
            return s;
        }
        return RE_FAILED;
      }
      for (size_t s = from; s <= last; ++s)
        if (table[static_cast<unsigned char>(text_[s + w.anchor])] && w.fits_at(text_, s))
          return s;
      return RE_FAILED;
    }
    for (;;) {
      size_t t = RE_FAILED; // the nearest anchor byte
      for (size_t b = 0; b < w.anchor_count; ++b) {
        size_t &at = byte_at_[k][b];
        if (at != RE_FAILED && at < from + w.anchor)
          at = find_byte(w, b, from);
        t = std::min(t, at);
      }
      if (t == RE_FAILED)
        return RE_FAILED;
      const size_t s = t - w.anchor;
      if (w.fits_at(text_, s))
        return s;
      from = s + 1;
    }
  }

  const std::vector<re_start_way> &ways_;
  const char *text_;
  size_t n_;
  std::array<size_t, RE_LEAD_WAYS_MAX> at_{};
  std::array<std::array<size_t, re_start_way::MEMCHR_MAX>, RE_LEAD_WAYS_MAX> byte_at_{};
};

// Where a program may start, in one case mode.
struct re_start_filter {
  bool any_start = true;          // every start is a candidate
  std::vector<re_start_way> ways; // else these (none: nothing can match)

  void build(const re_leads &leads) {
    any_start = re_any_start(leads);
    ways.clear();
    if (any_start)
      return;
    for (const re_lead &lead : leads) {
      re_start_way w;
      if (w.build(lead))
        ways.push_back(std::move(w));
    }
  }

  bool fits_start(const char *text, size_t n) const {
    return any_start || std::any_of(ways.begin(), ways.end(), [&](const re_start_way &w) { return w.fits_start(text, n); });
  }
};

