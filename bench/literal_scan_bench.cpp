// Literal search over one large buffer: the library's literal scan at each
// kernel level beside glibc memmem and Vectorscan's literal compiler.
// Counts matching lines the way the buffer scanner finds them: the next
// occurrence, then on from the end of its line, in 256 KiB pieces. Built and run by
// bench/literal_scan_bench.sh; prints the median of several runs in GB/s.
//
// Usage: literal_scan_bench FILE... (the files are read and concatenated)
#include <hs/hs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "grep_core/match/literal_scan.h"

namespace {

using finder = std::function<size_t(const char *, size_t, size_t)>;

size_t count_lines(const finder &find, const std::string &text) {
  size_t lines = 0, from = 0;
  for (;;) {
    const size_t at = find(text.data(), text.size(), from);
    if (at == SIZE_MAX)
      return lines;
    ++lines;
    const void *nl = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!nl)
      return lines;
    from = static_cast<size_t>(static_cast<const char *>(nl) - text.data()) + 1;
  }
}

struct hs_literal {
  hs_database_t *db = nullptr;
  hs_scratch_t *scratch = nullptr;
  size_t len = 0;
  hs_literal(const std::string &needle, bool caseless) : len(needle.size()) {
    hs_compile_error_t *err = nullptr;
    if (hs_compile_lit(needle.data(), caseless ? HS_FLAG_CASELESS : 0, needle.size(), HS_MODE_BLOCK, nullptr,
                       &db, &err) != HS_SUCCESS) {
      std::fprintf(stderr, "hs_compile_lit: %s\n", err->message);
      std::exit(1);
    }
    hs_alloc_scratch(db, &scratch);
  }
  ~hs_literal() {
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
  size_t find(const char *text, size_t n, size_t from) const {
    unsigned long long end = 0;
    auto on_match = [](unsigned, unsigned long long, unsigned long long to, unsigned, void *ctx) -> int {
      *static_cast<unsigned long long *>(ctx) = to;
      return 1; // the first end is the leftmost start: every match has the same length
    };
    if (from >= n)
      return SIZE_MAX;
    const hs_error_t rc = hs_scan(db, text + from, static_cast<unsigned>(n - from), 0, scratch, on_match, &end);
    return rc == HS_SCAN_TERMINATED ? from + end - len : SIZE_MAX;
  }
};

// As the scanner sees it: each 256 KiB piece freshly copied into one buffer
// (as a read puts it there), then searched; only the searches are timed.
double median_gbps(const finder &find, const std::string &text, size_t *lines) {
  constexpr size_t kChunk = 256 * 1024;
  static std::string buf(kChunk, '\0');
  std::vector<double> runs;
  for (int r = 0; r < 7; ++r) {
    double seconds = 0;
    *lines = 0;
    for (size_t at = 0; at < text.size(); at += kChunk) {
      const size_t n = std::min(kChunk, text.size() - at);
      buf.assign(text, at, n);
      const auto t0 = std::chrono::steady_clock::now();
      *lines += count_lines(find, buf);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    runs.push_back(static_cast<double>(text.size()) / seconds / 1e9);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  std::string text;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::printf("%zu MB\n", text.size() >> 20);
  struct workload {
    const char *needle;
    bool cs;
  };
  const workload loads[] = {{"uint32_t", true}, {"uint32_t", false}, {"const", true}, {"const", false},
                            {"PTHREAD_MUTEX_INITIALIZER", true}, {"tandrel", true}, {"tandrel", false},
                            {"e", true}, {"struct", false}};
  std::printf("%-28s %-3s %8s | %7s %7s %7s %7s %7s (GB/s)\n", "literal", "cs", "lines", "memmem", "portab",
              "sse2", "avx2", "vscan");
  for (const workload &w : loads) {
    const std::string needle = w.needle;
    size_t lines = 0, check = 0;
    double g[5] = {0, 0, 0, 0, 0};
    if (w.cs)
      g[0] = median_gbps(
          [&](const char *t, size_t n, size_t from) -> size_t {
            const void *p = memmem(t + from, n - from, needle.data(), needle.size());
            return p ? static_cast<size_t>(static_cast<const char *>(p) - t) : SIZE_MAX;
          },
          text, &check);
    const simd_level levels[] = {simd_level::portable, simd_level::sse2, simd_level::avx2};
    for (int l = 0; l < 3; ++l) {
      const literal_scan scan(needle, w.cs, false, levels[l]);
      g[1 + l] = median_gbps([&](const char *t, size_t n, size_t from) { return scan.find(t, n, from); }, text,
                             &lines);
    }
    const hs_literal hs(needle, !w.cs);
    size_t hs_lines = 0;
    g[4] = median_gbps([&](const char *t, size_t n, size_t from) { return hs.find(t, n, from); }, text, &hs_lines);
    if ((w.cs && check != lines) || hs_lines != lines)
      std::printf("MISMATCH %zu %zu %zu\n", check, lines, hs_lines);
    std::printf("%-28s %-3s %8zu | %7.2f %7.2f %7.2f %7.2f %7.2f\n", w.needle, w.cs ? "yes" : "no", lines, g[0],
                g[1], g[2], g[3], g[4]);
  }
}
