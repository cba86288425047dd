#include "grep_core/pattern/regex_dfa.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "grep_core/pattern/regex_parse.h"
#include "grep_core/pattern/regex_split_table.h"

// How the automaton relates to the engine:
//
// The engine matches a span [q, e) of the pattern: the whole pattern, the
// rest after an atom, or an alternative of a `|` that splits it. A span that
// is empty matches; a span that is just `$` matches at the end of the line;
// a span that splits is either alternative; otherwise it is its first atom
// (with its quantifier) followed by the rest of the span. A match ends where
// its last span ends. Which choice the engine prefers decides the column and
// length, but not whether a match exists, so "some match starts at s" is
// exactly "the graph of spans accepts a prefix of line[s, end)", and that is
// what the automaton decides, every start at once.
//
// Each span is one node: an accepting one, an end-of-line one, a fork (two
// empty steps), or a byte step on the atom's set (a `*` steps back onto its
// own node and may also skip on; `?` steps or skips; `+` steps onto a node
// of the `*` form). Atom sets come from the engine's own atom test.

namespace {

using byte_set = std::bitset<256>;

constexpr uint8_t F_ACCEPT = 1; // a match may end here
constexpr uint8_t F_EOL = 2;    // a match may end here at the end of the line

// A graph of byte steps and empty steps, with flags per node.
struct step_graph {
  std::vector<byte_set> sets;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> bytes; // (set, target)
  std::vector<std::vector<uint32_t>> empties;
  std::vector<uint8_t> flags;

  uint32_t add_node() {
    bytes.emplace_back();
    empties.emplace_back();
    flags.push_back(0);
    return static_cast<uint32_t>(flags.size() - 1);
  }
  size_t size() const { return flags.size(); }

  step_graph reversed() const {
    step_graph r;
    r.sets = sets;
    r.bytes.resize(size());
    r.empties.resize(size());
    r.flags.assign(size(), 0);
    for (uint32_t u = 0; u < size(); ++u) {
      for (auto [set, v] : bytes[u])
        r.bytes[v].emplace_back(set, u);
      for (uint32_t v : empties[u])
        r.empties[v].push_back(u);
    }
    return r;
  }
};

// The spans of the pattern as nodes; returns the node of the first span.
uint32_t build_span_graph(std::string_view pat, bool icase, step_graph &g) {
  const std::vector<uint32_t> split = build_split_table(pat);
  const size_t n = pat.size();
  std::unordered_map<uint64_t, uint32_t> node_of; // q * (n + 1) + e
  std::vector<std::pair<uint32_t, uint32_t>> todo; // (q, e) of nodes to fill
  std::unordered_map<std::string, uint32_t> set_of;

  auto span = [&](size_t q, size_t e) {
    const uint64_t key = uint64_t{q} * (n + 1) + e;
    auto [it, fresh] = node_of.try_emplace(key, 0);
    if (fresh) {
      it->second = g.add_node();
      todo.emplace_back(static_cast<uint32_t>(q), static_cast<uint32_t>(e));
    }
    return it->second;
  };
  auto atom_set = [&](size_t q, size_t e) {
    byte_set s;
    for (int c = 1; c < 256; ++c)
      if (re_atom_match(pat, q, e, static_cast<unsigned char>(c), icase))
        s.set(static_cast<size_t>(c));
    auto [it, fresh] = set_of.try_emplace(s.to_string(), static_cast<uint32_t>(g.sets.size()));
    if (fresh)
      g.sets.push_back(s);
    return it->second;
  };

  const size_t first = !pat.empty() && pat[0] == '^' ? 1 : 0;
  const uint32_t start = span(first, n);
  while (!todo.empty()) {
    const auto [q, e] = todo.back();
    todo.pop_back();
    const uint32_t id = node_of[uint64_t{q} * (n + 1) + e];
    if (q == e) {
      g.flags[id] = F_ACCEPT;
      continue;
    }
    if (e - q == 1 && pat[q] == '$') {
      g.flags[id] = F_EOL;
      continue;
    }
    if (pat[q] != '\\' && !split.empty() && split[q] < e) {
      const uint32_t left = span(q, split[q]);
      const uint32_t right = span(split[q] + 1, e);
      g.empties[id] = {left, right};
      continue;
    }
    const size_t after = q + re_atom_len(pat, q, e);
    const char quantifier = after < e ? pat[after] : '\0';
    const uint32_t set = atom_set(q, e);
    if (quantifier == '*') {
      const uint32_t rest = span(after + 1, e);
      g.bytes[id] = {{set, id}};
      g.empties[id] = {rest};
    } else if (quantifier == '+') {
      const uint32_t rest = span(after + 1, e);
      const uint32_t loop = g.add_node();
      g.bytes[loop] = {{set, loop}};
      g.empties[loop] = {rest};
      g.bytes[id] = {{set, loop}};
    } else if (quantifier == '?') {
      const uint32_t rest = span(after + 1, e);
      g.bytes[id] = {{set, rest}};
      g.empties[id] = {rest};
    } else {
      g.bytes[id] = {{set, span(after, e)}};
    }
  }
  return start;
}

// Byte classes: bytes that every set treats alike share a class. NUL, LF
// and CR form a class of their own, which ends the line.
struct byte_classes {
  uint8_t of[256];
  uint16_t count = 0;
  uint8_t end_class = 0;

  explicit byte_classes(const std::vector<byte_set> &sets) {
    uint16_t cls[256] = {};
    uint16_t n = 1;
    for (const byte_set &s : sets) {
      std::vector<int> renamed(2 * size_t{n}, -1);
      uint16_t m = 0;
      for (int b = 0; b < 256; ++b) {
        int &r = renamed[2 * size_t{cls[b]} + s[static_cast<size_t>(b)]];
        if (r < 0)
          r = m++;
        cls[b] = static_cast<uint16_t>(r);
      }
      n = m;
    }
    for (unsigned char b : {'\0', '\n', '\r'})
      cls[b] = n;
    // Renumbered by first appearance, so that no class is empty.
    std::vector<int> renamed(size_t{n} + 1, -1);
    for (int b = 0; b < 256; ++b) {
      int &r = renamed[cls[b]];
      if (r < 0)
        r = count++;
      of[b] = static_cast<uint8_t>(r);
    }
    end_class = of[0];
  }
};

// States made on demand from sets of nodes. State 0 is the sink of a search
// that stops at the first node flagged `found_flag`; state 1 is dead (no
// nodes left). Starting seeds are `initial`; `injected` seeds join after
// every byte (a match may start, or end, at every position).
class lazy_dfa {
public:
  static constexpr int32_t UNKNOWN = -1;
  static constexpr int32_t END = -2;
  static constexpr int32_t GAVE_UP = -3;
  static constexpr int32_t SINK = 0;
  static constexpr int32_t DEAD = 1;

  lazy_dfa(const step_graph &g, const byte_classes &classes, std::vector<uint32_t> initial,
           std::vector<uint32_t> injected, uint8_t found_flag, bool found_is_sink, size_t *memory, size_t cap)
      : g_(g), classes_(classes), injected_(std::move(injected)), found_flag_(found_flag),
        found_is_sink_(found_is_sink), memory_(memory), cap_(cap), mark_(g.size(), 0) {
    add_state(std::string(), 0); // SINK
    add_state(std::string(), 0); // DEAD
    start_ = make_state(initial);
  }

  int32_t start() const { return start_; }
  bool found(int32_t s) const { return flags_[static_cast<size_t>(s)] & found_flag_; }
  bool at_eol(int32_t s) const { return flags_[static_cast<size_t>(s)] & F_EOL; }
  // Rows of 256 entries, one per byte: a state, UNKNOWN or END.
  const int32_t *table() const { return trans_.data(); }

  // The state after state s reads `byte` (not a line end), or GAVE_UP.
  int32_t step(int32_t s, unsigned char byte) {
    const int32_t known = trans_[(static_cast<size_t>(s) << 8) | byte];
    if (known != UNKNOWN)
      return known;
    const uint8_t c = classes_.of[byte];
    seeds_.clear();
    const size_t from = offsets_[static_cast<size_t>(s)], to = offsets_[static_cast<size_t>(s) + 1];
    for (size_t k = from; k < to; ++k)
      for (auto [set, target] : g_.bytes[members_[k]])
        if (g_.sets[set][byte])
          seeds_.push_back(target);
    seeds_.insert(seeds_.end(), injected_.begin(), injected_.end());
    const int32_t t = make_state(seeds_);
    if (t == GAVE_UP)
      return GAVE_UP;
    // make_state may have grown the table: index it afresh. Every byte of
    // the class leads where this one does.
    int32_t *row = trans_.data() + (static_cast<size_t>(s) << 8);
    for (int b = 0; b < 256; ++b)
      if (classes_.of[b] == c)
        row[b] = t;
    return t;
  }

private:
  int32_t make_state(const std::vector<uint32_t> &seeds) {
    // Closure over empty steps; members are the nodes with byte steps.
    ++epoch_;
    uint8_t flags = 0;
    list_.clear();
    stack_.assign(seeds.begin(), seeds.end());
    while (!stack_.empty()) {
      const uint32_t u = stack_.back();
      stack_.pop_back();
      if (mark_[u] == epoch_)
        continue;
      mark_[u] = epoch_;
      flags |= g_.flags[u];
      if (!g_.bytes[u].empty())
        list_.push_back(u);
      for (auto it = g_.empties[u].rbegin(); it != g_.empties[u].rend(); ++it)
        stack_.push_back(*it);
    }
    if (found_is_sink_ && (flags & found_flag_))
      return SINK;
    if (list_.empty() && flags == 0)
      return DEAD;
    std::sort(list_.begin(), list_.end());
    std::string key(reinterpret_cast<const char *>(list_.data()), list_.size() * sizeof(uint32_t));
    key.push_back(static_cast<char>(flags));
    if (auto it = ids_.find(key); it != ids_.end())
      return it->second;
    const size_t cost = key.size() * 2 + list_.size() * sizeof(uint32_t) +
                        256 * sizeof(int32_t) + 96;
    if (*memory_ + cost > cap_)
      return GAVE_UP;
    *memory_ += cost;
    const int32_t id = add_state(key, flags);
    members_.insert(members_.end(), list_.begin(), list_.end());
    offsets_.back() = members_.size();
    return id;
  }

  int32_t add_state(std::string key, uint8_t flags) {
    const auto id = static_cast<int32_t>(flags_.size());
    flags_.push_back(flags);
    if (offsets_.empty())
      offsets_.push_back(0);
    offsets_.push_back(members_.size());
    trans_.resize(trans_.size() + 256, id <= DEAD ? id : UNKNOWN);
    for (int b = 0; b < 256; ++b)
      if (classes_.of[b] == classes_.end_class)
        trans_[(static_cast<size_t>(id) << 8) | static_cast<size_t>(b)] = END;
    if (id > DEAD)
      ids_.emplace(std::move(key), id);
    return id;
  }

  const step_graph &g_;
  const byte_classes &classes_;
  std::vector<uint32_t> injected_;
  uint8_t found_flag_;
  bool found_is_sink_;
  size_t *memory_;
  size_t cap_;
  int32_t start_ = DEAD;

  std::vector<uint8_t> flags_;
  std::vector<size_t> offsets_; // members of state s: [offsets_[s], offsets_[s + 1])
  std::vector<uint32_t> members_;
  std::vector<int32_t> trans_;
  std::unordered_map<std::string, int32_t> ids_;

  std::vector<uint32_t> mark_;
  uint32_t epoch_ = 0;
  std::vector<uint32_t> list_, stack_, seeds_;
};

} // namespace

struct regex_dfa::impl {
  bool usable = false;
  bool exhausted = false;
  bool anchored = false;
  size_t memory = 0;
  size_t cap = 0;
  step_graph forward_graph, reverse_graph;
  uint32_t start_node = 0;
  std::unique_ptr<byte_classes> classes;
  std::unique_ptr<lazy_dfa> forward, reverse;

  // The visible length of [b, e): up to the first NUL, LF or CR.
  size_t visible(const char *b, const char *e) const {
    const auto *p = reinterpret_cast<const unsigned char *>(b);
    const size_t n = static_cast<size_t>(e - b);
    size_t i = 0;
    while (i < n && classes->of[p[i]] != classes->end_class)
      ++i;
    return i;
  }

  void give_up() {
    exhausted = true;
    forward.reset();
    reverse.reset();
  }
};

regex_dfa::regex_dfa(std::string_view pattern, bool case_sensitive, std::size_t memory_cap)
    : impl_(std::make_unique<impl>()) {
  const size_t nul = pattern.find('\0');
  if (nul != std::string_view::npos)
    pattern = pattern.substr(0, nul);
  impl &m = *impl_;
  m.cap = memory_cap;
  if (pattern.size() > PATTERN_MAX) {
    m.exhausted = true;
    return;
  }
  m.anchored = !pattern.empty() && pattern[0] == '^';
  m.start_node = build_span_graph(pattern, !case_sensitive, m.forward_graph);
  m.classes = std::make_unique<byte_classes>(m.forward_graph.sets);
  const std::vector<uint32_t> start{m.start_node};
  m.forward = std::make_unique<lazy_dfa>(m.forward_graph, *m.classes, start,
                                         m.anchored ? std::vector<uint32_t>{} : start, F_ACCEPT, true, &m.memory,
                                         m.cap);
  if (m.forward->start() == lazy_dfa::GAVE_UP)
    m.give_up();
}

regex_dfa::~regex_dfa() = default;

bool regex_dfa::exhausted() const { return impl_->exhausted; }

std::size_t regex_dfa::memory_used() const { return impl_->memory; }

std::size_t regex_dfa::repeats() const {
  size_t n = 0;
  for (uint32_t u = 0; u < impl_->forward_graph.size(); ++u)
    for (auto [set, target] : impl_->forward_graph.bytes[u])
      n += target == u; // a node that steps onto itself
  return n;
}

regex_dfa::verdict regex_dfa::line_has_match(const char *b, const char *e, std::size_t *match_end) {
  impl &m = *impl_;
  if (m.exhausted)
    return verdict::unknown;
  lazy_dfa &d = *m.forward;
  const int32_t *table = d.table();
  int32_t s = d.start();
  const auto *p = reinterpret_cast<const unsigned char *>(b);
  const auto *end = reinterpret_cast<const unsigned char *>(e);
  // One load per byte while the states are known; everything else (sink,
  // dead, line end, a state not made yet) is at most DEAD.
  while (s > lazy_dfa::DEAD && p < end) {
    int32_t t = table[(static_cast<size_t>(s) << 8) | *p];
    if (t <= lazy_dfa::DEAD) {
      if (t == lazy_dfa::END)
        break;
      if (t == lazy_dfa::UNKNOWN) {
        t = d.step(s, *p);
        if (t == lazy_dfa::GAVE_UP) {
          m.give_up();
          return verdict::unknown;
        }
        table = d.table();
      }
    }
    s = t;
    ++p;
  }
  if (s != lazy_dfa::SINK && (s == lazy_dfa::DEAD || !d.at_eol(s)))
    return verdict::no;
  if (match_end)
    *match_end = static_cast<size_t>(p - reinterpret_cast<const unsigned char *>(b));
  return verdict::yes;
}

std::size_t regex_dfa::leftmost_start(const char *b, const char *e) {
  impl &m = *impl_;
  if (m.exhausted)
    return SIZE_MAX;
  if (m.anchored)
    return 0;
  if (!m.reverse) {
    // Read backwards from where a match may end (anywhere, or at the end of
    // the line where `$` anchors it) to where the first span begins.
    m.reverse_graph = m.forward_graph.reversed();
    m.reverse_graph.flags.assign(m.forward_graph.size(), 0);
    m.reverse_graph.flags[m.start_node] = F_ACCEPT;
    std::vector<uint32_t> ends, anywhere;
    for (uint32_t u = 0; u < m.forward_graph.size(); ++u) {
      if (m.forward_graph.flags[u] & (F_ACCEPT | F_EOL))
        ends.push_back(u);
      if (m.forward_graph.flags[u] & F_ACCEPT)
        anywhere.push_back(u);
    }
    m.reverse = std::make_unique<lazy_dfa>(m.reverse_graph, *m.classes, ends, anywhere, F_ACCEPT, false, &m.memory,
                                           m.cap);
    if (m.reverse->start() == lazy_dfa::GAVE_UP) {
      m.give_up();
      return SIZE_MAX;
    }
  }
  lazy_dfa &d = *m.reverse;
  const size_t n = m.visible(b, e);
  int32_t s = d.start();
  size_t best = d.found(s) ? n : SIZE_MAX;
  const auto *p = reinterpret_cast<const unsigned char *>(b);
  for (size_t i = n; i-- > 0 && s != lazy_dfa::DEAD;) {
    s = d.step(s, p[i]);
    if (s == lazy_dfa::GAVE_UP) {
      m.give_up();
      return SIZE_MAX;
    }
    if (d.found(s))
      best = i;
  }
  return best;
}
