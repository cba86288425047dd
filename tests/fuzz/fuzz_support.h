// Shared pieces of the fuzz targets that run whole searches, reads and
// edits: a scratch directory for the process, a failure that aborts (so
// libFuzzer and the replay both stop on it), and the match objects of a
// report or a stream as compact texts.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "grep_core/base/json.h"

namespace fuzz {

[[noreturn]] inline void fail(const std::string &what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// A directory of this process's own, removed at exit.
inline const std::string &scratch_dir() {
  static const struct scratch {
    std::string dir;
    scratch() {
      dir = (std::filesystem::temp_directory_path() / "tdgrep-fuzz-XXXXXX").string();
      if (!mkdtemp(dir.data()))
        fail("mkdtemp");
    }
    ~scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } s;
  return s.dir;
}

inline void write_file(const std::string &path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    fail("cannot write " + path);
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One JSON value written again as compact text.
inline std::string compact(const td_json_value &v) {
  td_json_buffer buffer;
  td_json_writer writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A search's answer: its match objects and total, or that it did not run.
struct search_answer {
  bool ran = false;
  std::vector<std::string> matches;
  int total = 0;
};

// Checks that `text` is a strict report (or, when `error_head` starts it,
// the error document) and returns its matches.
inline search_answer read_report(const std::string &text, std::string_view error_head) {
  search_answer a;
  td_json_document doc;
  if (!td_json_parse_strict(doc, text) || !doc.IsObject())
    fail("report is not strict JSON: " + text);
  if (text.rfind(error_head, 0) == 0) {
    if (!doc.HasMember("error") || !doc["error"].IsString())
      fail("error document without its message: " + text);
    return a;
  }
  if (!doc.HasMember("matches") || !doc["matches"].IsArray() || !doc.HasMember("total_matches") ||
      !doc["total_matches"].IsInt() || !doc.HasMember("files_searched"))
    fail("report without its members: " + text);
  a.ran = true;
  for (const td_json_value &m : doc["matches"].GetArray())
    a.matches.push_back(compact(m));
  a.total = doc["total_matches"].GetInt();
  if (a.total != static_cast<int>(a.matches.size()))
    fail("total_matches differs from the match objects: " + text);
  return a;
}

} // namespace fuzz
