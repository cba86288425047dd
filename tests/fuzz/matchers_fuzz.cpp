// Differential fuzz target: the pattern engine (in each of its memo modes,
// with and without its start filter) and the glob matcher against their
// plain recursive transcriptions.
//
// Input: one flag byte (bit 0: case-sensitive; bit 1: glob instead of
// pattern), then the pattern, a NUL, and the line. Both are cut short so the
// exponential references stay quick.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/matchers_fuzz tests/fuzz/corpus/matchers_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grep_core/match/glob_match.h"
#include "grep_core/pattern/pattern_engine.h"
#include "support/matcher_compare.h"
#include "support/reference_matchers.h"

namespace {

constexpr size_t MAX_PATTERN = 12;
constexpr size_t MAX_LINE = 24;

[[noreturn]] void report(const char *what, const std::string &pattern, const std::string &line, bool cs,
                         int detail) {
  std::fprintf(stderr, "%s differs (%d) for %s\n", what, detail, describe_case(pattern, line, cs).c_str());
  std::abort();
}

void check_regex(const std::string &pattern, const std::string &line, bool cs) {
  const match_outcome expected = reference_regex_outcome(pattern, line, cs);
  regex_limits unfiltered;
  unfiltered.shortcuts = false;
  const regex_limits modes[] = {regex_limits{}, regex_limits{0, uint64_t{1} << 28}, regex_limits{0, 0},
                                unfiltered};
  for (int m = 0; m < 4; ++m) {
    regex_program program(pattern, modes[m]);
    if (regex_outcome(program, line, cs) != expected)
      report("pattern engine", pattern, line, cs, m);
    // The text filter may only turn away texts that hold no match.
    if (expected.found && !program.may_match_within(line, cs))
      report("pattern text filter", pattern, line, cs, m);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t flags = data[0];
  const char *body = reinterpret_cast<const char *>(data + 1);
  const size_t body_len = size - 1;
  const size_t cut = strnlen(body, body_len);
  std::string pattern(body, std::min(cut, MAX_PATTERN));
  std::string line;
  if (cut < body_len)
    line.assign(body + cut + 1, strnlen(body + cut + 1, body_len - cut - 1));
  if (line.size() > MAX_LINE)
    line.resize(MAX_LINE);

  if (flags & 2) {
    if (glob_match(pattern.c_str(), line.c_str()) != reference::glob_match(pattern.c_str(), line.c_str()))
      report("glob matcher", pattern, line, true, 0);
  } else {
    check_regex(pattern, line, flags & 1);
  }
  return 0;
}
