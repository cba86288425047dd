// Differential fuzz target: the wildcard matcher of ignore files against its
// plain recursive transcription.
//
// Input: the pattern, a NUL, and the path. Both are cut short so the
// exponential reference stays quick.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/ignore_glob_fuzz tests/fuzz/corpus/ignore_glob_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "search_core/ignore_glob.h"
#include "support/reference_ignore_glob.h"

namespace {

constexpr size_t MAX_PATTERN = 14;
constexpr size_t MAX_PATH = 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *body = reinterpret_cast<const char *>(data);
  const size_t cut = strnlen(body, size);
  const std::string pattern(body, std::min(cut, MAX_PATTERN));
  std::string path;
  if (cut < size)
    path.assign(body + cut + 1, strnlen(body + cut + 1, size - cut - 1));
  if (path.size() > MAX_PATH)
    path.resize(MAX_PATH);
  if (ignore_glob_match(pattern.c_str(), path.c_str()) !=
      reference::ignore_glob_match(pattern.c_str(), path.c_str())) {
    std::fprintf(stderr, "ignore glob differs for pattern \"%s\" path \"%s\"\n", pattern.c_str(),
                 path.c_str());
    std::abort();
  }
  return 0;
}
