#include "grep_core/text/utf16.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/text/text_file.h"

namespace {
std::string to_utf8(const std::vector<uint16_t> &units, bool be) {
  std::string bytes;
  for (uint16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += be ? hi : lo;
    bytes += be ? lo : hi;
  }
  uint64_t n = 0;
  td_unique_text out(utf16_to_utf8_portable(reinterpret_cast<const unsigned char *>(bytes.data()),
                                            bytes.size(), be, &n));
  return std::string(out.get(), n);
}

std::vector<uint16_t> to_units(const std::string &utf8, bool be) {
  uint64_t n = 0;
  unsigned char *out = utf8_to_utf16_portable(utf8.data(), utf8.size(), be, &n);
  std::vector<uint16_t> units;
  for (uint64_t i = 0; i + 1 < n; i += 2)
    units.push_back(be ? (out[i] << 8 | out[i + 1]) : (out[i + 1] << 8 | out[i]));
  free(out);
  return units;
}
} // namespace

TEST(Utf16, EncodesEachRangeOfCodeUnits) {
  EXPECT_EQ(to_utf8({0x41, 0xE9, 0x20AC}, false), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(to_utf8({0xD83D, 0xDE00}, true), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8({0xD800, 0xD800, 0xDC00}, false), "\xED\xA0\x80\xF0\x90\x80\x80");
  EXPECT_EQ(to_utf8({0xDC00}, false), "\xED\xB0\x80");
  EXPECT_EQ(to_utf8({}, false), "");
}

TEST(Utf16, DecodesUtf8WithoutChecking) {
  EXPECT_EQ(to_units("A\xC3\xA9", false), (std::vector<uint16_t>{0x41, 0xE9}));
  EXPECT_EQ(to_units("\xF0\x9F\x98\x80", true), (std::vector<uint16_t>{0xD83D, 0xDE00}));
  EXPECT_EQ(to_units("\xED\xA0\x80", false), (std::vector<uint16_t>{0xD800}));
  // A cut sequence keeps the bits gathered so far and ends the walk.
  EXPECT_EQ(to_units("a\xE2\x82", false), (std::vector<uint16_t>{0x61, 0x2 << 6 | 0x02}));
  EXPECT_EQ(to_units("\x80", false), (std::vector<uint16_t>{0x00}));
}

TEST(Utf16, AnyCodeUnitsRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint16_t> units(rng() % 40);
    for (auto &u : units) {
      const unsigned pick = rng() % 4;
      u = pick == 0 ? rng() % 0x80 : pick == 1 ? 0xD800 + rng() % 0x800 : static_cast<uint16_t>(rng());
      if (u == 0)
        u = 1; // a NUL would end the text early
    }
    const bool be = round % 2;
    EXPECT_EQ(to_units(to_utf8(units, be), be), units);
  }
}
