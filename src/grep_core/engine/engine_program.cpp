#include "grep_core/engine/engine_program.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "grep_core/base/json_text.h"
#include "grep_core/match/byte_class.h"
#include "grep_core/text/line_breaks.h"

namespace {

// The first window of a buffer search, in bytes; each next one is four
// times larger.
constexpr std::size_t FIRST_WINDOW = 256;
bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// The widest range of first bytes worth looking for before a search.
constexpr int MAX_FIRST_RANGE = 32;
// What a miss of the line search at the skip's byte costs in tries, and
// the most tries that hits may save up.
constexpr int LINE_AT_FIRST_MISS = 4;
constexpr int LINE_AT_FIRST_MAX = 32;

// The first byte of [p, p + n) that is a line break, a NUL or not ASCII,
// or n: where an ASCII line without a NUL ends.
std::size_t find_plain_line_end(const char *p, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_or_si128(_mm_cmpeq_epi8(v, zero), v));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\n' || c == '\r' || c == 0 || c >= 0x80)
      return i;
  }
  return n;
}

// The start of the line holding byte `at` of w, not before `from`.
std::size_t line_start_before(const char *w, std::size_t from, std::size_t at) {
  return static_cast<std::size_t>(find_line_start(w + from, w + at) - w);
}

} // namespace

engine_kind engine_kind_from_name(std::string_view name) {
  if (name == "re2")
    return engine_kind::re2;
  if (name == "pcre2")
    return engine_kind::pcre2;
  if (name == "auto")
    return engine_kind::automatic;
  return engine_kind::unknown;
}

std::unique_ptr<engine_program> engine_program::compile(std::string_view pattern, engine_kind kind,
                                                        const engine_flags &flags, pattern_error *error) {
  std::unique_ptr<engine_program> p(new engine_program());
  p->prefilter_ = flags.prefilter;
  if (kind == engine_kind::re2 || kind == engine_kind::automatic) {
    re2_flags f;
    f.case_sensitive = flags.case_sensitive;
    f.whole_word = flags.whole_word;
    f.multiline = flags.multiline;
    p->re2_ = re2_program::compile(pattern, f, error);
    if (!p->re2_ && kind == engine_kind::re2)
      return nullptr;
  }
  if (!p->re2_) {
    pcre2_flags f;
    f.case_sensitive = flags.case_sensitive;
    f.whole_word = flags.whole_word;
    f.multiline = flags.multiline;
    f.match_limit = flags.pcre2_match_limit;
    f.depth_limit = flags.pcre2_depth_limit;
    p->pcre2_ = pcre2_program::compile(pattern, f, error);
    if (!p->pcre2_)
      return nullptr;
  }
  if (p->re2_ && p->prefilter_)
    for (const std::string &atom : p->re2_->required_atoms())
      p->atoms_.emplace_back(atom, false, false);
  unsigned char lo = 0, hi = 0xFF;
  const bool first_known = p->re2_ ? p->re2_->first_byte_range(&lo, &hi) : p->pcre2_->first_byte_range(&lo, &hi);
  // (A range that holds the breaks or most letters finds no line faster.)
  p->skip_to_first_ = p->prefilter_ && !flags.multiline && first_known && lo > '\r' && hi - lo < MAX_FIRST_RANGE;
  p->first_lo_ = lo, p->first_hi_ = hi;
  // (A whole word's match is a group of the wrapped pattern, which starts
  // at the neighbour.)
  p->line_at_first_ = p->skip_to_first_ && !flags.whole_word;
  p->hits_are_line_matches_ = p->prefilter_ && !flags.multiline &&
                              (p->re2_ ? p->re2_->buffer_match_is_line_match()
                                       : p->pcre2_->buffer_match_is_line_match());
  return p;
}

namespace {

// The first line break in [from, n), or n.
std::size_t next_break(const char *w, std::size_t from, std::size_t n) {
  const void *lf = std::memchr(w + from, '\n', n - from);
  const std::size_t until = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - w) : n;
  const void *cr = std::memchr(w + from, '\r', until - from);
  return cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - w) : until;
}

} // namespace

void engine_program::keep_line(const char *line, std::size_t size) {
  hit_.size = size;
  if (by_address_)
    hit_.at = line;
  else
    hit_.line.assign(line, size);
}

void engine_program::remember_hit(const char *w, std::size_t valid, std::size_t at, std::size_t length) {
  if (!hits_are_line_matches_ || length == SIZE_MAX || at + length > valid)
    return;
  const std::size_t start = line_start_before(w, 0, at);
  const std::size_t end = next_break(w, at, valid);
  // A match that holds a break spans lines; a NUL ends what a line search sees.
  if (end < at + length || std::memchr(w + start, '\0', end - start))
    return;
  keep_line(w + start, end - start);
  hit_.start = at - start;
  hit_.length = length;
  hit_.known = true;
}

bool engine_program::line_match_at_first(const char *begin, std::size_t n, std::size_t start, std::size_t at) {
  if (line_at_first_credit_ < 0) {
    ++line_at_first_credit_;
    return false;
  }
  // Most lines are ASCII: one pass finds their end and shows they hold no NUL.
  std::size_t stop = start + find_plain_line_end(begin + start, n - start);
  const bool plain = stop == n || is_line_break(begin[stop]);
  if (!plain)
    stop = next_break(begin, at, n);
  const std::string_view line(begin + start, stop - start);
  // A NUL ends what a line search sees: the buffer search deals with it.
  if (!plain && std::memchr(line.data(), '\0', line.size()))
    return false;
  const bool utf8 = plain || is_valid_utf8(line);
  std::size_t match = at - start, length = 0;
  bool found = false;
  if (re2_) {
    found = re2_->match_at(line.data(), line.size(), match, utf8, &length);
  } else {
    // No match of the line starts before `at`. A limit reached here is
    // forgotten: the buffer search and the line's own search decide.
    const bool had_limit = pcre2_->limit_hit();
    found = pcre2_->find(line.data(), line.size(), match, utf8, &match, &length);
    if (!had_limit)
      pcre2_->clear_limit_hit();
  }
  if (!found) {
    line_at_first_credit_ -= LINE_AT_FIRST_MISS;
    return false;
  }
  line_at_first_credit_ = std::min(line_at_first_credit_ + 1, LINE_AT_FIRST_MAX);
  keep_line(line.data(), line.size());
  hit_.start = match;
  hit_.length = length;
  hit_.known = true;
  return true;
}

const char *engine_program::next_candidate(const char *begin, const char *end) {
  hit_.known = false;
  if (!prefilter_)
    return begin;
  const auto n = static_cast<std::size_t>(end - begin);
  if (pcre2_ || atoms_.empty()) {
    // Searches of windows of the buffer, each ending at the first byte that
    // is not UTF-8 or is a NUL (such a line is searched byte by byte, or
    // only up to the NUL, which a search as UTF-8 of the buffer cannot
    // stand for: it is the candidate) and after `window` bytes.
    // A window with no match but more buffer after it hands on from the
    // start of its last line, whose match may cross the cut (every line
    // before lies whole in the window); the window grows fourfold, so a
    // call costs about the way to its answer, the UTF-8 check included.
    // The first window is small: where matches are dense, the next one is
    // a line or two away.
    std::size_t from = 0; // a line start
    for (std::size_t window = FIRST_WINDOW;; window *= 4) {
      if (skip_to_first_) {
        // No line before the one holding the first byte a match can
        // start with has a match.
        std::size_t at = from + find_byte_in_range(begin + from, n - from, first_lo_, first_hi_);
        if (at == n)
          return end;
        const std::size_t start = line_start_before(begin, from, at);
        if (line_at_first_ && line_match_at_first(begin, n, start, at))
          return begin + start; // (the line's start spares the scanner its way back)
        from = start;
      }
      const std::size_t span = std::min(n - from, window);
      std::size_t valid = utf8_valid_prefix(std::string_view(begin + from, span));
      // A NUL ends what a line search sees of its line (where a $ may then
      // match), which a search of the buffer cannot stand for either.
      if (const void *nul = std::memchr(begin + from, '\0', valid))
        valid = static_cast<std::size_t>(static_cast<const char *>(nul) - (begin + from));
      std::size_t at = 0, length = SIZE_MAX;
      const bool searched = pcre2_ ? pcre2_->buffer_candidate(begin + from, valid, &at, &length)
                                   : re2_->buffer_candidate(begin + from, valid, &at, &length);
      if (!searched)
        return begin + from;
      if (at < valid)
        remember_hit(begin + from, valid, at, length);
      if (at < valid || valid < span || from + span == n)
        return begin + from + at; // a match, the byte that is not UTF-8, or none at all
      // The last line start in the window: after its last break.
      const char *w = begin + from;
      std::size_t last = valid;
      while (last > 0 && w[last - 1] != '\n' && w[last - 1] != '\r')
        --last;
      if (last > 0 && w[last - 1] == '\r' && last < valid && w[last] == '\n')
        ++last; // (a CR LF split by nothing: the line starts after the LF)
      from += last;
    }
  }
  // Each atom is looked for only up to the nearest found so far, so one
  // call costs the distance to its answer times the atoms, and a scan of a
  // buffer stays linear in it.
  std::size_t best = n;
  for (const literal_scan &atom : atoms_) {
    const std::size_t limit = std::min(n, best + atom.size());
    const std::size_t found = atom.find(begin, limit, 0);
    if (found != literal_scan::npos && found < best)
      best = found;
  }
  return begin + best;
}

bool engine_program::match_from(const char *line, std::size_t length, std::size_t from, int32_t *col,
                                int32_t *len) {
  // The line the last buffer search found its match in: no match of it
  // starts before that one.
  if (hit_.known && from <= hit_.start && length == hit_.size &&
      (by_address_ ? line == hit_.at : std::memcmp(line, hit_.line.data(), length) == 0)) {
    *col = static_cast<int32_t>(hit_.start + 1);
    *len = static_cast<int32_t>(hit_.length);
    return true;
  }
  if (const void *nul = std::memchr(line, '\0', length))
    length = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  const bool utf8 = is_valid_utf8(std::string_view(line, length));
  std::size_t start = 0, size = 0;
  const bool hit = re2_ ? re2_->find(line, length, from, utf8, &start, &size)
                        : pcre2_->find(line, length, from, utf8, &start, &size);
  if (!hit)
    return false;
  *col = static_cast<int32_t>(start + 1);
  *len = static_cast<int32_t>(size);
  return true;
}

bool engine_program::first_match(const char *line, std::size_t length, int32_t *col, int32_t *len) {
  return match_from(line, length, 0, col, len);
}

bool engine_program::find_in_text(const char *text, std::size_t n, std::size_t from, std::size_t *start,
                                  std::size_t *length) {
  return re2_ ? re2_->find(text, n, from, true, start, length) : pcre2_->find(text, n, from, true, start, length);
}

bool engine_program::take_limit_hit() {
  if (!pcre2_ || !pcre2_->limit_hit())
    return false;
  pcre2_->clear_limit_hit();
  return true;
}
