// Differential fuzz target: the line automaton (forward answer and leftmost
// start) and the required literals against the plain recursive
// transcription of the pattern engine, and the whole fast path (literals,
// then automaton, then backtracking from the leftmost start only) against
// it for column and length.
//
// Input: one flag byte (bit 0: case-sensitive; bits 1-2: memory cap, from
// tiny to the default), then the pattern, a NUL, and the line (which may
// hold NUL, LF or CR: what lies past the first of them is not seen).
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/regex_automaton_fuzz tests/fuzz/corpus/regex_automaton_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grep_core/match/byte_class.h"
#include "grep_core/pattern/pattern_engine.h"
#include "grep_core/pattern/regex_dfa.h"
#include "grep_core/pattern/regex_literals.h"
#include "support/reference_matchers.h"

namespace {

constexpr size_t MAX_PATTERN = 14;
constexpr size_t MAX_LINE = 28;

[[noreturn]] void report(const char *what, const std::string &pattern, const std::string &line, int detail) {
  std::fprintf(stderr, "%s differs (%d) for pattern \"", what, detail);
  for (unsigned char c : pattern)
    std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\" line \"");
  for (unsigned char c : line)
    std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t flags = data[0];
  const bool cs = flags & 1;
  const size_t caps[] = {200, 1000, 4000, regex_dfa::DEFAULT_MEMORY_CAP};
  const char *body = reinterpret_cast<const char *>(data + 1);
  const size_t body_len = size - 1;
  const size_t cut = strnlen(body, body_len);
  const std::string pattern(body, std::min(cut, MAX_PATTERN));
  std::string line;
  if (cut < body_len)
    line.assign(body + cut + 1, std::min(body_len - cut - 1, MAX_LINE));
  // What the engine sees: up to the first NUL, LF or CR.
  const std::string seen = line.substr(0, std::min(line.find_first_of(std::string("\0\n\r", 3)), line.size()));

  int32_t rc = 0, rl = 0;
  const bool expected = reference::regex_find(pattern.c_str(), seen.c_str(), cs, &rc, &rl);

  regex_literals literals(pattern, cs);
  if (expected && regex_literals::cursor(literals, seen).next(0) == SIZE_MAX)
    report("required literals", pattern, line, cs);
  // The buffer search against a plain one, on a text long enough for the
  // vector blocks.
  const std::string text = seen + std::string(40, '\x01') + line + seen;
  size_t first = literals.none() ? 0 : SIZE_MAX;
  for (const std::string &lit : literals.literals())
    for (size_t s = 0; s + lit.size() <= text.size() && s < first; ++s) {
      size_t i = 0;
      while (i < lit.size() && (cs ? text[s + i] == lit[i]
                                   : fold_byte(static_cast<unsigned char>(text[s + i])) ==
                                         static_cast<unsigned char>(lit[i])))
        ++i;
      if (i == lit.size())
        first = s;
    }
  if (literals.first_in(text) != first || literals.occurs_in(text) != (first != SIZE_MAX))
    report("literal search", pattern, text, static_cast<int>(first));

  regex_dfa dfa(pattern, cs, caps[(flags >> 1) & 3]);
  const regex_dfa::verdict v = dfa.line_has_match(line.data(), line.data() + line.size());
  if (v != regex_dfa::verdict::unknown && (v == regex_dfa::verdict::yes) != expected)
    report("line automaton", pattern, line, cs);
  if (v != regex_dfa::verdict::yes)
    return 0;
  const size_t start = dfa.leftmost_start(line.data(), line.data() + line.size());
  if (start != SIZE_MAX && start != static_cast<size_t>(rc - 1))
    report("leftmost start", pattern, line, static_cast<int>(start));
  // Backtracking from that start alone gives the engine's column and length.
  regex_program program(pattern);
  const size_t from = start == SIZE_MAX ? 0 : start;
  int32_t c = 0, l = 0;
  if (!program.find_first(seen.c_str() + from, cs, &c, &l) || c + static_cast<int32_t>(from) != rc || l != rl)
    report("backtracking from the leftmost start", pattern, line, c);
  return 0;
}
