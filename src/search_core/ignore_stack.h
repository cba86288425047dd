// The ignore rules in force at the walk's current directory: one level per
// directory from the top of the git work tree (or the search root, outside
// one) down to the directory being read. A level is read when the walk
// enters its directory and released when the walk leaves it. A copy shares
// the levels it holds (they never change once read), so a threaded walk
// hands each directory the rules of its parent cheaply.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "search_core/ignore_rules.h"

class ignore_stack {
public:
  // Reads the rules above a walk rooted at `root_path`: when the root lies
  // inside a git work tree, the `.gitignore` and `.ignore` files of the
  // directories from the work tree's top down to the root's parent, and the
  // work tree's `info/exclude`. The root itself is never judged.
  void begin(const char *root_path);
  // Reads the rules of the directory the walk has just opened: `dir_fd`
  // is open on it, `name` is its bare name (ignored for the root, the first
  // directory entered). A directory holding `.git` starts a work tree of its
  // own: the rules above it no longer apply and its `info/exclude` does.
  void enter(int dir_fd, const char *name);
  void leave();
  // True when an entry of the current directory is ignored. Precedence:
  // `.ignore` files over `.gitignore` files over `info/exclude`; among
  // files of one kind, the deeper one; within a file, the later rule.
  bool is_ignored(const char *name, bool is_dir) const;

private:
  struct level {
    std::size_t base_len = 0;  // the length of `path_` while this level is current
    std::size_t top_index = 0; // the level of this work tree's top: none above it applies
    ignore_rule_list dot_ignore, gitignore, exclude;
  };
  void push(int dir_fd, bool top);

  std::vector<std::shared_ptr<const level>> levels_;
  mutable std::string path_; // the current directory, relative to the work tree's top
  std::string root_rel_; // the root's path relative to the work tree's top
  bool root_entered_ = false;
};
