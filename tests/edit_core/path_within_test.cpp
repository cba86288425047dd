// The confinement of "within" on both of its roads: openat2 where the kernel
// has it, and the checked realpath walk of kernels without it, over the
// same table of hostile paths and links.
#include <string>

#include <gtest/gtest.h>

#include "edit_core/path_within.h"
#include "grep_core/base/last_error.h"
#include "support/temp_tree.h"
#include "support/within_cases.h"

namespace {

struct fallback_scope {
  explicit fallback_scope(bool on) { confinement::force_fallback(on); }
  ~fallback_scope() { confinement::force_fallback(false); }
};

TEST(Confinement, BothRoadsAgreeOnTheTable) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "realpath walk" : "openat2");
    const fallback_scope scope(fallback);
    temp_tree t;
    const auto cases = within_fixture(t);
    confinement root;
    ASSERT_TRUE(root.open(t.path("R"))) << td_grep_get_last_error();
    EXPECT_EQ(root.kernel_resolves(), !fallback);
    for (const within_case &c : cases) {
      SCOPED_TRACE(c.path);
      fd_guard dir;
      std::string through;
      const bool inside = root.resolve(c.path.c_str(), &dir, &through);
      EXPECT_EQ(inside, c.inside) << td_grep_get_last_error();
      if (inside) {
        // The path through the held directory reaches the very file.
        EXPECT_EQ(temp_tree::read(through), temp_tree::read(t.path(c.wrote)));
      } else {
        EXPECT_EQ(std::string(td_grep_get_last_error()), "'" + c.path + "' is outside '" + t.path("R") + "'");
      }
    }
  }
}

TEST(Confinement, RootMustBeADirectory) {
  temp_tree t;
  t.create("f.txt", "x\n");
  confinement root;
  EXPECT_FALSE(root.open(t.path("f.txt")));
  EXPECT_FALSE(root.open(t.path("missing")));
}

} // namespace
