// Differential fuzz target: the buffer file scan against the line-by-line
// scan it replaced (tests/support/line_scan_reference.h), same events and
// counters, with the file read in small pieces through the smallest buffer.
//
// Input: a flag byte (bit 0: pattern mode; 1: case-sensitive; 2: whole
// word; 3-4: context lines 0-3; 5-6: max_results 0, 1, 3 or 7; 7: no
// prefilter), a read-size byte (0: as much as fits), a repeat byte (the
// content is written 1 + that many times, so small inputs reach past the
// binary test and the buffer), a pattern-length byte, the pattern, then the
// content.
//
// With libFuzzer, from the repository root (one line):
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests
//     -Iinclude tests/fuzz/file_scan_fuzz.cpp src/grep_core/*.cpp src/grep_core/*/*.cpp
//     src/search_core/*.cpp -o /tmp/file_scan_fuzz
//   /tmp/file_scan_fuzz tests/fuzz/corpus/file_scan_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/line_scan_reference.h"

namespace {

constexpr std::size_t MAX_PATTERN = 12;

const std::string &scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/tdgrep-file-scan-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
      std::abort();
    ::close(fd);
    std::atexit([] { std::remove(scratch_file().c_str()); });
    return std::string(name);
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  const uint8_t flags = data[0];
  const std::size_t read_max = data[1] ? data[1] : SIZE_MAX;
  const std::size_t repeat = 1 + std::size_t{data[2]};
  const std::size_t plen = std::min<std::size_t>({data[3], size - 4, MAX_PATTERN});
  std::string pattern(reinterpret_cast<const char *>(data + 4), plen);
  pattern = pattern.substr(0, pattern.find('\0')); // the export's pattern is a C text
  const std::string piece(reinterpret_cast<const char *>(data + 4 + plen), size - 4 - plen);
  std::string content;
  for (std::size_t k = 0; k < repeat; ++k)
    content += piece;

  FILE *f = std::fopen(scratch_file().c_str(), "wb");
  if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
    std::abort();

  grep_opts o;
  grep_opts_init(&o);
  o.regex = flags & 1;
  o.case_sensitive = flags & 2;
  o.whole_word = flags & 4;
  o.context_lines = (flags >> 3) & 3;
  static const int32_t limits[] = {0, 1, 3, 7};
  o.max_results = limits[(flags >> 5) & 3];
  const bool prefilter = !(flags & 128);
  const std::string diff = reference::compare_scans({scratch_file()}, pattern.c_str(), o,
                                                    scan_scratch::MIN_CAPACITY, read_max, prefilter);
  grep_opts_free(&o);
  if (!diff.empty()) {
    std::fprintf(stderr, "file scan differs:\n%s", diff.c_str());
    std::abort();
  }
  return 0;
}
