// The unified diff against the first way it was written, over generated
// versions: near ones, far ones (past the distance where it gives up on the
// shortest script), with and without a last break.
#include "edit_core/unified_diff.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/unified_diff_reference.h"

namespace {

TEST(UnifiedDiff, GivesWhatTheFirstVersionGives) {
  std::mt19937 rng(20);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 400; ++round) {
    const int lines = pick(round < 380 ? 60 : 3000);
    std::string before, after;
    const int churn = 1 + pick(round % 4 == 0 ? 2 : 40);
    for (int i = 0; i < lines; ++i) {
      const std::string line = "l" + std::to_string(pick(8)) + (pick(10) ? "\n" : "\r\n");
      before += line;
      const int what = pick(100);
      if (what < churn)
        after += "n" + std::to_string(pick(8)) + "\n"; // changed
      else if (what < churn + churn / 3)
        continue; // removed
      else
        after += line;
      if (pick(100) < churn / 4)
        after += "added\n";
    }
    if (pick(4) == 0 && !after.empty())
      after.pop_back();
    ASSERT_EQ(unified_diff("f", before, after), reference_diff::unified_diff("f", before, after))
        << "round " << round;
  }
}

} // namespace
