// The matcher seam: what the file scan asks of a matcher, and nothing more.
//
// A line program is prepared once per search (pattern, case mode, word
// test; folding taken in the locale of that moment) and then answers two
// questions, on bytes only (it knows nothing of files, lines arrays or JSON):
//
//   const char *next_candidate(const char *begin, const char *end);
//     The first position p in the buffer [begin, end) where a match may
//     start, or `end` when no line lying within the buffer can match. No
//     line before the one holding p has a match, so a scanner may jump to
//     p's line; the answer may be early (p's line need not match), never
//     late. The buffer may hold many lines, line breaks and NULs. `begin`
//     is always a safe answer.
//
//   bool first_match(const char *line, std::size_t length, int32_t *col, int32_t *len);
//     The leftmost match in the line [line, line + length), which excludes
//     its terminator: on true, its 1-based byte column and its byte length
//     (0 for an empty match). A NUL ends what the matcher sees of a line,
//     as it did when lines were C texts.
//
//   bool match_from(const char *line, std::size_t length, std::size_t from,
//                   int32_t *col, int32_t *len);
//     The leftmost match that starts at or after byte `from` of the same
//     line, judged as part of the whole line: a leading `^` still means the
//     line's start and the word test still sees the byte before `from`. The
//     column counts from the line's start; first_match is match_from at 0.
//     Lists every match of a line ("submatches", see line_matches below).
//
// The programs behind it live in rooms of their own and know nothing of
// one another: literal_program and literal_set here (the literal finder's
// rules), regex_program and regex_set (grep_core/pattern: the library's own
// language) and engine_program (grep_core/engine: RE2 and PCRE2). A faster
// buffer scan goes in front of it (next_candidate, then first_match of the
// line around the candidate, then next_candidate from the next line); an
// automaton or a required-literal filter goes inside a program, behind the
// same calls. All may throw std::bad_alloc; the file scan catches it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <class P>
concept line_program = requires(P &p, const char *b, const char *e, std::size_t n, int32_t *c, int32_t *l) {
  { p.next_candidate(b, e) } -> std::same_as<const char *>;
  { p.first_match(b, n, c, l) } -> std::same_as<bool>;
  { p.match_from(b, n, n, c, l) } -> std::same_as<bool>;
};

// One match inside a line: 1-based byte column and byte length (may be 0).
struct match_span {
  int32_t col;
  int32_t len;
};

// Every non-overlapping match in the line, leftmost first: each search
// resumes where the previous match ended, one byte further after an empty
// match. The first is first_match's. Throws what the program throws.
template <class P>
void line_matches(P &program, const char *line, std::size_t length, std::vector<match_span> *out) {
  // (The program ends the line at a NUL where a search asks it to.)
  out->clear();
  int32_t col = 0, len = 0;
  for (std::size_t from = 0; from <= length && program.match_from(line, length, from, &col, &len);) {
    out->push_back({col, len});
    from = static_cast<std::size_t>(col - 1) + (len > 0 ? static_cast<std::size_t>(len) : 1);
  }
}
