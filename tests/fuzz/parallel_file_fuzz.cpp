// Differential fuzz target: a file split into chunks on worker threads
// (search_core/parallel_file.h) against the one-thread scan of the same
// file: the same match objects in the same order, the same counters and
// last-error text.
//
// Input: a flag byte (bit 0: pattern mode; 1: case-sensitive; 2: whole
// word; 3-4: max_results 0, 1, 2 or 9; 5: submatches; 6: "binary":
// "text"), a chunk byte (chunks of 64 + 8 x that many bytes), a thread
// byte (2 to 5 workers), a repeat byte (the content is written 1 + that
// many times), a pattern-length byte, the pattern, then the content.
//
// With libFuzzer, as tests/fuzz/file_scan_fuzz.cpp says (this file in its
// place); other builds link replay_main.cpp and run the corpus as a test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grep_core/base/last_error.h"
#include "search_core/parallel_file.h"
#include "search_core/search_stream.h"
#include "support/stream_outcome.h"

namespace {

constexpr std::size_t MAX_PATTERN = 12;

const std::string &scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/tdgrep-parallel-file-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
      std::abort();
    ::close(fd);
    std::atexit([] { std::remove(scratch_file().c_str()); });
    return std::string(name);
  }();
  return path;
}

using outcome = stream_outcome;

outcome scan(const char *pattern, const std::string &options, int threads, uint64_t chunk) {
  td_grep_set_last_error("sentinel");
  search_session session;
  if (!search_open(&session, scratch_file().c_str(), pattern, options.c_str()))
    std::abort();
  return record_stream(session, [&](stream_context *sc) {
    if (threads == 0)
      search_file_content(scratch_file().c_str(), &session.matcher, &session.stats, stream_match_handler, sc);
    else
      search_file_parallel(&session, threads, stream_match_handler, stream_written_match, sc, match_format::json,
                           chunk);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5)
    return 0;
  const uint8_t flags = data[0];
  const uint64_t chunk = 64 + 8 * uint64_t{data[1]};
  const int threads = 2 + data[2] % 4;
  const std::size_t repeat = 1 + std::size_t{data[3]};
  const std::size_t plen = std::min<std::size_t>({data[4], size - 5, MAX_PATTERN});
  std::string pattern(reinterpret_cast<const char *>(data + 5), plen);
  pattern = pattern.substr(0, pattern.find('\0')); // the export's pattern is a C text
  const std::string piece(reinterpret_cast<const char *>(data + 5 + plen), size - 5 - plen);
  std::string content;
  for (std::size_t k = 0; k < repeat; ++k)
    content += piece;
  FILE *f = std::fopen(scratch_file().c_str(), "wb");
  if (!f)
    std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);

  static const int kMax[] = {0, 1, 2, 9};
  std::string options = "{\"regex\":";
  options += flags & 1 ? "true" : "false";
  options += ",\"case_sensitive\":";
  options += flags & 2 ? "true" : "false";
  options += ",\"whole_word\":";
  options += flags & 4 ? "true" : "false";
  options += ",\"max_results\":" + std::to_string(kMax[(flags >> 3) & 3]);
  if (flags & 32)
    options += ",\"submatches\":true";
  if (flags & 64)
    options += ",\"binary\":\"text\"";
  options += "}";
  if (!(scan(pattern.c_str(), options, threads, chunk) == scan(pattern.c_str(), options, 0, 0)))
    std::abort();
  return 0;
}
