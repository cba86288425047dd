// Fuzz target: batch edit instructions over a scratch tree rebuilt for
// every input (plain, CRLF, UTF-8 with a mark, UTF-16, a symlink, a hard
// link), with the working directory there so the instructions name files
// by their bare names.
//
// Input: the instructions text, every member of a batch included (guards,
// anchors, whole-file and pattern items, "dry_run", "atomic", "undo", "diff",
// "within"); texts whose strings hold a '/' or a ".." are passed over, so
// no edit or search can reach outside the tree (a text that does not parse
// is refused by the library's same strict parse). The report must be strict
// JSON with its four members; every file must hold its old bytes or bytes
// that load; no temporary file may be left and the symlink must stay one; a
// report of no change must leave every file as it was, and the count of
// files changed must not exceed what changed.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/batch_fuzz tests/fuzz/corpus/batch_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "edit_core/batch_edit.h"
#include "fuzz/fuzz_support.h"
#include "grep_core/text/text_file.h"
#include "replace_core/tree_replace.h"

namespace {

const std::map<std::string, std::string> kFiles = {
    {"a.txt", "one\ntwo\nthree\nfour\n"},
    {"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
    {"bom.txt", "\xEF\xBB\xBFone\ntwo\n"},
    {"u16.txt", std::string("\xFF\xFE" "o\0n\0e\0\n\0t\0w\0o\0\n\0", 18)},
    {"cr.txt", "one\rtwo\rthree"},
};

// Any string of the text holding a '/' (escaped or not) could name a file
// outside the tree.
bool names_only_the_tree(const td_json_value &v) {
  if (v.IsString()) {
    const std::string_view s(v.GetString(), v.GetStringLength());
    return s.find('/') == std::string_view::npos && s.find("..") == std::string_view::npos;
  }
  if (v.IsArray()) {
    for (const td_json_value &e : v.GetArray())
      if (!names_only_the_tree(e))
        return false;
  } else if (v.IsObject()) {
    for (const auto &m : v.GetObject())
      if (!names_only_the_tree(m.name) || !names_only_the_tree(m.value))
        return false;
  }
  return true;
}

void rebuild(const std::string &dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  for (const auto &[name, bytes] : kFiles)
    fuzz::write_file(dir + "/" + name, bytes);
  if (symlink("a.txt", (dir + "/link.txt").c_str()) != 0 ||
      link((dir + "/crlf.txt").c_str(), (dir + "/hard.txt").c_str()) != 0)
    fuzz::fail("links");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The library takes a C text: its part up to the first NUL.
  const char *text = reinterpret_cast<const char *>(data);
  const std::string json(text, size ? strnlen(text, size) : 0);
  {
    td_json_document doc;
    if (td_json_parse_strict(doc, json) && !names_only_the_tree(doc))
      return 0;
  }
  // A text that does not parse is refused by the same parse, untouched.
  const std::string dir = fuzz::scratch_dir() + "/batch";
  rebuild(dir);
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || chdir(dir.c_str()) != 0)
    fuzz::fail("chdir");
  td_unique_text report(grep_core_batch_replace_json(json.c_str(), expand_pattern_item));
  if (fchdir(here) != 0)
    fuzz::fail("fchdir");
  close(here);
  if (!report)
    fuzz::fail("no report for " + json);

  td_json_document doc;
  if (!td_json_parse_strict(doc, report.get()) || !doc.IsObject() || !doc.HasMember("success") ||
      !doc["success"].IsBool() || !doc.HasMember("files_modified") || !doc["files_modified"].IsInt() ||
      !doc.HasMember("total_edits") || !doc.HasMember("errors") || !doc["errors"].IsArray())
    fuzz::fail(std::string("not a batch report: ") + report.get());
  int changed = 0;
  for (const auto &[name, bytes] : kFiles) {
    const std::string path = dir + "/" + name;
    const std::string now = fuzz::read_file(path);
    if (now == bytes)
      continue;
    ++changed;
    td_unique_text again(read_file_to_utf8_whole(path.c_str(), nullptr, nullptr, nullptr));
    if (!again)
      fuzz::fail(name + " was left unreadable by " + json);
  }
  if (!std::filesystem::is_symlink(dir + "/link.txt"))
    fuzz::fail("the symlink was replaced by " + json);
  if (fuzz::read_file(dir + "/hard.txt") != fuzz::read_file(dir + "/crlf.txt"))
    fuzz::fail("the hard links were split by " + json);
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".tdg~") != std::string::npos)
      fuzz::fail("temporary file left by " + json);
  const int modified = doc["files_modified"].GetInt();
  // A dry run and a refused atomic batch report 0 and change nothing.
  // Files the batch created are not among kFiles, so only a bound holds.
  if (modified < changed || (doc["success"].GetBool() && !doc["errors"].Empty()))
    fuzz::fail(std::string("report does not match the files: ") + report.get());
  return 0;
}
