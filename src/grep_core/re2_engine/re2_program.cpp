#include "grep_core/re2_engine/re2_program.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace {

// Room for large patterns and their automata; past it RE2 reports the
// pattern as too large rather than grow without bound.
constexpr int64_t MAX_MEM = int64_t{64} << 20;
// Atoms shorter than this are not asked for (a one-byte atom filters little).
constexpr int MIN_ATOM = 2;
// More atoms than this cost more to look for than they save.
constexpr std::size_t MAX_ATOMS = 32;

re2::RE2::Options options_for(const re2_flags &flags, bool utf8) {
  re2::RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(MAX_MEM);
  o.set_case_sensitive(flags.case_sensitive);
  o.set_encoding(utf8 ? re2::RE2::Options::EncodingUTF8 : re2::RE2::Options::EncodingLatin1);
  return o;
}

// grep -w: the match must not have a word character on either side. RE2 has
// no look-around, so the neighbour is matched (or the text's edge) and the
// match is the group between. A \Q left open is closed before the group is.
std::string whole_word_form(std::string_view pattern, bool utf8) {
  const char *word = utf8 ? "[^\\pL\\pN_]" : "[^0-9A-Za-z_]";
  std::string s = "(?:^|";
  s += word;
  s += ")(";
  s += pattern;
  if (pattern.find("\\Q") != std::string_view::npos)
    s += "\\E";
  s += ")(?:";
  s += word;
  s += "|$)";
  return s;
}

// RE2 names the fragment where it stopped; its offset is where that
// fragment stands in the pattern (0 when it is the whole pattern or absent).
pattern_error error_of(const re2::RE2 &re, std::string_view pattern) {
  pattern_error e;
  e.reason = re.error();
  const std::string &arg = re.error_arg();
  if (!arg.empty()) {
    const std::string tail = ": " + arg;
    if (e.reason.size() > tail.size() && e.reason.compare(e.reason.size() - tail.size(), tail.size(), tail) == 0)
      e.reason.resize(e.reason.size() - tail.size());
    const std::size_t at = pattern.find(arg);
    e.offset = at == std::string_view::npos ? 0 : at;
    // A group left open is missed where the pattern ends.
    if (re.error_code() == re2::RE2::ErrorMissingParen)
      e.offset = pattern.size();
  }
  return e;
}

// ASCII letters that a non-ASCII character lowers or folds to (U+0130 to i,
// U+212A to k) and the fold partner of s (U+017F): where the pattern may
// name such characters, an atom's letter may stand for bytes that are not it.
bool unreliable_letter(char c) { return c == 'i' || c == 'k' || c == 's'; }

bool may_name_non_ascii(std::string_view pattern, bool case_sensitive) {
  if (!case_sensitive || pattern.find("(?") != std::string_view::npos)
    return true;
  if (pattern.find("\\x") != std::string_view::npos || pattern.find("\\p") != std::string_view::npos ||
      pattern.find("\\P") != std::string_view::npos)
    return true;
  return std::any_of(pattern.begin(), pattern.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The longest run of an atom that the bytes of every match hold as they
// are (ASCII, compared without case): the atoms are lowered by Unicode's
// rules, so a non-ASCII byte may stand for another spelling.
std::string reliable_piece(const std::string &atom, bool cut_letters) {
  std::string best, run;
  for (const char c : atom) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '\n' || c == '\r' || c == '\0' || (cut_letters && unreliable_letter(c))) {
      if (run.size() > best.size())
        best = run;
      run.clear();
    } else {
      run += c;
    }
  }
  return run.size() > best.size() ? run : best;
}

std::vector<std::string> required_atoms_of(std::string_view pattern, const re2_flags &flags) {
  re2::FilteredRE2 filter(MIN_ATOM);
  int id = 0;
  if (filter.Add(re2::StringPiece(pattern.data(), pattern.size()), options_for(flags, true), &id) !=
      re2::RE2::NoError)
    return {};
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> potential;
  filter.AllPotentials({}, &potential);
  if (!potential.empty() || atoms.empty() || atoms.size() > MAX_ATOMS)
    return {}; // matches without any atom
  const bool cut = may_name_non_ascii(pattern, flags.case_sensitive);
  std::vector<std::string> pieces;
  for (const std::string &atom : atoms) {
    std::string piece = reliable_piece(atom, cut);
    if (piece.empty())
      return {};
    if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end())
      pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Widens [lo, hi] to the bytes a match of `re` may start with; false when
// RE2 knows none (a match may be empty).
bool widen_first_bytes(const re2::RE2 &re, unsigned char *lo, unsigned char *hi) {
  std::string min, max;
  if (!re.ok() || !re.PossibleMatchRange(&min, &max, 4) || min.empty() || max.empty())
    return false;
  // Every match m has min <= m <= max, so its first byte lies between theirs.
  *lo = std::min(*lo, static_cast<unsigned char>(min[0]));
  *hi = std::max(*hi, static_cast<unsigned char>(max[0]));
  return true;
}

} // namespace

re2_program::~re2_program() = default;

std::unique_ptr<re2_program> re2_program::compile(std::string_view pattern, const re2_flags &flags,
                                                  pattern_error *error) {
  if (const void *nul = std::memchr(pattern.data(), '\0', pattern.size()))
    pattern = pattern.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - pattern.data()));
  const re2::StringPiece piece(pattern.data(), pattern.size());
  auto plain = std::make_unique<re2::RE2>(piece, options_for(flags, true));
  if (!plain->ok()) {
    *error = error_of(*plain, pattern);
    return nullptr;
  }
  std::unique_ptr<re2_program> p(new re2_program());
  // The matches of the pattern as it is (a whole word's too, inside its
  // neighbours), read as UTF-8 and byte by byte. RE2's range passes over
  // an alternative that is only an anchor or a word test (a|\b gives "a"),
  // so a pattern that holds one is not given a range; without them, one
  // that cannot match the empty string never matches empty.
  unsigned char lo = 0xFF, hi = 0;
  const bool asserts = pattern.find_first_of("^$") != std::string_view::npos ||
                       pattern.find("\\b") != std::string_view::npos ||
                       pattern.find("\\B") != std::string_view::npos ||
                       pattern.find("\\A") != std::string_view::npos ||
                       pattern.find("\\z") != std::string_view::npos;
  p->first_known_ = !asserts && !re2::RE2::FullMatch(re2::StringPiece(), *plain) &&
                    widen_first_bytes(*plain, &lo, &hi) &&
                    widen_first_bytes(re2::RE2(piece, options_for(flags, false)), &lo, &hi);
  p->first_lo_ = lo, p->first_hi_ = hi;
  p->context_free_ = !asserts && !flags.multiline && !flags.whole_word;
  // A window of lines: ^ and $ stand at every line's edges.
  const std::string lines = flags.multiline ? "(?m)" : "";
  if (flags.whole_word) {
    p->group_ = 1;
    p->utf8_ = std::make_unique<re2::RE2>(lines + whole_word_form(pattern, true), options_for(flags, true));
    p->bytes_ = std::make_unique<re2::RE2>(lines + whole_word_form(pattern, false), options_for(flags, false));
  } else if (flags.multiline) {
    p->utf8_ = std::make_unique<re2::RE2>(lines + std::string(pattern), options_for(flags, true));
    p->bytes_ = std::make_unique<re2::RE2>(lines + std::string(pattern), options_for(flags, false));
  } else {
    p->utf8_ = std::move(plain);
    p->bytes_ = std::make_unique<re2::RE2>(piece, options_for(flags, false));
  }
  if (!p->utf8_->ok()) {
    *error = error_of(*p->utf8_, pattern);
    return nullptr;
  }
  if (!p->bytes_->ok())
    p->bytes_.reset(); // such lines are searched as UTF-8 (their bad bytes match nothing)
  p->atoms_ = required_atoms_of(pattern, flags);
  // Anchors (^ $ \A \z, spelled or escaped) would see the buffer's edges
  // and breaks where a line has its own; without them every line's match
  // is also a match of the buffer holding the line.
  if (!flags.multiline && pattern.find_first_of("^$") == std::string_view::npos &&
      pattern.find("\\A") == std::string_view::npos && pattern.find("\\z") == std::string_view::npos)
    p->buffer_ = p->utf8_.get();
  return p;
}

bool re2_program::buffer_candidate(const char *text, std::size_t n, std::size_t *at, std::size_t *length) const {
  if (!buffer_)
    return false;
  if (length)
    *length = SIZE_MAX;
  re2::StringPiece m;
  if (!buffer_->Match(re2::StringPiece(text, n), 0, n, re2::RE2::UNANCHORED, &m, 1)) {
    *at = n;
    return true;
  }
  *at = static_cast<std::size_t>(m.data() - text);
  // An empty match at the very end belongs to a last line without a break.
  if (*at == n && n > 0 && text[n - 1] != '\n' && text[n - 1] != '\r')
    *at = n - 1;
  else if (length)
    *length = m.size();
  return true;
}

bool re2_program::find(const char *text, std::size_t n, std::size_t from, bool utf8, std::size_t *start,
                       std::size_t *length) const {
  if (from > n)
    return false;
  const re2::RE2 &re = utf8 || !bytes_ ? *utf8_ : *bytes_;
  re2::StringPiece groups[2];
  // The neighbour a whole word needs may be the byte before `from`.
  const std::size_t begin = group_ && from > 0 ? from - 1 : from;
  for (std::size_t at = begin; at <= n;) {
    if (!re.Match(re2::StringPiece(text, n), at, n, re2::RE2::UNANCHORED, groups, group_ + 1))
      return false;
    const re2::StringPiece &m = groups[group_];
    const auto s = static_cast<std::size_t>(m.data() - text);
    if (s >= from) {
      *start = s;
      *length = m.size();
      return true;
    }
    at = static_cast<std::size_t>(groups[0].data() - text) + 1; // a word ending before `from`
  }
  return false;
}

bool re2_program::match_at(const char *text, std::size_t n, std::size_t at, bool utf8, std::size_t *length) const {
  if (group_ != 0 || at > n)
    return false;
  const re2::RE2 &re = utf8 || !bytes_ ? *utf8_ : *bytes_;
  re2::StringPiece m;
  // Without anchors or word tests nothing before `at` matters, and RE2
  // answers a short anchored text without its automaton's cache (and lock).
  const bool ok = context_free_ ? re.Match(re2::StringPiece(text + at, n - at), 0, n - at, re2::RE2::ANCHOR_START, &m, 1)
                                : re.Match(re2::StringPiece(text, n), at, n, re2::RE2::ANCHOR_START, &m, 1);
  if (!ok)
    return false;
  *length = m.size();
  return true;
}
