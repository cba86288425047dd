// The files the search walk lets through with the ignore rules on (dot
// files and built-in directory names taken too, as git takes them), for the
// ignore tests: the walk reports a file when it holds "tdgrep".
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "search_run.h"

inline constexpr char kIgnoreWalkMark[] = "tdgrep\n";

// Paths relative to `root`, sorted.
inline std::vector<std::string> ignore_walk(const std::string &root) {
  const search_run run =
      run_search(root, "tdgrep", R"({"gitignore":true,"hidden":true,"builtin_excludes":false})");
  std::vector<std::string> files;
  for (const recorded_event &e : run.events) {
    if (e.path.compare(0, root.size(), root) != 0 || e.path.size() <= root.size() + 1)
      throw std::runtime_error("walk path outside the root: " + e.path);
    files.push_back(e.path.substr(root.size() + 1));
  }
  std::sort(files.begin(), files.end());
  return files;
}
