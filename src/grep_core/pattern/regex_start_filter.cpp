#include "grep_core/pattern/regex_start_filter.h"

#include "grep_core/pattern/regex_split_table.h"

namespace {

const re_leads RE_ANY_START{re_lead{}};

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

} // namespace

re_byte_set re_atom_set(std::string_view pat, size_t q, size_t e, bool ic) {
  re_byte_set set;
  for (int c = 1; c < 256; ++c)
    if (re_atom_match(pat, q, e, static_cast<unsigned char>(c), ic))
      set.set(static_cast<size_t>(c));
  return set;
}

re_leads re_lead_of(std::string_view pat, const std::vector<uint32_t> &split_at, size_t q, size_t e,
                    size_t want, bool ic, int &budget) {
  if (want == 0 || budget <= 0)
    return RE_ANY_START;
  --budget;
  if (q == e || (e - q == 1 && pat[q] == '$'))
    return RE_ANY_START; // may match nothing
  if (pat[q] != '\\') {
    const uint32_t k = re_split_of(split_at, q);
    if (k < e) {
      const re_leads left = re_lead_of(pat, split_at, q, k, want, ic, budget);
      return re_leads_either(left, re_lead_of(pat, split_at, k + 1, e, want, ic, budget));
    }
  }
  const size_t after = q + re_atom_len(pat, q, e);
  const char quantifier = after < e ? pat[after] : '\0';
  re_byte_set atom;
  if (after - q > RE_LEAD_ATOM_MAX)
    atom.set().reset(0); // not worth asking each byte: allow them all
  else
    atom = re_atom_set(pat, q, e, ic);
  // Atom and rest, way by way (an empty way stays empty where the atom may
  // be skipped, so "may match nothing" carries through).
  re_leads ways = quantifier == '*' || quantifier == '?' ? re_lead_of(pat, split_at, after + 1, e, want, ic, budget)
                  : quantifier == '+'                    ? re_lead_of(pat, split_at, after + 1, e, want - 1, ic, budget)
                                                         : re_lead_of(pat, split_at, after, e, want - 1, ic, budget);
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
