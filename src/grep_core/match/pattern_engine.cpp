#include "grep_core/match/pattern_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grep_core/match/byte_class.h"

// How this relates to plain recursive backtracking:
//
// A pattern is matched as a sequence of sub-patterns, each a span [q, e) of
// the pattern text: the whole pattern, the rest after an atom, and the left
// and right alternatives of a `|` (a left alternative ends where its `|`
// stands, which is all a separate copy of it would give). re_match_here on a
// span either succeeds, fails, or depends on an ordered list of candidates
// (a span at a line position); its result is the first candidate that
// succeeds, and a match's result is the line position where it ends. So the
// first success found depth-first is the answer of the whole attempt, and
// everything explored short of that has failed.
//
// The engine walks that tree in a loop: a single candidate is simply
// continued with, and a choice keeps its remaining candidates in a frame on
// a heap stack (dropped as soon as its last candidate is taken).
//
// A (choice point, line position) pair can be reached again only after its
// first exploration has ended (a pair never lies below itself, as both the
// pattern and the line position move forward), and an exploration that ends
// without ending the whole search has failed. So once a line has cost more
// than a set number of steps, the engine remembers every pair it visits and
// treats a second visit as a failure: each choice point is then explored at
// most once per line position.
//
// A span start q identifies its span: at most one span starting at q splits
// at a `|`, and at most one does not (its end is fixed by how q was reached),
// so 2q + 1 names a split at q and 2q the quantified atom at q.

namespace {

constexpr uint32_t RE_NO_SPLIT = UINT32_MAX;

// ---- Atoms ----------------------------------------------------------------

bool re_match_char(unsigned char pc, unsigned char c, bool icase) {
  return pc == c || (icase && fold_byte(pc) == fold_byte(c));
}

// Escaped bytes other than the class letters compare exactly, never folded.
bool re_match_escape(unsigned char esc, unsigned char c) {
  switch (esc) {
  case 'd': return is_digit_byte(c);
  case 'D': return !is_digit_byte(c);
  case 'w': return is_word_byte(c);
  case 'W': return !is_word_byte(c);
  case 's': return is_space_byte(c);
  case 'S': return !is_space_byte(c);
  default: return esc == c;
  }
}

// Set members start at `q` (just after `[`) and run to the first `]` or the
// span end `e`. Ranges compare signed bytes, folded first when case is
// ignored.
bool re_match_class(std::string_view pat, size_t q, size_t e, unsigned char c, bool icase) {
  bool negated = false;
  if (q < e && pat[q] == '^') {
    negated = true;
    ++q;
  }
  bool in_set = false;
  while (q < e && pat[q] != ']') {
    const auto m = static_cast<unsigned char>(pat[q]);
    if (q + 2 < e && pat[q + 1] == '-' && pat[q + 2] != ']') {
      const auto hi = static_cast<unsigned char>(pat[q + 2]);
      const int lo_v = icase ? fold_byte(m) : m;
      const int hi_v = icase ? fold_byte(hi) : hi;
      const int c_v = icase ? fold_byte(c) : c;
      const auto lo_s = static_cast<signed char>(lo_v);
      const auto hi_s = static_cast<signed char>(hi_v);
      const auto c_s = static_cast<signed char>(c_v);
      in_set = in_set || (c_s >= lo_s && c_s <= hi_s);
      q += 3;
    } else {
      in_set = in_set || re_match_char(m, c, icase);
      ++q;
    }
  }
  return in_set != negated;
}

// Pattern bytes taken by the atom at q: 2 for an escape, the whole set
// (through its `]`, or to the span end when there is none), else 1.
size_t re_atom_len(std::string_view pat, size_t q, size_t e) {
  if (pat[q] == '\\')
    return q + 1 < e ? 2 : 1;
  if (pat[q] != '[')
    return 1;
  size_t p = q + 1;
  if (p < e && pat[p] == '^')
    ++p;
  while (p < e && pat[p] != ']')
    ++p;
  return (p < e ? p + 1 : p) - q;
}

bool re_atom_match(std::string_view pat, size_t q, size_t e, unsigned char c, bool icase) {
  switch (pat[q]) {
  case '.': return c != '\0';
  case '\\':
    if (q + 1 < e)
      return re_match_escape(static_cast<unsigned char>(pat[q + 1]), c);
    return re_match_char('\\', c, icase); // a lone trailing backslash is itself
  case '[': return re_match_class(pat, q + 1, e, c, icase);
  default: return re_match_char(static_cast<unsigned char>(pat[q]), c, icase);
  }
}

// ---- Split points --------------------------------------------------------

// For every start q: the first `|` that splits the remainder beginning at q
// (bracket counter 0 at q, a backslash skipping the byte after it), or
// RE_NO_SPLIT. A span [q, e) splits there when that `|` lies before e.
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

// ---- Remembered visits ---------------------------------------------------

// Keys are node * positions + position. A bitmap of every key when that is
// small enough, else a hash set (open addressing, linear probing, keys
// stored plus one so 0 marks an empty slot).
class re_visit_memo {
public:
  static constexpr size_t HASH_MAX_SLOTS = size_t{1} << 25; // 256 MiB

  // Throws std::bad_alloc when keys would not fit in 64 bits.
  void start(uint64_t nodes, uint64_t positions, uint64_t bitmap_max_bits) {
    if (positions > (UINT64_MAX - 1) / nodes)
      throw std::bad_alloc();
    dense_ = nodes * positions <= bitmap_max_bits;
    used_ = 0;
    if (dense_) {
      bits_.assign(static_cast<size_t>((nodes * positions + 63) / 64), 0);
    } else {
      slots_.assign(size_t{1} << 12, 0);
      set_mask();
    }
  }
  bool contains(uint64_t key) const {
    if (dense_)
      return (bits_[key >> 6] >> (key & 63)) & 1;
    for (size_t s = slot_of(key + 1);; s = (s + 1) & mask_) {
      if (slots_[s] == key + 1)
        return true;
      if (slots_[s] == 0)
        return false;
    }
  }
  // Throws std::bad_alloc beyond HASH_MAX_SLOTS.
  void insert(uint64_t key) {
    if (dense_) {
      bits_[key >> 6] |= uint64_t{1} << (key & 63);
      return;
    }
    if ((used_ + 1) * 2 > slots_.size())
      grow();
    if (place(key + 1))
      ++used_;
  }

private:
  size_t slot_of(uint64_t stored) const { return static_cast<size_t>((stored * 0x9E3779B97F4A7C15ull) >> shift_); }
  void set_mask() {
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
  }
  bool place(uint64_t stored) {
    size_t s = slot_of(stored);
    for (; slots_[s] != 0; s = (s + 1) & mask_)
      if (slots_[s] == stored)
        return false;
    slots_[s] = stored;
    return true;
  }
  void grow() {
    if (slots_.size() >= HASH_MAX_SLOTS)
      throw std::bad_alloc();
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    set_mask();
    for (uint64_t stored : old)
      if (stored != 0)
        place(stored);
  }

  bool dense_ = true;
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
  int shift_ = 64;
};

// The candidates still to try at one choice point: the span [rest, end) at
// the line positions next, next - 1, ..., low.
struct re_frame {
  uint32_t rest;
  uint32_t end;
  size_t next;
  size_t low;
};

constexpr size_t RE_FAILED = SIZE_MAX;

// ---- Leading bytes -------------------------------------------------------
//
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
constexpr size_t RE_TABLE_MAX = 1024;   // longest pattern given atom tables
constexpr size_t RE_TABLE_ATOM_MAX = 64; // longest atom given a table

using re_byte_set = std::bitset<256>;
using re_lead = std::vector<re_byte_set>; // one way
using re_leads = std::vector<re_lead>;    // any one of these

const re_leads RE_ANY_START{re_lead{}};

bool re_any_start(const re_leads &ways) {
  return std::any_of(ways.begin(), ways.end(), [](const re_lead &w) { return w.empty(); });
}

// Sets of `atom* rest`: a byte at m is an atom byte or one of rest's first
// m + 1 bytes; rest alone (no atom taken) bounds the length.
re_lead re_lead_star(const re_byte_set &atom, const re_lead &rest) {
  re_lead out(rest.size());
  re_byte_set seen;
  for (size_t m = 0; m < rest.size(); ++m) {
    seen |= rest[m];
    out[m] = atom | seen;
  }
  return out;
}

// Sets of `atom? rest`: rest shifted by one or not at all.
re_lead re_lead_optional(const re_byte_set &atom, const re_lead &rest) {
  re_lead out(rest.size());
  for (size_t m = 0; m < rest.size(); ++m)
    out[m] = rest[m] | (m == 0 ? atom : rest[m - 1]);
  return out;
}

// Either way, as one: as long as the shorter, each position either's.
re_lead re_lead_merge(const re_lead &a, const re_lead &b) {
  re_lead out(std::min(a.size(), b.size()));
  for (size_t m = 0; m < out.size(); ++m)
    out[m] = a[m] | b[m];
  return out;
}

// The ways of "left, else right".
re_leads re_leads_either(re_leads left, const re_leads &right) {
  if (re_any_start(left) || re_any_start(right))
    return RE_ANY_START;
  left.insert(left.end(), right.begin(), right.end());
  if (left.size() <= RE_LEAD_WAYS_MAX)
    return left;
  re_lead merged = left[0];
  for (const re_lead &w : left)
    merged = re_lead_merge(merged, w);
  return {merged};
}

// One way a match may begin, made into lookup tables, with the position
// to look for first: the one whose bytes are likely rarest in text.
struct re_start_way {
  static constexpr size_t MEMCHR_MAX = 4; // anchor bytes looked for with memchr

  size_t len = 0; // >= 1
  std::vector<std::array<uint8_t, 256>> fits; // [j][byte]: 1 when the byte may stand at j
  size_t anchor = 0;
  std::array<unsigned char, MEMCHR_MAX> anchor_bytes{};
  size_t anchor_count = 0; // 0: more than MEMCHR_MAX, found by table instead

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

} // namespace

struct regex_program::impl {
  std::string pattern;
  std::vector<uint32_t> split_at; // empty when the pattern holds no `|`
  regex_limits limits;

  // Per line.
  const char *line = nullptr;
  size_t line_len = 0;
  bool icase = false;
  uint64_t steps = 0;
  bool memo_on = false;
  std::vector<re_frame> stack;
  re_visit_memo visited;

  // Leading-byte filters by case mode ([1]: case ignored), made when first
  // needed; like folding, they follow the locale of that moment.
  re_start_filter filters[2];
  bool filter_ready[2] = {false, false};

  uint32_t split_of(size_t q) const { return split_at.empty() ? RE_NO_SPLIT : split_at[q]; }
  size_t first_span() const { return !pattern.empty() && pattern[0] == '^' ? 1 : 0; }

  // The whole pattern begins with `x*` or `x+` (and does not split first).
  // A start s that failed tried the rest at every end of x's run from s;
  // the starts inside that run (and at its end) would try only some of
  // those, so they fail too.
  bool head_run = false;

  size_t resume_after(size_t s) const {
    if (!head_run)
      return s + 1;
    while (accepts(0, pattern.size(), s))
      ++s;
    return s + 1;
  }

  // Shortcut tables, for patterns of at most RE_TABLE_MAX bytes, made when
  // first needed: where the atom at q ends when its span runs to the end of
  // the pattern, and (by case mode) the bytes it accepts then. A span that
  // reaches that end holds the same atom (a set or escape cut short by a
  // span end is another atom, and is matched the plain way). `now` is the
  // current line's table, or null.
  std::vector<uint32_t> atom_end;
  std::vector<re_byte_set> atom_bytes[2];
  bool tables_ready[2] = {false, false};
  const re_byte_set *now = nullptr;

  bool accepts(size_t q, size_t e, size_t i) const {
    const auto c = static_cast<unsigned char>(line[i]);
    if (now && atom_end[q] <= e)
      return now[q][c]; // never holds NUL
    return c != '\0' && re_atom_match(pattern, q, e, c, icase);
  }

  size_t atom_after(size_t q, size_t e) const {
    return now && atom_end[q] <= e ? atom_end[q] : q + re_atom_len(pattern, q, e);
  }

  // True when descend(q, e, i) would fail at once: the span begins with an
  // atom that must take one byte (no split first, no `*` or `?` after it),
  // and it refuses line[i].
  bool fails_at_once(size_t q, size_t e, size_t i) const {
    if (q == e || (e - q == 1 && pattern[q] == '$'))
      return false;
    if (pattern[q] != '\\' && split_of(q) < e)
      return false;
    const size_t after = atom_after(q, e);
    if (after < e && (pattern[after] == '*' || pattern[after] == '?'))
      return false;
    return !accepts(q, e, i);
  }

  void build_atom_tables(bool ic);

  void tick(uint64_t n = 1) {
    steps += n;
    if (!memo_on && steps > limits.memo_after_steps) {
      visited.start(2 * uint64_t{pattern.size()} + 2, uint64_t{line_len} + 1, limits.memo_bitmap_max_bits);
      memo_on = true;
    }
  }

  // The choice point was entered at this position since remembering began;
  // it cannot still be in progress, so it failed there.
  bool explored(size_t node, size_t i) const {
    return memo_on && i <= line_len && visited.contains(node * (uint64_t{line_len} + 1) + i);
  }

  // False when the choice point was already explored at this position.
  bool visit(size_t node, size_t i) {
    if (!memo_on)
      return true;
    const uint64_t key = node * (uint64_t{line_len} + 1) + i;
    if (visited.contains(key))
      return false;
    visited.insert(key);
    return true;
  }

  void push_choice(size_t rest, size_t e, size_t next, size_t low) {
    stack.push_back({static_cast<uint32_t>(rest), static_cast<uint32_t>(e), next, low});
  }

  size_t descend(size_t q, size_t e, size_t i);
  size_t match_at(size_t q, size_t i);

  re_byte_set atom_set(size_t q, size_t e, bool ic) const;
  re_leads lead_of(size_t q, size_t e, size_t want, bool ic, int &budget) const;
  const re_start_filter &filter(bool ic);
};

// re_match_here of span [q, e) at line position i, step by step. Where the
// steps would call themselves on a single candidate, the loop goes on with
// it; where they choose, a frame keeps the other candidates and the loop
// goes on with the preferred one. Returns the end of the match, or
// RE_FAILED once the path fails.
size_t regex_program::impl::descend(size_t q, size_t e, size_t i) {
  const std::string_view pat = pattern;
  for (;;) {
    tick();
    // 1. Empty pattern: a match of length 0.
    if (q == e)
      return i;
    // 2. A pattern of just `$` matches only at the end of the line.
    if (e - q == 1 && pat[q] == '$')
      return line[i] == '\0' ? i : RE_FAILED;
    // 3. Alternation: the left alternative ends at the `|`; the right one is
    //    tried later, only if the left one fails.
    if (pat[q] != '\\') {
      const uint32_t k = split_of(q);
      if (k < e) {
        if (!visit(2 * q + 1, i))
          return RE_FAILED;
        push_choice(k + 1, e, i, i);
        e = k;
        continue;
      }
    }
    // 4. The first atom, and the quantifier after it, if any.
    const size_t after = atom_after(q, e);
    const char quantifier = after < e ? pat[after] : '\0';
    if (quantifier == '*' || quantifier == '+') {
      // re_match_star / re_match_plus: the longest run first, then shorter.
      if (!visit(2 * q, i))
        return RE_FAILED;
      size_t first = i;
      if (quantifier == '+') {
        if (!accepts(q, e, i))
          return RE_FAILED;
        first = i + 1;
      }
      // A run from a neighbouring position, already explored and failed,
      // ends where this one does: one byte earlier means these candidates
      // were all tried; one byte later means only the shortest is new.
      // Without this, every start inside a long run counts it again and
      // tries its lengths again, which is quadratic in the line's length.
      if (i > 0 && explored(2 * q, i - 1) && accepts(q, e, i - 1))
        return RE_FAILED;
      if (explored(2 * q, i + 1)) {
        q = after + 1;
        i = first;
        continue;
      }
      size_t run_end = first;
      while (accepts(q, e, run_end))
        ++run_end;
      tick(run_end - first);
      if (run_end > first)
        push_choice(after + 1, e, run_end - 1, first);
      q = after + 1;
      i = run_end;
      continue;
    }
    if (quantifier == '?') {
      // One before zero.
      if (!visit(2 * q, i))
        return RE_FAILED;
      if (accepts(q, e, i)) {
        push_choice(after + 1, e, i, i);
        ++i;
      }
      q = after + 1;
      continue;
    }
    if (!accepts(q, e, i))
      return RE_FAILED;
    q = after;
    ++i;
  }
}

// Does the span [q, end of pattern) match at line position i? Returns the end
// of the first match in preference order, or RE_FAILED.
size_t regex_program::impl::match_at(size_t q, size_t i) {
  stack.clear();
  size_t result = descend(q, pattern.size(), i);
  while (result == RE_FAILED && !stack.empty()) {
    tick();
    re_frame &f = stack.back();
    // Shortcut: pass over the candidates that would fail at their first
    // atom (a run given back one byte at a time, mostly).
    if (now)
      while (f.next > f.low && fails_at_once(f.rest, f.end, f.next))
        --f.next;
    const size_t rest = f.rest, end = f.end, at = f.next;
    if (f.next == f.low)
      stack.pop_back(); // its last candidate: the frame is done
    else
      --f.next;
    result = descend(rest, end, at);
  }
  return result;
}

// Every byte the atom at q accepts (never NUL, which no atom takes).
re_byte_set regex_program::impl::atom_set(size_t q, size_t e, bool ic) const {
  re_byte_set set;
  for (int c = 1; c < 256; ++c)
    if (re_atom_match(pattern, q, e, static_cast<unsigned char>(c), ic))
      set.set(static_cast<size_t>(c));
  return set;
}

// The ways (each at most `want` sets) in which every match of span [q, e)
// begins, by the steps of descend.
re_leads regex_program::impl::lead_of(size_t q, size_t e, size_t want, bool ic, int &budget) const {
  if (want == 0 || budget <= 0)
    return RE_ANY_START;
  --budget;
  const std::string_view pat = pattern;
  if (q == e || (e - q == 1 && pat[q] == '$'))
    return RE_ANY_START; // may match nothing
  if (pat[q] != '\\') {
    const uint32_t k = split_of(q);
    if (k < e) {
      const re_leads left = lead_of(q, k, want, ic, budget);
      return re_leads_either(left, lead_of(k + 1, e, want, ic, budget));
    }
  }
  const size_t after = q + re_atom_len(pat, q, e);
  const char quantifier = after < e ? pat[after] : '\0';
  re_byte_set atom;
  if (after - q > RE_LEAD_ATOM_MAX)
    atom.set().reset(0); // not worth asking each byte: allow them all
  else
    atom = atom_set(q, e, ic);
  // Atom and rest, way by way (an empty way stays empty where the atom may
  // be skipped, so "may match nothing" carries through).
  re_leads ways = quantifier == '*' || quantifier == '?' ? lead_of(after + 1, e, want, ic, budget)
                  : quantifier == '+'                    ? lead_of(after + 1, e, want - 1, ic, budget)
                                                         : lead_of(after, e, want - 1, ic, budget);
  if (quantifier == '?' && !re_any_start(ways) && 2 * ways.size() <= RE_LEAD_WAYS_MAX) {
    // With the atom and without it, kept apart while there is room.
    const size_t without = ways.size();
    for (size_t k = 0; k < without; ++k) {
      re_lead with{atom};
      with.insert(with.end(), ways[k].begin(), ways[k].begin() + static_cast<std::ptrdiff_t>(std::min(ways[k].size(), want - 1)));
      ways.push_back(std::move(with));
    }
    return ways;
  }
  for (re_lead &w : ways) {
    if (quantifier == '*') {
      w = re_lead_star(atom, w);
    } else if (quantifier == '?') {
      w = re_lead_optional(atom, w);
    } else {
      if (quantifier == '+')
        w = re_lead_star(atom, w);
      w.insert(w.begin(), atom);
    }
  }
  return ways;
}

void regex_program::impl::build_atom_tables(bool ic) {
  const size_t n = pattern.size();
  if (atom_end.empty()) {
    atom_end.resize(n);
    for (size_t q = 0; q < n; ++q) {
      const size_t len = re_atom_len(pattern, q, n);
      atom_end[q] = len <= RE_TABLE_ATOM_MAX ? static_cast<uint32_t>(q + len) : UINT32_MAX; // max: no table
    }
  }
  atom_bytes[ic].resize(n);
  for (size_t q = 0; q < n; ++q)
    if (atom_end[q] != UINT32_MAX)
      atom_bytes[ic][q] = atom_set(q, n, ic);
  tables_ready[ic] = true;
}

const re_start_filter &regex_program::impl::filter(bool ic) {
  if (!filter_ready[ic]) {
    int budget = RE_LEAD_BUDGET;
    filters[ic].build(lead_of(first_span(), pattern.size(), RE_LEAD_MAX, ic, budget));
    filter_ready[ic] = true;
  }
  return filters[ic];
}

regex_program::regex_program(std::string_view pattern, regex_limits limits) : impl_(std::make_unique<impl>()) {
  const size_t nul = pattern.find('\0');
  if (nul != std::string_view::npos)
    pattern = pattern.substr(0, nul);
  if (pattern.size() >= (size_t{1} << 31) - 1)
    throw std::bad_alloc();
  impl_->pattern.assign(pattern);
  impl_->split_at = build_split_table(pattern);
  impl_->limits = limits;
  const size_t n = pattern.size();
  if (n > 0 && pattern[0] != '^' && (pattern[0] == '\\' || impl_->split_of(0) >= n)) {
    const size_t after = re_atom_len(pattern, 0, n);
    impl_->head_run = after < n && (pattern[after] == '*' || pattern[after] == '+');
  }
}

regex_program::~regex_program() = default;

bool regex_program::find_first(const char *line, bool case_sensitive, int32_t *out_col, int32_t *out_len) {
  if (!line)
    return false;
  impl &m = *impl_;
  m.line = line;
  m.line_len = std::strlen(line);
  m.icase = !case_sensitive;
  m.steps = 0;
  m.memo_on = false;
  m.now = nullptr;
  if (m.limits.shortcuts && m.pattern.size() <= RE_TABLE_MAX && !m.pattern.empty()) {
    if (!m.tables_ready[m.icase])
      m.build_atom_tables(m.icase);
    m.now = m.atom_bytes[m.icase].data();
  }
  const bool anchored = m.first_span() == 1;
  size_t start = 0;
  size_t end = RE_FAILED;
  if (!m.limits.shortcuts) {
    if (anchored) {
      end = m.match_at(1, 0);
    } else {
      // Every start position, the one at the terminating NUL included.
      for (; start <= m.line_len; ++start) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    }
  } else {
    // The same, skipping starts that would fail: where no leading-byte way
    // fits, and after a failed start inside a run of a leading `x*`/`x+`.
    const re_start_filter &lead = m.filter(m.icase);
    if (anchored) {
      if (lead.fits_start(line, m.line_len))
        end = m.match_at(1, 0);
    } else if (lead.any_start) {
      for (start = 0; start <= m.line_len; start = m.resume_after(start)) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    } else {
      re_start_cursor starts(lead.ways, line, m.line_len);
      for (start = starts.next(0); start != RE_FAILED; start = starts.next(m.resume_after(start))) {
        end = m.match_at(0, start);
        if (end != RE_FAILED)
          break;
      }
    }
  }
  m.stack.clear();
  if (end == RE_FAILED)
    return false;
  if (out_col)
    *out_col = static_cast<int32_t>(start + 1);
  if (out_len)
    *out_len = static_cast<int32_t>(end - start);
  return true;
}

bool regex_program::may_match_within(std::string_view text, bool case_sensitive) {
  const re_start_filter &lead = impl_->filter(!case_sensitive);
  return lead.any_start || re_start_cursor(lead.ways, text.data(), text.size()).next(0) != RE_FAILED;
}

bool regex_find_first(const char *pattern, const char *line, bool case_sensitive, int32_t *out_col,
                      int32_t *out_len) {
  if (!pattern || !line)
    return false;
  // One line: working out the leading bytes would cost more than it saves.
  regex_limits limits;
  limits.shortcuts = false;
  regex_program program(pattern, limits);
  return program.find_first(line, case_sensitive, out_col, out_len);
}
