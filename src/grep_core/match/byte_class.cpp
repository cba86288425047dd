#include "grep_core/match/byte_class.h"

#include <string_view>

std::array<unsigned char, 256> fold_table() {
  std::array<unsigned char, 256> fold{};
  for (int b = 0; b < 256; ++b)
    fold[static_cast<std::size_t>(b)] = static_cast<unsigned char>(fold_byte(static_cast<unsigned char>(b)));
  return fold;
}

std::size_t text_byte_commonness(unsigned char b) {
  static constexpr std::string_view kCommonFirst =
      " etaoinsrlcdhu_pmf\n\t()gy;,b=.*/vx-w\"k0{}1T:ESRANIC><LOD2P#[]&M'";
  const std::size_t at = kCommonFirst.find(static_cast<char>(b));
  return at == std::string_view::npos ? 0 : kCommonFirst.size() - at;
}
