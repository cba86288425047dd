// Ignore rules: the wildcard matcher, the parsing of one file, the verdict of
// a list, and the stack of files from the work tree's top down as the walk
// applies it, with the cases of git's behaviour that surprise people. Only
// files holding the walk's mark are listed, so ignore files are not.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ignore_walk.h"
#include "search_core/ignore_glob.h"
#include "search_core/ignore_rules.h"
#include "support/reference_ignore_glob.h"
#include "support/temp_tree.h"

namespace {

using strings = std::vector<std::string>;

TEST(IgnoreGlob, Wildcards) {
  struct {
    const char *pattern, *text;
    bool match;
  } cases[] = {
      {"*.c", "a.c", true},
      {"*.c", "d/a.c", false}, // a star stops at a slash
      {"*/b", "a/b", true},
      {"*/b", "a/c/b", false},
      {"a*", "a/b", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"A.c", "a.c", false}, // no case folding
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"foo/**", "foo/a/b", true},
      {"foo/**", "foo", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a/**b", "a/x/b", false}, // `**` not a whole segment is a plain star
      {"a**b", "a/x/b", false},
      {"a**b", "axxb", true},
      {"a**/b", "ax/y/b", false},
      {"a**/b", "ax/b", true},
      {"**", "a/b", true},
      {"a/**/**/b", "a/b", true},
      {"**/*/b", "x/y/b", true}, // a failed single star leaves `**` more to try
      {"**/a*b", "a/ab", true},
      {"[]a]", "]", true},
      {"[]a]", "a", true},
      {"[!a]", "b", true},
      {"[^a]", "a", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[c-a]", "b", false},
      {"[a-]x", "-x", true},
      {"[\\]]", "]", true},
      {"[/]", "/", false}, // a class never holds a slash
      {"[ab", "a", false}, // an unclosed class makes the pattern match nothing
      {"[[:digit:]]x", "1x", true},
      {"[[:alpha:][:digit:]]", "_", false},
      {"[[:bogus:]]", "b", false},
      {"[[:]", ":", true}, // `[:` without `:]` is an ordinary `[`
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a", false},
      {"\\a", "a", true},
      {"", "", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ignore_glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(IgnoreGlob, ManyStarsFailFast) {
  // Plain backtracking would try about n^8 splits; the abort rule gives up
  // once the text has run out.
  const std::string text(4000, 'a');
  EXPECT_FALSE(ignore_glob_match("*a*a*a*a*a*a*a*a*b", text.c_str()));
  EXPECT_FALSE(ignore_glob_match("**/*a*a*a*a*a*a*a*/b", (text + "/" + text).c_str()));
}

TEST(IgnoreGlob, AgreesWithThePlainRecursion) {
  // Short patterns and paths over the bytes that mean something, so stars,
  // slashes, classes and escapes meet in every arrangement.
  const char *const pieces[] = {"a", "b", "/", "*", "**", "?", "[", "]", "!", "^", "-", "\\",
                                "[:alpha:]", "[:", ":]", "[a-b]", "[!a]"};
  std::mt19937 rng(15);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int i = 0; i < 300000; ++i) {
    std::string pattern, path;
    for (std::size_t n = pick(9); n > 0; --n)
      pattern += pieces[pick(std::size(pieces))];
    for (std::size_t n = pick(11); n > 0; --n)
      path += "ab/-]"[pick(5)];
    ASSERT_EQ(ignore_glob_match(pattern.c_str(), path.c_str()),
              reference::ignore_glob_match(pattern.c_str(), path.c_str()))
        << pattern << " ~ " << path;
  }
}

ignore_verdict verdict(const char *file, const char *path, bool is_dir) {
  ignore_rule_list rules;
  ignore_rules_parse(file, rules);
  const char *slash = std::strrchr(path, '/');
  return ignore_rules_match(rules, path, slash ? slash + 1 : path, is_dir);
}

TEST(IgnoreRules, OneFile) {
  constexpr auto I = ignore_verdict::ignored, N = ignore_verdict::none,
                 R = ignore_verdict::included;
  struct {
    const char *file, *path;
    bool is_dir;
    ignore_verdict want;
  } cases[] = {
      {"foo/\n", "foo", true, I},
      {"foo/\n", "foo", false, N}, // a trailing slash: directories only
      {"foo/\n", "a/foo", true, I},
      {"foo\n", "a/b/foo", true, I}, // no slash: any depth, files and directories
      {"/foo\n", "foo", false, I},
      {"/foo\n", "a/foo", false, N},
      {"a/b\n", "a/b", false, I},
      {"a/b\n", "x/a/b", false, N}, // a slash in the middle anchors too
      {"doc/*.txt\n", "doc/a/b.txt", false, N},
      {"*.log\n!keep.log\n", "keep.log", false, R},
      {"*.log\n!keep.log\n", "x.log", false, I},
      {"!keep.log\n*.log\n", "keep.log", false, I}, // the last matching rule decides
      {"!foo/\n", "foo", true, R},
      {"foo  \n", "foo", false, I},
      {"foo\\ \n", "foo ", false, I}, // a quoted trailing space stays
      {"foo\\ \n", "foo", false, N},
      {"foo \\ \n", "foo  ", false, I},
      {"foo\t\n", "foo\t", false, I}, // only spaces are trimmed
      {"#a\n", "#a", false, N},
      {"\\#a\n", "#a", false, I},
      {"\\!a\n", "!a", false, I},
      {" #a\n", " #a", false, I}, // a comment only at the line's start
      {"a\r\nb\r\n", "b", false, I},
      {"a\r\nb", "b", false, I}, // no final line break
      {"\xEF\xBB\xBF" "a\n", "a", false, I},
      {"\n\n   \n!\n/\n", "x", false, N}, // rules that match nothing
      {"a/**\n", "a", true, N},
      {"a/**\n", "a/b/c", false, I},
      {"**/b\n", "x/y/b", true, I},
      {"x/**/\n", "x/y", false, N},
      {"x/**/\n", "x/y", true, I},
      // Git compares the bytes before the first wildcard on their own, so a
      // `**` right after them leads what is left and crosses directories.
      {"a**/b\n", "ab", false, I},
      {"a**/b\n", "ax/y/b", false, I},
      {"/a**/**/.*/\n", "a.x", true, I},
      {"a*/b\n", "ab", false, N},
  };
  for (const auto &c : cases)
    EXPECT_EQ(verdict(c.file, c.path, c.is_dir), c.want)
        << '"' << c.file << "\" on " << c.path << (c.is_dir ? "/" : "");
}

TEST(IgnoreStack, ParentExcludedCannotBeReincluded) {
  temp_tree t;
  t.create("dir/keep", kIgnoreWalkMark);
  t.create("dir/drop", kIgnoreWalkMark);
  t.create("other/keep", kIgnoreWalkMark);
  t.create(".gitignore", "dir/\n!dir/keep\nother/*\n!other/keep\n");
  EXPECT_EQ(ignore_walk(t.path()), (strings{"other/keep"}));
}

TEST(IgnoreStack, PrecedenceOfFiles) {
  temp_tree t;
  t.mkdir(".git/info");
  t.create(".git/info/exclude", "*.x\n*.y\n");
  t.create(".gitignore", "*.z\n!a.y\n");
  t.create(".ignore", "!b.z\n");
  t.create("sub/.gitignore", "!*.z\nb.x\n");
  for (const char *f : {"a.x", "a.y", "b.y", "a.z", "b.z", "sub/a.x", "sub/b.x", "sub/a.z",
                        "sib/a.z"})
    t.create(f, kIgnoreWalkMark);
  EXPECT_EQ(ignore_walk(t.path()),
            (strings{"a.y", "b.z", "sub/a.z"}));
  // `.ignore` wins over any `.gitignore`, even a deeper one.
  t.create(".ignore", "!b.x\n");
  EXPECT_EQ(ignore_walk(t.path("sub")), (strings{"a.z", "b.x"}));
}

TEST(IgnoreStack, RootBelowTheWorkTreeTop) {
  temp_tree t;
  t.mkdir(".git");
  t.create(".gitignore", "/sub/gen/\n*.o\n/top.txt\nsub/deep/*.c\n");
  t.create("sub/.gitignore", "/local\n");
  for (const char *f : {"sub/gen/a", "sub/a.o", "sub/top.txt", "sub/deep/a.c", "sub/deep/a.h",
                        "sub/local", "sub/deep/local"})
    t.create(f, kIgnoreWalkMark);
  // Rules above the root apply with their own anchors; the root's own
  // `.gitignore` is read on entering it.
  const strings below = {"deep/a.h", "deep/local", "top.txt"};
  EXPECT_EQ(ignore_walk(t.path("sub")), below);
  EXPECT_EQ(ignore_walk(t.path("sub/")), below);
  // The root is searched even when the rules above would ignore it.
  EXPECT_EQ(ignore_walk(t.path("sub/gen")), (strings{"a"}));
  // Outside a work tree no rule above the root counts.
  temp_tree u;
  u.create(".gitignore", "*.o\n");
  u.create("sub/a.o", kIgnoreWalkMark);
  EXPECT_EQ(ignore_walk(u.path("sub")), (strings{"a.o"}));
}

TEST(IgnoreStack, NestedAndLinkedWorkTrees) {
  temp_tree t;
  t.mkdir(".git/info");
  t.create(".git/info/exclude", "*.e\n");
  t.create(".gitignore", "*.x\n");
  t.mkdir("inner/.git");
  for (const char *f : {"a.x", "a.e", "inner/a.x", "inner/a.e"})
    t.create(f, kIgnoreWalkMark);
  // Inside a work tree of its own, the outer rules stop.
  EXPECT_EQ(ignore_walk(t.path()), (strings{"inner/a.e", "inner/a.x"}));
  // A linked work tree: `.git` names the git directory, whose `commondir`
  // holds `info/exclude`.
  temp_tree w;
  w.create("repo/.git/info/exclude", "*.y\n");
  w.create("repo/.git/worktrees/wt/commondir", "../..\n");
  w.create("wt/.git", "gitdir: " + w.path("repo/.git/worktrees/wt") + "\n");
  w.create("wt/a.y", kIgnoreWalkMark);
  w.create("wt/sub/b.y", kIgnoreWalkMark);
  w.create("wt/sub/c", kIgnoreWalkMark);
  EXPECT_EQ(ignore_walk(w.path("wt")), (strings{"sub/c"}));
  EXPECT_EQ(ignore_walk(w.path("wt/sub")), (strings{"c"}));
}

TEST(IgnoreStack, RulesEndWithTheirDirectory) {
  temp_tree t;
  t.create("a/.gitignore", "*.x\n/b\n");
  t.create("a/b", kIgnoreWalkMark);
  t.create("a/c/b", kIgnoreWalkMark);
  t.create("b", kIgnoreWalkMark);
  t.create("c.x", kIgnoreWalkMark);
  t.create("d/c.x", kIgnoreWalkMark);
  EXPECT_EQ(ignore_walk(t.path()), (strings{"a/c/b", "b", "c.x", "d/c.x"}));
}

} // namespace
