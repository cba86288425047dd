// The one-pass search of many anchors against finding each on its own, over
// generated texts and needles from a small alphabet (so that needles recur,
// overlap themselves and share their first bytes).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_core/text_anchor.h"

namespace {

TEST(AnchorSearch, OnePassAgreesWithOneByOne) {
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char alphabet[] = "ab\nc";
  for (int round = 0; round < 400; ++round) {
    std::string hay;
    for (int i = pick(300); i > 0; --i)
      hay += alphabet[pick(4)];
    std::vector<std::string> owned;
    for (int n = 1 + pick(40); n > 0; --n) {
      std::string needle;
      if (pick(3) == 0 && hay.size() > 24) {
        const size_t at = static_cast<size_t>(pick(static_cast<int>(hay.size() - 24)));
        needle = hay.substr(at, 1 + static_cast<size_t>(pick(20)));
      } else {
        for (int i = 1 + pick(pick(2) ? 7 : 24); i > 0; --i)
          needle += alphabet[pick(4)];
      }
      owned.push_back(needle);
    }
    std::vector<std::string_view> needles(owned.begin(), owned.end());
    const auto all = find_all_occurrences(hay, needles);
    ASSERT_EQ(all.size(), needles.size());
    for (size_t i = 0; i < needles.size(); ++i)
      ASSERT_EQ(all[i], find_occurrences(hay, needles[i])) << "round " << round << " needle '" << owned[i] << "'";
  }
}

} // namespace
