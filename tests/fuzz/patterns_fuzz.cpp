// Fuzz target: the pattern of a search, literal or in the pattern language,
// through the whole search over one file, against the plain references:
// the recursive transcription of the pattern language, and a byte search
// for literals.
//
// Input: one flag byte (bit 0: ignore case; bit 1: literal), then the
// pattern (up to its first NUL, as the exports take it). The report must be
// strict JSON, and for a pattern short enough for the exponential reference
// its lines and columns must be the reference's; a longer one must still
// give a report or the error document.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/patterns_fuzz tests/fuzz/corpus/patterns_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "grep_core/base/json_text.h"
#include "grep_core/text/text_file.h"
#include "search_core/search_report.h"
#include "support/matcher_compare.h"

namespace {

const std::vector<std::string> kLines = {
    "alpha beta",  "ALPHA_MAX 42", "a*b+c?", "tab\there", "caf\xC3\xA9 \xE9",      "",
    "x|y [z] ^$ \\d", "aaaaaaaaaaaaaaab", "-_-", "end.",
};

const std::string &file_path() {
  static const std::string path = [] {
    std::string text;
    for (const std::string &l : kLines)
      text += l + "\n";
    const std::string p = fuzz::scratch_dir() + "/patterns.txt";
    fuzz::write_file(p, text);
    return p;
  }();
  return path;
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// 1-based column of the first occurrence, or 0.
int32_t literal_col(const std::string &line, const std::string &needle, bool cs) {
  if (needle.empty() || needle.size() > line.size())
    return 0;
  for (std::size_t at = 0; at + needle.size() <= line.size(); ++at) {
    std::size_t k = 0;
    while (k < needle.size() && (cs ? line[at + k] == needle[k]
                                    : fold(static_cast<unsigned char>(line[at + k])) ==
                                          fold(static_cast<unsigned char>(needle[k]))))
      ++k;
    if (k == needle.size())
      return static_cast<int32_t>(at + 1);
  }
  return 0;
}

// As the report writes a line: JSON escapes, U+FFFD for what is not UTF-8.
std::string json_escaped(const std::string &raw) {
  std::string out;
  for (const char c : utf8_replace_invalid(raw)) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const bool cs = !(data[0] & 1), literal = data[0] & 2;
  const char *body = reinterpret_cast<const char *>(data + 1);
  const std::string pattern(body, strnlen(body, size - 1));
  const std::string &path = file_path();
  const std::string options = std::string("{\"regex\":") + (literal ? "false" : "true") +
                              ",\"ignore_case\":" + (cs ? "false" : "true") + "}";
  td_unique_text report(grep_core_search_json(path.c_str(), pattern.c_str(), options.c_str()));
  td_unique_text doc(report ? nullptr : build_search_error_document());
  const fuzz::search_answer a = fuzz::read_report(report ? report.get() : doc ? doc.get() : "", SEARCH_ERROR_DOC_HEAD);
  if (!a.ran) {
    // Only a pattern too long for the engine may refuse to run.
    if (literal || pattern.size() < 1000)
      fuzz::fail("search did not run for '" + pattern + "'");
    return 0;
  }
  if (!literal && pattern.size() > 12)
    return 0; // beyond the exponential reference
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const std::string &line = kLines[i];
    int32_t col = 0;
    if (literal) {
      col = literal_col(line, pattern, cs);
    } else {
      const match_outcome m = reference_regex_outcome(pattern, line, cs);
      col = m.found ? m.col : 0;
    }
    if (col)
      expected.push_back("{\"file\":\"" + json_escaped(path) + "\",\"line\":" + std::to_string(i + 1) +
                         ",\"col\":" + std::to_string(col) + ",\"text\":\"" + json_escaped(line) +
                         "\",\"context\":[]}");
  }
  if (a.matches != expected)
    fuzz::fail("search differs from the reference for " +
               describe_case(pattern, "", cs) + (literal ? " literal" : " pattern"));
  return 0;
}
