// Pattern items: search-and-replace over a tree, compared byte for byte with
// sed and perl run over a copy of the same tree, and the count a host may
// demand.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/batch_report.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void fill(const temp_tree &t, const std::string &dir) {
  t.create(dir + "/a.txt", "foo=1 bar=22 Foo=3\nfood foo_x xfoo foo\n");
  t.create(dir + "/src/b.c", "int foo(int x) { return foo2(x); } // FOO\nkey: value\nnum=7\n");
  t.create(dir + "/src/deep/c.h", "#define FOO foo\nalpha: beta: gamma\n$1 and $$\n");
  t.create(dir + "/crlf.txt", "foo\r\nbar=9\r\nfoo foo\r\n");
  t.create(dir + "/none.txt", "nothing here\n");
}

// Runs `cmd` in `dir` over every file of the tree.
void run_peer(const std::string &dir, const std::string &cmd) {
  const std::string line = "cd '" + dir + "' && find . -type f -print0 | xargs -0 " + cmd;
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

struct peer_case {
  const char *name;
  const char *members; // the item's members beside "root"
  const char *peer;    // the command that does the same to a file
};

std::ostream &operator<<(std::ostream &os, const peer_case &c) { return os << c.name; }

class TreeReplace : public testing::TestWithParam<peer_case> {};

TEST_P(TreeReplace, SameBytesAsThePeer) {
  const peer_case &c = GetParam();
  temp_tree t;
  fill(t, "lib");
  fill(t, "peer");
  const std::string json = std::string("[{\"root\":\".\",") + c.members + "}]";
  const std::string got = batch_in(t.path("lib"), json);
  EXPECT_TRUE(starts_with(got, "{\"success\":true,")) << got;
  run_peer(t.path("peer"), c.peer);
  EXPECT_EQ(tree_files(t.path("lib")), tree_files(t.path("peer"))) << got;
}

const peer_case kPeerCases[] = {
    {"literal", R"("pattern":"foo","replacement":"bar")", "perl -pi -e 's/foo/bar/g'"},
    {"literal_dollar_stays", R"("pattern":"foo","replacement":"$1$$")", "perl -pi -e 's/foo/\\$1\\$\\$/g'"},
    {"ignore_case", R"("pattern":"foo","replacement":"X","ignore_case":true)", "sed -i 's/foo/X/gI'"},
    {"whole_word", R"("pattern":"foo","replacement":"W","whole_word":true)", "perl -pi -e 's/\\bfoo\\b/W/g'"},
    {"captures_re2", R"j("pattern":"([a-z]+)=([0-9]+)","replacement":"$2=$1","engine":"re2")j",
     "sed -E -i 's/([a-z]+)=([0-9]+)/\\2=\\1/g'"},
    {"braced_and_dollar_re2", R"j("pattern":"(o+)","replacement":"[${1}$$]","engine":"re2")j",
     "perl -pi -e 's/(o+)/[$1\\$]/g'"},
    {"named_pcre2", R"j("pattern":"(?<k>[a-z]+): ","replacement":"${k} is ","engine":"pcre2")j",
     "perl -pi -e 's/(?<k>[a-z]+): /$+{k} is /g'"},
    {"lookahead_pcre2", R"j("pattern":"foo(?=\\()","replacement":"call_foo","engine":"pcre2")j",
     "perl -pi -e 's/foo(?=\\()/call_foo/g'"},
    {"case_folded_captures", R"j("pattern":"(f)(oo)","replacement":"$2$1","engine":"re2","ignore_case":true)j",
     "perl -pi -e 's/(f)(oo)/$2$1/gi'"},
    {"globs", R"j("pattern":"foo","replacement":"Z","include_globs":["*.txt"])j",
     "sh -c 'for f; do case $f in *.txt) perl -pi -e s/foo/Z/g \"$f\";; esac; done' sh"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TreeReplace, testing::ValuesIn(kPeerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One edit per replaced match in total_edits; "expect_count" refuses the
// whole item, touching no file, unless the count is exactly right.
TEST(TreeReplaceCount, ExpectCountAndTotals) {
  temp_tree t;
  fill(t, "x");
  const auto before = tree_files(t.path("x"));
  // foo: 3 in a.txt (food, xfoo count too: 5), 2 in b.c, 1 in c.h, 3 in crlf.txt.
  const std::string wrong = batch_in(t.path("x"), R"([{"root":".","pattern":"foo","replacement":"q","expect_count":3}])");
  EXPECT_EQ(wrong, "{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\".: Pattern 'foo' matched "
                   "11 times under '.', not the 3 expected\"]}");
  EXPECT_EQ(tree_files(t.path("x")), before);
  const std::string right =
      batch_in(t.path("x"), R"([{"root":".","pattern":"foo","replacement":"q","expect_count":11}])");
  EXPECT_EQ(right, "{\"success\":true,\"files_modified\":4,\"total_edits\":11,\"errors\":[]}");
}

// A file the walk reaches by two paths (a link beside its target) is
// replaced once and its matches counted once.
TEST(TreeReplaceCount, LinkedFileOnce) {
  temp_tree t;
  t.create("x/real/h.h", "size_t a; size_t b;\n");
  t.symlink("real/h.h", "x/alias.h");
  t.symlink("real", "x/again");
  const std::string got =
      batch_in(t.path("x"), R"j([{"root":".","pattern":"size_t","replacement":"sz","expect_count":2}])j");
  EXPECT_EQ(got, "{\"success\":true,\"files_modified\":1,\"total_edits\":2,\"errors\":[]}");
  EXPECT_EQ(temp_tree::read(t.path("x/real/h.h")), "sz a; sz b;\n");
}

// Items refused as a whole, with their root named.
TEST(TreeReplaceCount, BadItems) {
  const struct {
    const char *item;
    const char *message;
  } cases[] = {
      {R"({"root":".","pattern":"x"})", "A pattern item needs 'replacement' (a string)"},
      {R"({"root":5,"pattern":"x","replacement":""})", "A pattern item needs 'root' (a string)"},
      {R"({"root":".","pattern":"x","replacement":"","expect_count":-1})", "'expect_count' must be a count from 0"},
      {R"({"root":".","pattern":"x","replacement":"","invert":true})", "'invert' cannot be used in a pattern item"},
      {R"j({"root":".","pattern":"(","replacement":"","engine":"re2"})j", nullptr},
  };
  temp_tree t;
  fill(t, "x");
  const auto before = tree_files(t.path("x"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    const std::string got = batch_in(t.path("x"), std::string("[") + c.item + "]");
    EXPECT_TRUE(starts_with(got, "{\"success\":false,\"files_modified\":0,")) << got;
    if (c.message) {
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
  EXPECT_EQ(tree_files(t.path("x")), before);
}

// A dry run of a tree replace: diffs that patch applies to give the run.
TEST(TreeReplaceCount, DryRunDiffsApply) {
  temp_tree t;
  fill(t, "dry");
  fill(t, "real");
  const char *item = R"j({"root":".","pattern":"([a-z]+)=","replacement":"${1}:=","engine":"re2"})j";
  const std::string dry = batch_in(t.path("dry"), std::string("{\"dry_run\":true,\"edits\":[") + item + "]}");
  ASSERT_TRUE(starts_with(dry, "{\"success\":true,\"files_modified\":0,")) << dry;
  const std::string real = batch_in(t.path("real"), std::string("[") + item + "]");
  ASSERT_TRUE(starts_with(real, "{\"success\":true,")) << real;
  std::string all;
  for (const std::string &d : member_strings(dry, "diff"))
    all += d;
  {
    std::ofstream out(t.path("p.patch"), std::ios::binary);
    out << all;
  }
  ASSERT_EQ(std::system(("cd '" + t.path("dry") + "' && patch -p1 -F0 --quiet --batch < '" + t.path("p.patch") + "'").c_str()), 0);
  EXPECT_EQ(tree_files(t.path("dry")), tree_files(t.path("real")));
}

} // namespace
