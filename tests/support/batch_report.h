// Reading what tests need from a batch report through the public interface:
// the strings of a member wherever it occurs, and a tree's files as bytes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/json_string.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

// Every string value of the member `key` in `report`, in order.
inline std::vector<std::string> member_strings(std::string_view report, std::string_view key) {
  std::vector<std::string> out;
  const std::string tag = "\"" + std::string(key) + "\":\"";
  for (size_t at = report.find(tag); at != std::string_view::npos; at = report.find(tag, at + 1)) {
    std::string value;
    size_t used = 0;
    if (read_json_string(report.substr(at + tag.size() - 1), &value, &used))
      out.push_back(value);
  }
  return out;
}

// Runs a batch with `dir` as the working directory (in a child, so the
// test's own stays), for texts with relative paths.
inline std::string batch_in(const std::string &dir, const std::string &json) {
  return in_child([&] {
    if (::chdir(dir.c_str()) != 0)
      _exit(2);
    return std::string(grep_batch_replace_json(json.c_str()));
  });
}

// Every regular file under `root` (hidden ones too) by relative path.
inline std::map<std::string, std::string> tree_files(const std::filesystem::path &root) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink())
      files[std::filesystem::relative(e.path(), root).string()] = temp_tree::read(e.path().string());
  return files;
}
