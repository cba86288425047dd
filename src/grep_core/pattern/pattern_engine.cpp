/*
 * Matches lines against a prepared pattern by putting cheap rejection tests in front of a
 * backtracking matcher. The constructor stores the pattern, its split table and the limits; atom
 * tables, start filters, literals and the automaton are built on first use and kept in the shared
 * state. A buffer search goes through next_candidate to pass over text, then match_from to settle
 * one line, both in the case mode given at construction. find_first takes its case mode per call
 * and goes straight to the backtracker.
 */
#include "grep_core/pattern/pattern_engine.h"

#include <cstring>
#include <algorithm>
#include <new>
#include <stdexcept>

#include "grep_core/pattern/regex_backtrack.h"

// The program's state is the backtracker's.
struct regex_program::impl : regex_backtracker {};

// Atom ends don't depend on case, so the first call fills them for both modes; the byte sets are
// built per mode. An atom too long for a table gets no set.
void regex_backtracker::build_atom_tables(bool ic) {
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
      atom_bytes[ic][q] = re_atom_set(pattern, q, n, ic);
  tables_ready[ic] = true;
}

const re_start_filter &regex_backtracker::filter(bool ic) {
  if (!filter_ready[ic]) {
    int budget = RE_LEAD_BUDGET;
    // The scan begins at first_span(), which is 1 after a leading `^`, so the anchor is not taken
    // for a byte to look for.
    filters[ic].build(re_lead_of(pattern, split_at, first_span(), pattern.size(), RE_LEAD_MAX, ic, budget));
    filter_ready[ic] = true;
  }
  return filters[ic];
}

regex_program::regex_program(std::string_view pattern, regex_limits limits)
    : regex_program(pattern, true, limits) {}

regex_program::regex_program(std::string_view pattern, bool case_sensitive, regex_limits limits)
    : impl_(std::make_unique<impl>()) {
  const size_t nul = pattern.find('\0');
  if (nul != std::string_view::npos)
    pattern = pattern.substr(0, nul);
  // Checked after the cut at the NUL, so bytes behind it don't count. The cap keeps descend's
  // choice numbers, 2 * q and 2 * q + 1, within 32 bits: q = 2^31 - 2 gives at most 2^32 - 3.
  if (pattern.size() > std::min(limits.pattern_max, (size_t{1} << 31) - 2))
    throw std::length_error("pattern too long");
  impl_->pattern.assign(pattern);
  impl_->split_at = build_split_table(pattern);
  impl_->limits = limits;
  impl_->search_icase = !case_sensitive;
  const size_t n = pattern.size();
  // Set when every match must begin with a repeated atom: `a+b` qualifies, while `ab+`, `^a+` and
  // `a+|b` do not. As in descend, no split is looked up at a backslash.
  if (n > 0 && pattern[0] != '^' && (pattern[0] == '\\' || impl_->split_of(0) >= n)) {
    const size_t after = re_atom_len(pattern, 0, n);
    impl_->head_run = after < n && (pattern[after] == '*' || pattern[after] == '+');
  }
}

// Defined here because unique_ptr can delete impl only where the type is complete.
regex_program::~regex_program() = default;

bool regex_program::find_first(const char *line, bool case_sensitive, int32_t *out_col, int32_t *out_len) {
  if (!line)
    return false;
  size_t start = 0, end = 0;
  if (!impl_->find(line, std::strlen(line), !case_sensitive, &start, &end))
    return false;
  if (out_col)
    *out_col = static_cast<int32_t>(start + 1);
  if (out_len)
    *out_len = static_cast<int32_t>(end - start);
  return true;
}

// Built for search_icase only, so find_first, whose mode may differ, must not use these. Either
// pointer may stay null, and callers test for that. The flag is set last, so an allocation failure
// leaves the next call to try again.
void regex_backtracker::prepare_fast() {
  const bool cs = !search_icase;
  auto lits = std::make_unique<regex_literals>(pattern, cs);
  auto automaton = std::make_unique<regex_dfa>(pattern, cs);
  if (!lits->none())
    literals = std::move(lits);
  if (literals || automaton->repeats() >= 2)
    dfa = std::move(automaton);
  fast_ready = true;
}

bool regex_program::first_match(const char *line, std::size_t length, int32_t *out_col, int32_t *out_len) {
  return match_from(line, length, 0, out_col, out_len);
}

void regex_program::set_whole_line(bool on) { impl_->whole_line = on; }
void regex_program::set_nul_ends_line(bool on) { impl_->nul_ends_line = on; }

bool regex_program::match_from(const char *line, std::size_t length, std::size_t from,
                               int32_t *out_col, int32_t *out_len) {
  impl &m = *impl_;
  if (m.nul_ends_line)
    if (const void *nul = std::memchr(line, '\0', length))
      length = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  // A whole-line match has to begin at byte 0, so no later start can succeed.
  if (m.whole_line && from > 0)
    return false;
  // A leading `^` anchors at the line's start, which lies behind `from`.
  if (from > length || (from > 0 && !m.pattern.empty() && m.pattern[0] == '^'))
    return false;
  line += from;
  length -= from;
  size_t skip = 0; // a start at or before the leftmost one
  if (m.limits.shortcuts) {
    if (!m.fast_ready)
      m.prepare_fast();
    // No literal, no match; else the automaton says whether the line holds
    // one, and, when it was found late, where the leftmost one starts.
    if (m.literals && !m.literals->occurs_in({line, length}))
      return false;
    // (The automaton sees a line up to its first NUL.)
    if (m.dfa && (m.nul_ends_line || !std::memchr(line, '\0', length))) {
      size_t match_end = 0;
      const regex_dfa::verdict v = m.dfa->line_has_match(line, line + length, &match_end);
      if (v == regex_dfa::verdict::no)
        return false;
      // Whole-line matching keeps skip at 0, since find then tries only the first byte it is
      // given. Any verdict other than no still goes to the backtracker, which decides the exact
      // span.
      if (v == regex_dfa::verdict::yes && match_end >= RE_FIND_START_AFTER && !m.whole_line) {
        const size_t s = m.dfa->leftmost_start(line, line + length);
        if (s != SIZE_MAX)
          skip = s;
      }
    }
  }
  size_t start = 0, end = 0;
  if (!m.find(line + skip, length - skip, m.search_icase, &start, &end))
    return false;
  // Offsets from find count from the skipped start: from 10, skip 5 and start 2 give column 18.
  from += skip;
  *out_col = static_cast<int32_t>(from + start + 1);
  *out_len = static_cast<int32_t>(end - start);
  return true;
}

const char *regex_program::next_candidate(const char *begin, const char *end) {
  if (!impl_->limits.shortcuts)
    return begin;
  if (!impl_->fast_ready)
    impl_->prepare_fast();
  if (impl_->literals) {
    // The first literal in the whole buffer; its line is the first that can
    // match, and the match may begin anywhere on it.
    const size_t at = impl_->literals->first_in({begin, static_cast<size_t>(end - begin)});
    if (at == SIZE_MAX)
      return end;
    // Back up to the line's start: in "one\ntwo foo" the literal foo lies at 8 and 4 is returned.
    const char *p = begin + at;
    while (p > begin && p[-1] != '\n' && p[-1] != '\r')
      --p;
    return p;
  }
  const re_start_filter &lead = impl_->filter(impl_->search_icase);
  if (lead.any_start)
    return begin;
  const size_t at = re_start_cursor(lead.ways, begin, static_cast<size_t>(end - begin)).next(0);
  return at == RE_FAILED ? end : begin + at;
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
  // Built only after the null check, since a string_view cannot be made from a null pointer.
  regex_program program(pattern, limits);
  return program.find_first(line, case_sensitive, out_col, out_len);
}
