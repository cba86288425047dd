// A minimal walk over a tree that asks an ignore_stack about every entry,
// for tests of the rules apart from the search walk. Skips `.git` only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search_core/ignore_stack.h"

inline void ignore_walk_dir(ignore_stack &rules, const std::string &dir, const std::string &rel,
                            std::vector<std::string> &files) {
  DIR *d = opendir(dir.c_str());
  if (!d)
    return;
  rules.enter(dirfd(d), rel.empty() ? "" : rel.substr(rel.rfind('/') + 1).c_str());
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".git")
      continue;
    struct stat st;
    const std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) != 0)
      continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    if (rules.is_ignored(name.c_str(), is_dir))
      continue;
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    if (is_dir)
      ignore_walk_dir(rules, path, sub, files);
    else
      files.push_back(sub);
  }
  rules.leave();
  closedir(d);
}

// The files below `root` that the rules let through, relative to it, sorted.
inline std::vector<std::string> ignore_walk(const std::string &root) {
  ignore_stack rules;
  rules.begin(root.c_str());
  std::vector<std::string> files;
  ignore_walk_dir(rules, root, "", files);
  std::sort(files.begin(), files.end());
  return files;
}
