// A temporary directory that tests fill inline and that removes itself.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

class temp_tree {
public:
  // Under `base` when given (a memory file system, for tests that store
  // thousands of times), else in the temporary directory.
  explicit temp_tree(const std::filesystem::path &base = {}) {
    std::string tmpl =
        ((base.empty() ? std::filesystem::temp_directory_path() : base) / "tdgrep-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  temp_tree(const temp_tree &) = delete;
  temp_tree &operator=(const temp_tree &) = delete;
  ~temp_tree() {
    std::error_code ec;
    // Restore permissions a test may have taken away, so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink(ec) && it->is_directory(ec))
        ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path &root() const { return root_; }
  std::string path(std::string_view rel = "") const { return (root_ / rel).string(); }

  // Writes `bytes` to `rel`, creating parent directories; returns the path.
  std::string create(std::string_view rel, std::string_view bytes) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
      throw std::runtime_error("cannot write " + p.string());
    return p.string();
  }

  std::string mkdir(std::string_view rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p.string();
  }

  std::string symlink(std::string_view target, std::string_view rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
      throw std::runtime_error("symlink failed");
    return p.string();
  }

  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

private:
  std::filesystem::path root_;
};
