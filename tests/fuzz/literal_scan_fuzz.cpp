// Differential fuzz target: the buffer literal scan, at every kernel level,
// against a naive scan of every start (all occurrences), against the
// literal finder run on each line alone (accepted occurrences), and its
// one-pass look for an occurrence or a NUL against find_accepted and memchr.
//
// Input: one flag byte (bit 0: case-sensitive; bit 1: whole word), one
// byte giving the literal's length (cut to what is there), the literal,
// then the text.
//
// With libFuzzer, from the repository root:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests
//     tests/fuzz/literal_scan_fuzz.cpp src/grep_core/match/literal_scan.cpp src/grep_core/base/cpu_level.cpp
//     src/grep_core/match/literal_finder.cpp src/grep_core/match/byte_class.cpp -o /tmp/literal_scan_fuzz
//   /tmp/literal_scan_fuzz tests/fuzz/corpus/literal_scan_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "grep_core/match/literal_finder.h"
#include "grep_core/match/literal_scan.h"

namespace {

[[noreturn]] void report(const char *what, const std::string &needle, const std::string &text, size_t detail) {
  std::fprintf(stderr, "%s differs (%zu) for literal \"", what, detail);
  for (unsigned char c : needle)
    std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\" text \"");
  for (unsigned char c : text)
    std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

size_t naive_find(const std::string &needle, const std::string &text, size_t from, bool cs) {
  if (needle.empty())
    return literal_scan::npos;
  for (size_t s = from; s + needle.size() <= text.size(); ++s) {
    size_t k = 0;
    while (k < needle.size() &&
           (cs ? text[s + k] == needle[k]
               : std::tolower(static_cast<unsigned char>(text[s + k])) ==
                     std::tolower(static_cast<unsigned char>(needle[k]))))
      ++k;
    if (k == needle.size())
      return s;
  }
  return literal_scan::npos;
}

void check_all(const literal_scan &scan, const std::string &needle, const std::string &text, bool cs) {
  size_t from = 0;
  for (;;) {
    const size_t want = naive_find(needle, text, from, cs);
    if (scan.find(text.data(), text.size(), from) != want)
      report("find", needle, text, from);
    if (want == literal_scan::npos)
      return;
    from = want + 1;
  }
}

// Each line of a text without NUL against the literal finder.
void check_lines(const literal_scan &scan, const std::string &needle, const std::string &text, bool cs, bool ww) {
  size_t line = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", line);
    if (end == std::string::npos)
      end = text.size();
    const std::string one = text.substr(line, end - line);
    int32_t col = 0, len = 0;
    const bool want = fixed_find_first(needle.c_str(), one.c_str(), cs, ww, &col, &len);
    const size_t got = scan.find_accepted(text.data(), text.size(), line);
    if (want ? got != line + static_cast<size_t>(col) - 1 : got != literal_scan::npos && got < end)
      report("accepted occurrence", needle, text, line);
    if (end == text.size())
      return;
    line = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

// Each answer of the one-pass look is the first of the two passes'.
void check_or_nul(const literal_scan &scan, const std::string &needle, const std::string &text) {
  for (size_t from = 0; from <= text.size();) {
    const size_t at = scan.find_accepted(text.data(), text.size(), from);
    const size_t nul = text.find('\0', from);
    const size_t want = nul == std::string::npos ? at : std::min(at, nul);
    if (scan.find_accepted_or_nul(text.data(), text.size(), from) != want)
      report("occurrence or NUL", needle, text, from);
    if (want == literal_scan::npos)
      return;
    from = want + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  const bool cs = data[0] & 1, ww = data[0] & 2;
  const size_t len = std::min<size_t>(data[1], size - 2);
  const std::string needle(reinterpret_cast<const char *>(data + 2), len);
  const std::string text(reinterpret_cast<const char *>(data + 2 + len), size - 2 - len);
  // The literal finder sees texts up to their first NUL.
  const std::string needle_c = needle.substr(0, needle.find('\0'));
  std::string text_c = text;
  for (char &c : text_c)
    if (c == '\0')
      c = ' ';
  for (simd_level level : {simd_level::portable, simd_level::sse2, simd_level::avx2}) {
    const literal_scan scan(needle, cs, ww, level);
    check_all(scan, needle, text, cs);
    check_or_nul(literal_scan(needle, cs, ww, level), needle, text);
    check_lines(literal_scan(needle_c, cs, ww, level), needle_c, text_c, cs, ww);
  }
  return 0;
}
