// The full regular-expression dialects behind the matcher seam
// (grep_core/match/line_program.h): RE2's syntax, linear in the line, or
// PCRE2's, with look-around and back-references under limits. A buffer
// scan asks next_candidate first: for RE2, where one of the literals that
// RE2's reading of the pattern says every match holds (compared without
// case) next stands; for PCRE2, where one search of the whole buffer, with
// anchors that know the file's line breaks, finds a match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/base/pattern_error.h"
#include "grep_core/match/line_program.h"
#include "grep_core/match/literal_scan.h"
#include "grep_core/pcre2_engine/pcre2_program.h"
#include "grep_core/re2_engine/re2_program.h"

enum class engine_kind : int8_t { none = 0, re2 = 1, pcre2 = 2, automatic = 3, unknown = 4 };

// "re2", "pcre2", "auto"; anything else is `unknown`.
engine_kind engine_kind_from_name(std::string_view name);

struct engine_flags {
  bool case_sensitive = true;
  bool whole_word = false;
  bool multiline = false;
  bool prefilter = true; // off only to test that it changes nothing
  uint32_t pcre2_match_limit = 10'000'000;
  uint32_t pcre2_depth_limit = 100'000;
};

class engine_program {
public:
  // `kind` re2, pcre2 or automatic (RE2 unless it refuses the pattern and
  // PCRE2 takes it). Null, with `error` filled, when the pattern is
  // refused (under automatic: PCRE2's reason). Throws std::bad_alloc.
  static std::unique_ptr<engine_program> compile(std::string_view pattern, engine_kind kind,
                                                 const engine_flags &flags, pattern_error *error);

  // The seam. Lines are searched as UTF-8 when they are valid UTF-8, byte
  // by byte otherwise; a NUL ends what the matcher sees of a line.
  const char *next_candidate(const char *begin, const char *end);
  bool first_match(const char *line, std::size_t length, int32_t *col, int32_t *len);
  bool match_from(const char *line, std::size_t length, std::size_t from, int32_t *col, int32_t *len);

  // With `on`, the caller asks about the lines of a buffer next_candidate
  // searched only while that buffer's bytes stay as they were, and calls
  // forget_hit() before it changes, moves or frees them: the remembered
  // hit is then known by the line's address and length, not copied and
  // compared. Off (the default) or on, the hit is forgotten.
  void keep_hits_by_address(bool on) {
    by_address_ = on;
    hit_.known = false;
  }
  void forget_hit() { hit_.known = false; }

  // Leftmost match at or after `from` in a whole text whose matches may
  // span lines (multiline mode): 0-based start and length.
  bool find_in_text(const char *text, std::size_t n, std::size_t from, std::size_t *start,
                    std::size_t *length);

  engine_kind kind() const { return pcre2_ ? engine_kind::pcre2 : engine_kind::re2; }
  // A PCRE2 limit was reached since the last call (and is forgotten).
  bool take_limit_hit();
  // The literals next_candidate looks for (tests); empty when it does not.
  std::size_t atom_count() const { return atoms_.size(); }

private:
  // The match the last buffer search found, with the bytes of the line it
  // lies in (from the line's start to its break): a line of the same bytes
  // has it as its first match, so the scan's first_match of that line, and
  // the event's match length after it, take it without a search. The bytes
  // are compared, not the address: a buffer may be refilled in place
  // (but see keep_hits_by_address).
  struct line_hit {
    bool known = false;
    std::string line;         // the line's bytes, or with by_address_:
    const char *at = nullptr; // where the line lies
    std::size_t size = 0;     // and its length
    std::size_t start = 0, length = 0;
  };
  void keep_line(const char *line, std::size_t size);
  // The window of next_candidate's buffer search at `w` (`valid` bytes of
  // it valid UTF-8) found a match at `at` of `length` bytes: kept when it
  // lies in one line that holds no NUL.
  void remember_hit(const char *w, std::size_t valid, std::size_t at, std::size_t length);
  // The skip found the first byte a match can start with at `at`, in the
  // line starting at `start` of the buffer [begin, begin + n): true, with
  // the line's first match remembered, when a search of that line alone
  // finds it there (RE2: anchored, forward only) or after it (PCRE2). A
  // false answer says nothing: the buffer search goes on from `start`.
  bool line_match_at_first(const char *begin, std::size_t n, std::size_t start, std::size_t at);

  std::unique_ptr<re2_program> re2_;
  std::unique_ptr<pcre2_program> pcre2_;
  bool prefilter_ = true;
  bool hits_are_line_matches_ = false;
  // Every match starts with a byte of [first_lo_, first_hi_], a range
  // narrow enough to look for before the engine is asked.
  bool skip_to_first_ = false;
  unsigned char first_lo_ = 0, first_hi_ = 0xFF;
  // The line search at the skip's byte is tried while it mostly finds the
  // match (where matches are dense); each miss costs a few tries, and
  // skipped tries earn them back.
  bool line_at_first_ = false;
  int line_at_first_credit_ = 0;
  std::vector<literal_scan> atoms_;
  line_hit hit_;
  bool by_address_ = false;
};

static_assert(line_program<engine_program>);
