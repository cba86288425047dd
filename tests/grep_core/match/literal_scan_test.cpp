// The buffer literal scanner against a naive scan of every start and, line
// by line, against the literal finder, at every kernel level.
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/match/literal_finder.h"
#include "grep_core/match/literal_scan.h"

namespace {

const simd_level kLevels[] = {simd_level::portable, simd_level::sse2, simd_level::avx2};

// Every start from `from` on, compared byte by byte.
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

// Bytes that make near misses likely: letters in both cases, word and
// non-word neighbours, both break bytes, NUL and high bytes.
std::string random_text(std::mt19937 &rng, size_t n, std::string_view alphabet = {"aAbBxX_ 9-\r\n\x80\xC3\x00", 15}) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s(n, ' ');
  for (char &c : s)
    c = alphabet[pick(rng)];
  return s;
}

TEST(LiteralScan, FindsWhatANaiveScanFinds) {
  std::mt19937 rng(9);
  for (int round = 0; round < 4000; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(0, round % 10 == 0 ? 300 : 80)(rng);
    const std::string text = random_text(rng, n);
    std::string needle;
    if (n > 0 && round % 3 != 0) { // a piece of the text, so it occurs
      const size_t at = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
      needle = text.substr(at, std::uniform_int_distribution<size_t>(1, 12)(rng));
    } else {
      needle = random_text(rng, std::uniform_int_distribution<size_t>(1, 4)(rng));
    }
    const bool cs = round % 2 == 0;
    for (simd_level level : kLevels) {
      const literal_scan scan(needle, cs, false, level);
      size_t from = 0;
      for (;;) {
        const size_t want = naive_find(needle, text, from, cs);
        const size_t got = scan.find(text.data(), text.size(), from);
        ASSERT_EQ(got, want) << "round " << round << " level " << int(level) << " from " << from;
        if (got == literal_scan::npos)
          break;
        from = got + 1;
      }
    }
  }
}

// Over a buffer of many lines, the accepted occurrences are those the
// literal finder gives each line alone, whole-word retries included.
TEST(LiteralScan, AcceptsPerLineWhatTheLiteralFinderAccepts) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    // Few bytes, so that overlapping occurrences with non-word ends abound.
    const std::string_view alphabet = round % 3 == 0 ? "aA-\r\n" : "aAbBxX_ 9-\r\n\x80\xC3";
    std::string text = random_text(rng, std::uniform_int_distribution<size_t>(0, 200)(rng), alphabet);
    std::string needle = random_text(rng, std::uniform_int_distribution<size_t>(1, 4)(rng), alphabet);
    if (round % 2 == 1 && text.size() > 4) // a piece of the text, so that it occurs
      needle = text.substr(std::uniform_int_distribution<size_t>(0, text.size() - 4)(rng), needle.size());
    const bool cs = round % 4 < 2, ww = round % 8 < 4;
    for (simd_level level : kLevels) {
      const literal_scan scan(needle, cs, ww, level);
      size_t line = 0, from = 0;
      while (line <= text.size()) {
        size_t end = text.find_first_of("\r\n", line);
        if (end == std::string::npos)
          end = text.size();
        const std::string one = text.substr(line, end - line);
        int32_t col = 0, len = 0;
        const bool want = fixed_find_first(needle.c_str(), one.c_str(), cs, ww, &col, &len);
        // The buffer scan's next accepted occurrence lies in this line
        // exactly when the finder accepts one there, at its column.
        const size_t got = scan.find_accepted(text.data(), text.size(), from);
        if (want) {
          ASSERT_EQ(got, line + static_cast<size_t>(col) - 1) << "round " << round << " line at " << line;
        } else {
          ASSERT_TRUE(got == literal_scan::npos || got >= end) << "round " << round << " line at " << line;
        }
        if (end == text.size())
          break;
        line = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        from = line;
      }
    }
  }
}

// Vector-sized texts with the occurrence at each offset near the ends of
// the blocks and of the text, where the kernels change over.
TEST(LiteralScan, FindsOccurrencesAtEveryBlockEdge) {
  for (const std::string needle : {"q", "qz", "uint32_t", "Qz_longer_literal_than_a_vector_is"}) {
    for (size_t n : {needle.size(), size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{95}, size_t{200}}) {
      if (n < needle.size())
        continue;
      for (size_t at = 0; at + needle.size() <= n; ++at) {
        std::string text(n, 'e');
        text.replace(at, needle.size(), needle);
        for (simd_level level : kLevels)
          for (bool cs : {true, false}) {
            const literal_scan scan(needle, cs, false, level);
            ASSERT_EQ(scan.find(text.data(), n, 0), at) << needle << " n " << n << " level " << int(level);
            ASSERT_EQ(scan.find(text.data(), n, at + 1), naive_find(needle, text, at + 1, cs));
          }
      }
    }
  }
}

// The one-pass look for an accepted occurrence or a NUL against its two
// passes: the first of find_accepted and memchr. Random texts with NULs
// and texts with one NUL at each offset near the blocks' and the text's
// ends, where the kernel's starts end and the bytes after them begin.
TEST(LiteralScan, OccurrenceOrNulIsTheFirstOfTheTwo) {
  const auto want = [](const literal_scan &scan, const std::string &text, size_t from) {
    const size_t at = scan.find_accepted(text.data(), text.size(), from);
    const size_t nul = from < text.size() ? text.find('\0', from) : std::string::npos;
    return nul == std::string::npos ? at : std::min(at, nul);
  };
  const auto check = [&](const std::string &needle, const std::string &text, bool cs, bool ww) {
    for (simd_level level : kLevels) {
      const literal_scan scan(needle, cs, ww, level);
      for (size_t from = 0; from <= text.size(); from = want(scan, text, from) + 1) {
        ASSERT_EQ(scan.find_accepted_or_nul(text.data(), text.size(), from), want(scan, text, from))
            << testing::PrintToString(needle) << " in " << testing::PrintToString(text) << " from " << from
            << " level " << int(level) << " cs " << cs << " ww " << ww;
        if (want(scan, text, from) == literal_scan::npos)
          break;
      }
    }
  };
  std::mt19937 rng(23);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, std::uniform_int_distribution<size_t>(0, round % 10 ? 90 : 300)(rng));
    std::string needle = random_text(rng, std::uniform_int_distribution<size_t>(0, 5)(rng));
    if (round % 2 && text.size() > 5) // a piece of the text, so that it occurs
      needle = text.substr(std::uniform_int_distribution<size_t>(0, text.size() - 5)(rng), needle.size());
    check(needle, text, round % 4 < 2, round % 8 < 4);
  }
  for (const std::string needle : {"q", "uint32_t", "Qz_longer_literal_than_a_vector_is"})
    for (size_t n : {size_t{31}, size_t{33}, size_t{64}, size_t{95}, size_t{130}})
      for (size_t nul = 0; nul < n; ++nul)
        for (bool hit : {false, true}) {
          std::string text(n, 'e');
          if (hit && n >= needle.size())
            text.replace(n - needle.size(), needle.size(), needle); // the occurrence last
          text[nul] = '\0';
          check(needle, text, true, false);
          check(needle, text, false, true);
        }
}

TEST(LiteralScan, PicksRareBytesOfTheLiteral) {
  const literal_scan scan("the_quick", true, false);
  // q and k are the rarest bytes of the literal in source text.
  EXPECT_EQ(scan.pair_first(), 4u);
  EXPECT_EQ(scan.pair_second(), 8u);
  const literal_scan same("aaaa", true, false);
  EXPECT_NE(same.pair_first(), same.pair_second());
}

TEST(LiteralScan, LiteralsNoLineHoldsNeverMatch) {
  const std::string text = "ab\r\ncd\nef";
  for (const char *needle : {"", "\n", "b\r\nc", "d\ne", "\r"}) {
    const literal_scan scan(needle, true, false);
    EXPECT_EQ(scan.find_accepted(text.data(), text.size(), 0), literal_scan::npos) << needle;
  }
  const literal_scan plain("b\r\nc", true, false);
  EXPECT_EQ(plain.find(text.data(), text.size(), 0), 1u); // a byte search still finds it
}

TEST(LiteralScan, RunsAtTheWidestLevelTheCpuHas) {
  const literal_scan scan("x", true, false, simd_level::avx2);
  EXPECT_EQ(scan.level(), simd_level_best());
  EXPECT_EQ(literal_scan("x", true, false, simd_level::portable).level(), simd_level::portable);
#if defined(__x86_64__)
  // The loader's answer is the one the compiler's own CPU test gives.
  __builtin_cpu_init();
  EXPECT_EQ(simd_level_best(), __builtin_cpu_supports("avx2") ? simd_level::avx2 : simd_level::sse2);
#endif
}

} // namespace
