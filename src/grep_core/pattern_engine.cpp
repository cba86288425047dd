#include "grep_core/pattern_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

int fold_byte(unsigned char c) { return std::tolower(c); }

bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }

bool re_match_char(unsigned char pc, unsigned char c, bool icase) {
  return pc == c || (icase && fold_byte(pc) == fold_byte(c));
}

// Escaped bytes other than the class letters compare exactly, never folded.
bool re_match_escape(unsigned char esc, unsigned char c) {
  switch (esc) {
  case 'd': return std::isdigit(c);
  case 'D': return !std::isdigit(c);
  case 'w': return is_word_byte(c);
  case 'W': return !is_word_byte(c);
  case 's': return std::isspace(c);
  case 'S': return !std::isspace(c);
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
// costs a full attempt. So a program works out, once per case mode, what
// the first few bytes of every match must be: byte sets S0..Sk-1 such that
// any match at s takes at least k bytes, with line[s + j] in Sj. Only
// starts where those bytes fit are tried; the others would fail anyway, so
// the leftmost match is unchanged. k = 0 (no sets) means every start must be
// tried: the pattern may match nothing, or it was too costly to look at.
//
// The sets follow re_match_here step by step, and each atom's set is found
// by asking re_atom_match about every byte, so folding, classes and sets
// agree with matching by construction. Giving up anywhere (budget spent,
// long set) yields fewer or wider sets, which is always safe.

constexpr size_t RE_LEAD_MAX = 16;      // sets kept per pattern
constexpr int RE_LEAD_BUDGET = 64;      // spans looked at per pattern
constexpr size_t RE_LEAD_ATOM_MAX = 64; // a longer set atom counts as any byte

using re_byte_set = std::bitset<256>;
using re_lead = std::vector<re_byte_set>;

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

// Sets of "either one": as long as the shorter, each position either's.
re_lead re_lead_either(const re_lead &a, const re_lead &b) {
  re_lead out(std::min(a.size(), b.size()));
  for (size_t m = 0; m < out.size(); ++m)
    out[m] = a[m] | b[m];
  return out;
}

int first_member(const re_byte_set &set) {
  for (int c = 0; c < 256; ++c)
    if (set.test(static_cast<size_t>(c)))
      return c;
  return -1;
}

// Where a program may start: the leading-byte sets of one case mode, made
// into lookup tables, and the quickest way to find where they fit.
struct re_start_filter {
  size_t len = 0;     // 0: every start position is a candidate
  bool never = false; // a set is empty: nothing can match
  std::array<std::array<uint8_t, 256>, RE_LEAD_MAX> fits{};
  std::string literal; // when every set is one byte (and len >= 2): those bytes
  size_t anchor = 0;   // the position with the fewest bytes allowed
  int anchor_byte = -1; // its byte, when only one is allowed

  void build(const re_lead &lead) {
    len = lead.size();
    size_t fewest = SIZE_MAX;
    bool all_single = true;
    for (size_t j = 0; j < len; ++j) {
      for (int c = 0; c < 256; ++c)
        fits[j][static_cast<size_t>(c)] = lead[j].test(static_cast<size_t>(c));
      const size_t count = lead[j].count();
      never = never || count == 0;
      all_single = all_single && count == 1;
      if (count < fewest) {
        fewest = count;
        anchor = j;
      }
    }
    if (never || len == 0)
      return;
    if (fewest == 1)
      anchor_byte = first_member(lead[anchor]);
    if (all_single && len >= 2)
      for (size_t j = 0; j < len; ++j)
        literal += static_cast<char>(first_member(lead[j]));
  }

  bool fits_at(const char *text, size_t s) const {
    for (size_t j = 0; j < len; ++j)
      if (!fits[j][static_cast<unsigned char>(text[s + j])])
        return false;
    return true;
  }

  bool fits_start(const char *text, size_t n) const { return !never && n >= len && fits_at(text, 0); }

  // The first s >= from with the sets fitting text[s, s + len), or
  // RE_FAILED. Not for len 0.
  size_t next(const char *text, size_t n, size_t from) const {
    if (never || n < len || from > n - len)
      return RE_FAILED;
    const size_t last = n - len; // the last start with room for the sets
    if (!literal.empty()) {
      const void *p = memmem(text + from, n - from, literal.data(), literal.size());
      return p ? static_cast<size_t>(static_cast<const char *>(p) - text) : RE_FAILED;
    }
    if (anchor_byte >= 0) {
      for (size_t s = from; s <= last; ++s) {
        const void *p = std::memchr(text + s + anchor, anchor_byte, last - s + 1);
        if (!p)
          return RE_FAILED;
        s = static_cast<size_t>(static_cast<const char *>(p) - text) - anchor;
        if (fits_at(text, s))
          return s;
      }
      return RE_FAILED;
    }
    const auto &first = fits[anchor];
    for (size_t s = from; s <= last; ++s)
      if (first[static_cast<unsigned char>(text[s + anchor])] && fits_at(text, s))
        return s;
    return RE_FAILED;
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

  bool accepts(size_t q, size_t e, size_t i) const {
    return line[i] != '\0' && re_atom_match(pattern, q, e, static_cast<unsigned char>(line[i]), icase);
  }

  void tick(uint64_t n = 1) {
    steps += n;
    if (!memo_on && steps > limits.memo_after_steps) {
      visited.start(2 * uint64_t{pattern.size()} + 2, uint64_t{line_len} + 1, limits.memo_bitmap_max_bits);
      memo_on = true;
    }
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
  re_lead lead_of(size_t q, size_t e, size_t want, bool ic, int &budget) const;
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
    const size_t after = q + re_atom_len(pat, q, e);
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
  if (re_atom_len(pattern, q, e) > RE_LEAD_ATOM_MAX) {
    set.set(); // not worth asking each byte: allow them all
  } else {
    for (int c = 1; c < 256; ++c)
      if (re_atom_match(pattern, q, e, static_cast<unsigned char>(c), ic))
        set.set(static_cast<size_t>(c));
  }
  set.reset(0);
  return set;
}

// Leading-byte sets (at most `want`) of every match of span [q, e), by the
// steps of descend.
re_lead regex_program::impl::lead_of(size_t q, size_t e, size_t want, bool ic, int &budget) const {
  if (want == 0 || budget <= 0)
    return {};
  --budget;
  const std::string_view pat = pattern;
  if (q == e || (e - q == 1 && pat[q] == '$'))
    return {}; // may match nothing
  if (pat[q] != '\\') {
    const uint32_t k = split_of(q);
    if (k < e) {
      const re_lead left = lead_of(q, k, want, ic, budget);
      return re_lead_either(left, lead_of(k + 1, e, want, ic, budget));
    }
  }
  const size_t after = q + re_atom_len(pat, q, e);
  const char quantifier = after < e ? pat[after] : '\0';
  const re_byte_set atom = atom_set(q, e, ic);
  if (quantifier == '*')
    return re_lead_star(atom, lead_of(after + 1, e, want, ic, budget));
  if (quantifier == '?')
    return re_lead_optional(atom, lead_of(after + 1, e, want, ic, budget));
  re_lead out{atom};
  if (quantifier == '+') {
    const re_lead more = re_lead_star(atom, lead_of(after + 1, e, want - 1, ic, budget));
    out.insert(out.end(), more.begin(), more.end());
  } else {
    const re_lead more = lead_of(after, e, want - 1, ic, budget);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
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
  // Starts where the leading bytes do not fit would fail: skip them.
  const re_start_filter *lead = m.limits.start_filter ? &m.filter(m.icase) : nullptr;
  if (lead && lead->len == 0)
    lead = nullptr;

  const bool anchored = m.first_span() == 1;
  size_t start = 0;
  size_t end = RE_FAILED;
  if (anchored) {
    if (!lead || lead->fits_start(line, m.line_len))
      end = m.match_at(1, 0);
  } else if (lead) {
    for (start = lead->next(line, m.line_len, 0); start != RE_FAILED;
         start = lead->next(line, m.line_len, start + 1)) {
      end = m.match_at(0, start);
      if (end != RE_FAILED)
        break;
    }
  } else {
    // Every start position, the one at the terminating NUL included.
    for (; start <= m.line_len; ++start) {
      end = m.match_at(0, start);
      if (end != RE_FAILED)
        break;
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
  return lead.len == 0 || lead.next(text.data(), text.size(), 0) != RE_FAILED;
}

bool regex_find_first(const char *pattern, const char *line, bool case_sensitive, int32_t *out_col,
                      int32_t *out_len) {
  if (!pattern || !line)
    return false;
  // One line: working out the leading bytes would cost more than it saves.
  regex_limits limits;
  limits.start_filter = false;
  regex_program program(pattern, limits);
  return program.find_first(line, case_sensitive, out_col, out_len);
}
