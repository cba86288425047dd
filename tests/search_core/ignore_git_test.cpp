// The ignore rules against git itself: random trees with nested ignore
// files, and the files the walk lets through must be exactly those that
// `git ls-files --others --exclude-standard` lists (nothing is in the index).
// Seeded; TDGREP_IGNORE_SEED and TDGREP_IGNORE_CASES widen a local run.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ignore_walk.h"
#include "support/temp_tree.h"

namespace {

using strings = std::vector<std::string>;

// Git with no configuration but the repository's own.
const char kGitEnv[] =
    "env -u XDG_CONFIG_HOME -u GIT_DIR -u GIT_WORK_TREE HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 "
    "GIT_CONFIG_GLOBAL=/dev/null git";

std::string quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool run_git(const std::string &dir, const std::string &args, std::string *out) {
  const std::string cmd = "cd " + quoted(dir) + " && " + kGitEnv + " " + args;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return false;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    text.append(buf, n);
  if (out)
    *out = text;
  return pclose(p) == 0;
}

strings git_listed(const std::string &dir) {
  std::string out;
  EXPECT_TRUE(run_git(dir, "ls-files -z --cached --others --exclude-standard", &out));
  strings files;
  for (std::size_t pos = 0, end; (end = out.find('\0', pos)) != std::string::npos; pos = end + 1)
    files.push_back(out.substr(pos, end - pos));
  std::sort(files.begin(), files.end());
  return files;
}

bool git_usable() {
  std::string out;
  return run_git("/", "--version", &out) && out.rfind("git version", 0) == 0;
}

// Names and pattern pieces over one small alphabet, so rules often hit.
const char *const kNames[] = {"a", "b", "ab", "ba", "a.x", "b.x", "c", "#c", "!b", "a b", "bin", ".h"};
const char *const kPieces[] = {"a",   "b",     "ab",    "*",   "a*",      "*.x",  "?",
                               "[ab]", "[!a]*", "[a-b]", "**",  "\\#c",    "\\!b", "c",
                               "bin", ".*",    "*b",    "a\\ b", "[[:alpha:]]", "b?",  "a**",  "**b"};

struct tree_maker {
  std::mt19937 rng;
  explicit tree_maker(unsigned seed) : rng(seed) {}
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::string rule() {
    if (chance(0.05))
      return "# comment";
    if (chance(0.03))
      return "";
    std::string r;
    if (chance(0.3))
      r += '!';
    if (chance(0.25))
      r += '/';
    const std::size_t segments = 1 + pick(3);
    for (std::size_t i = 0; i < segments; ++i) {
      if (i)
        r += '/';
      r += kPieces[pick(std::size(kPieces))];
    }
    if (chance(0.2))
      r += '/';
    if (chance(0.1))
      r += "  ";
    return r;
  }

  std::string rules_file() {
    std::string text = "# tdgrep\n"; // so that the walk reports the file, as git lists it
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      // In sequence, so that every compiler draws the same trees.
      const bool crlf = chance(0.1);
      text += rule() + (crlf ? "\r\n" : "\n");
    }
    return text;
  }

  void fill(const temp_tree &t, const std::string &dir, int depth) {
    std::set<std::string> used;
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      const std::string name = kNames[pick(std::size(kNames))];
      if (!used.insert(name).second)
        continue;
      const std::string rel = dir.empty() ? name : dir + "/" + name;
      if (depth < 3 && chance(0.4)) {
        t.mkdir(rel);
        fill(t, rel, depth + 1);
      } else {
        t.create(rel, kIgnoreWalkMark);
      }
    }
    if (chance(0.6))
      t.create(dir.empty() ? ".gitignore" : dir + "/.gitignore", rules_file());
  }
};

unsigned env_number(const char *name, unsigned fallback) {
  const char *v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string describe(const temp_tree &t) {
  std::string out;
  std::string listing;
  run_git(t.path(), "ls-files -z --others", &listing);
  for (auto it = std::filesystem::recursive_directory_iterator(t.root());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = std::filesystem::relative(it->path(), t.root()).string();
    if (it->is_directory())
      out += rel + "/\n";
    else if (it->path().filename() == ".gitignore" || rel == ".git/info/exclude")
      out += rel + ":\n" + temp_tree::read(it->path().string());
    else
      out += rel + "\n";
  }
  // The walk above passes over .git, where the work tree's excludes live.
  const std::string exclude = t.path(".git/info/exclude");
  if (std::filesystem::exists(exclude))
    out += ".git/info/exclude:\n" + temp_tree::read(exclude);
  return out;
}

TEST(IgnoreAgainstGit, RandomTrees) {
  if (!git_usable())
    GTEST_SKIP() << "git is not installed";
  const unsigned seed = env_number("TDGREP_IGNORE_SEED", 15);
  const unsigned cases = env_number("TDGREP_IGNORE_CASES", 120);
  tree_maker make(seed);
  for (unsigned i = 0; i < cases; ++i) {
    temp_tree t;
    make.fill(t, "", 0);
    ASSERT_TRUE(run_git(t.path(), "init -q", nullptr));
    if (make.chance(0.3))
      t.create(".git/info/exclude", make.rules_file());
    const strings walked = ignore_walk(t.path());
    ASSERT_EQ(walked, git_listed(t.path())) << "case " << i << " of seed " << seed << "\n"
                                            << describe(t);
    // From a directory below the top, the rules above it apply too. Only
    // directories git does not ignore: git lists nothing below those.
    strings dirs;
    for (const std::string &f : walked)
      for (std::size_t s = f.find('/'); s != std::string::npos; s = f.find('/', s + 1))
        dirs.push_back(f.substr(0, s));
    if (dirs.empty())
      continue;
    const std::string sub = dirs[make.pick(dirs.size())];
    ASSERT_EQ(ignore_walk(t.path(sub)), git_listed(t.path(sub)))
        << "case " << i << " of seed " << seed << ", root " << sub << "\n"
        << describe(t);
  }
}

} // namespace
