// Fuzz target: a pattern for RE2 or PCRE2 and the bytes of a file, through
// the buffer scan with the engines' prefilters (RE2's required atoms,
// PCRE2's search of a whole chunk) against the same engine asked line by
// line with none (tests/support/line_scan_reference.h). A pattern an
// engine refuses must be refused by the search too, with its message.
//
// Input: one flag byte (bit 0: pcre2, else re2; bit 1: ignore case; bit 2:
// whole word; bit 3: "auto"; bit 4: small chunks), then the pattern up to
// the first LF, then the file's bytes (up to the first NUL of the input, as
// the exports take texts).
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/engines_fuzz tests/fuzz/corpus/engines_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "grep_core/base/last_error.h"
#include "search_core/search_driver.h"
#include "support/line_scan_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  const std::string input(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  if (input.size() < 2)
    return 0;
  const auto flags = static_cast<unsigned char>(input[0]);
  const std::size_t lf = input.find('\n', 1);
  const std::string pattern = input.substr(1, lf == std::string::npos ? std::string::npos : lf - 1);
  const std::string text = lf == std::string::npos ? "" : input.substr(lf + 1);
  if (pattern.size() > 2000)
    return 0;
  grep_opts o;
  grep_opts_init(&o);
  grep_opts_guard guard(&o);
  o.regex = true;
  o.engine = flags & 8 ? GREP_ENGINE_AUTO : flags & 1 ? GREP_ENGINE_PCRE2 : GREP_ENGINE_RE2;
  o.case_sensitive = !(flags & 2);
  o.whole_word = (flags & 4) != 0;
  search_matcher probe;
  pattern_error error;
  if (!search_matcher_prepare(&probe, pattern.c_str(), &o, &error)) {
    // The exports say so, before any file is opened.
    const std::string options = std::string("{\"engine\":\"") +
                                (o.engine == GREP_ENGINE_AUTO ? "auto" : o.engine == GREP_ENGINE_PCRE2 ? "pcre2" : "re2") +
                                "\",\"ignore_case\":" + (o.case_sensitive ? "false" : "true") +
                                ",\"whole_word\":" + (o.whole_word ? "true" : "false") + "}";
    search_session s;
    if (search_open(&s, "/nonexistent", pattern.c_str(), options.c_str()))
      fuzz::fail("a refused pattern opened a search: " + pattern);
    if (std::strncmp(td_grep_get_last_error(), "Invalid pattern: ", 17) != 0)
      fuzz::fail(std::string("message: ") + td_grep_get_last_error());
    return 0;
  }
  const std::string path = fuzz::scratch_dir() + "/engines.txt";
  fuzz::write_file(path, text);
  const std::size_t capacity = flags & 16 ? scan_scratch::MIN_CAPACITY : scan_scratch::DEFAULT_CAPACITY;
  const std::string diff =
      reference::compare_scans({path}, pattern.c_str(), o, capacity, flags & 16 ? 333 : SIZE_MAX, true);
  if (!diff.empty())
    fuzz::fail("pattern '" + pattern + "' flags " + std::to_string(flags) + ": " + diff);
  return 0;
}
