// The byte-range search, 16 bytes at a time, against a plain loop: a byte
// in range at every offset of texts that end within, at and past a block,
// ranges at both ends of the byte values, and no byte in range.
#include <string>

#include <gtest/gtest.h>

#include "grep_core/match/byte_class.h"

namespace {

std::size_t plain_find(const std::string &s, unsigned char lo, unsigned char hi) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= lo && static_cast<unsigned char>(s[i]) <= hi)
      return i;
  return s.size();
}

TEST(ByteRange, FindsTheFirstByteInRange) {
  const struct {
    unsigned char lo, hi, in, below, above;
  } ranges[] = {
      {'0', '9', '5', '/', ':'},      // digits, with their neighbours
      {'0', '9', '0', '/', ':'},      // the range's first byte
      {0x00, 0x1F, 0x1F, 0x20, 0x20}, // from the least byte value
      {0xE0, 0xFF, 0xFF, 0xDF, 0xDF}, // to the greatest
      {'a', 'a', 'a', '`', 'b'},      // one byte
  };
  for (const auto &r : ranges)
    for (std::size_t size = 0; size <= 70; ++size)
      for (std::size_t at = 0; at <= size; ++at) {
        // Bytes just outside the range around one inside (none when at == size).
        std::string s(size, static_cast<char>(r.below));
        for (std::size_t i = 1; i < size; i += 3)
          s[i] = static_cast<char>(r.above);
        if (at < size)
          s[at] = static_cast<char>(r.in);
        EXPECT_EQ(find_byte_in_range(s.data(), s.size(), r.lo, r.hi), plain_find(s, r.lo, r.hi))
            << "range " << int{r.lo} << "-" << int{r.hi} << " size " << size << " at " << at;
      }
}

} // namespace
