/*
 * Checks the portable conversions between UTF-16 and UTF-8 in both byte orders. Two helpers hide
 * the byte layout, so the tests speak in code units: to_utf8 lays units out as bytes and converts
 * them, to_units converts back and gathers the bytes into units. Fixed examples pin down
 * surrogates and malformed UTF-8, and random units are then sent there and back or compared with a
 * plain unit-by-unit encoder.
 */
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
  // The test on i + 1 keeps the read of the second byte inside the n bytes returned.
  for (uint64_t i = 0; i + 1 < n; i += 2)
    units.push_back(be ? (out[i] << 8 | out[i + 1]) : (out[i + 1] << 8 | out[i]));
  free(out);
  return units;
}
} // namespace

TEST(Utf16, EncodesEachRangeOfCodeUnits) {
  EXPECT_EQ(to_utf8({0x41, 0xE9, 0x20AC}, false), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(to_utf8({0xD83D, 0xDE00}, true), "\xF0\x9F\x98\x80");
  // The first D800 is followed by another high surrogate, so it stands alone as ED A0 80; the
  // second pairs with DC00 and gives U+10000.
  EXPECT_EQ(to_utf8({0xD800, 0xD800, 0xDC00}, false), "\xED\xA0\x80\xF0\x90\x80\x80");
  EXPECT_EQ(to_utf8({0xDC00}, false), "\xED\xB0\x80");
  EXPECT_EQ(to_utf8({}, false), "");
}

// Malformed input gives units, not an error. A surrogate written as three bytes comes back as that
// unit, E2 82 without its third byte gives 2 << 6 | 2 = 0x82, and a lone 80 gives 0.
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
      // A quarter of the units are ASCII, a quarter are surrogates, and the rest can be anything.
      // Lone and paired surrogates both survive, as a pair takes four bytes and a lone one three.
      u = pick == 0 ? rng() % 0x80 : pick == 1 ? 0xD800 + rng() % 0x800 : static_cast<uint16_t>(rng());
      if (u == 0)
        u = 1; // a NUL would end the text early
    }
    const bool be = round % 2;
    EXPECT_EQ(to_units(to_utf8(units, be), be), units);
  }
}

namespace {

// The conversion unit by unit, as the table gives it: the oracle of the
// eight-units-at-once path for runs below 0x80.
std::string reference_utf8(const std::vector<uint16_t> &units) {
  std::string out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const uint32_t u = units[k];
    if (u <= 0x7F) {
      out += static_cast<char>(u);
    } else if (u <= 0x7FF) {
      out += static_cast<char>(0xC0 + (u >> 6));
      out += static_cast<char>(0x80 + (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
               units[k + 1] <= 0xDFFF) {
      // The increment also consumes the low surrogate, so the loop does not meet it again. For
      // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const uint32_t p = 0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00);
      out += static_cast<char>(0xF0 + (p >> 18));
      out += static_cast<char>(0x80 + ((p >> 12) & 0x3F));
      out += static_cast<char>(0x80 + ((p >> 6) & 0x3F));
      out += static_cast<char>(0x80 + (p & 0x3F));
    } else {
      // Surrogates without a partner end up here as well, including a high one at the very end of
      // the text.
      out += static_cast<char>(0xE0 + (u >> 12));
      out += static_cast<char>(0x80 + ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 + (u & 0x3F));
    }
  }
  return out;
}

} // namespace

TEST(Utf16, AsciiRunsConvertLikeSingleUnits) {
  std::mt19937 rng(16);
  // Mostly ASCII (runs cross every eight-unit block edge), with units that
  // differ from ASCII only in the high byte or in bit 7, and surrogates.
  const uint16_t odd[] = {0x80, 0x100, 0x7F00, 0x0180, 0xD83D, 0xDE00, 0xDC00, 0xFFFF, 0x00FF, 0x4100};
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint16_t> units(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
    // One unit in ten on average comes from odd, so blocks of pure ASCII and blocks broken at
    // varying places both occur.
    for (uint16_t &u : units)
      u = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? odd[std::uniform_int_distribution<int>(0, 9)(rng)]
                                                             : static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0x7F)(rng));
    for (bool be : {false, true})
      ASSERT_EQ(to_utf8(units, be), reference_utf8(units)) << "round " << round << " be " << be;
  }
}
