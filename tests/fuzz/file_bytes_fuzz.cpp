// Fuzz target: the bytes of one file through read, search and edit.
//
// Input: the file's bytes. The excerpt of the whole file must number the
// lines the line splitter makes of the loaded text; a literal search and a
// pattern search must each give a strict report whose lines are those of
// the excerpt that hold a match (when the file is not binary); and a
// replacement of one line, when it succeeds, must show in the next excerpt
// of that line, while a refused one leaves the bytes as they were.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/file_bytes_fuzz tests/fuzz/corpus/file_bytes_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edit_core/line_edit.h"
#include "fuzz/fuzz_support.h"
#include "grep_core/text/line_array.h"
#include "grep_core/text/text_file.h"
#include "read_core/read_lines.h"
#include "search_core/search_report.h"

namespace {

// The "line" members of a report's match objects.
std::vector<int> lines_of(const fuzz::search_answer &a) {
  std::vector<int> out;
  for (const std::string &m : a.matches) {
    td_json_document d;
    if (!td_json_parse_strict(d, m) || !d.HasMember("line") || !d["line"].IsInt())
      fuzz::fail("match object without a line: " + m);
    out.push_back(d["line"].GetInt());
  }
  return out;
}

std::string excerpt(const std::string &path, int start, int end) {
  td_unique_text text(grep_core_read_lines(path.c_str(), start, end));
  return text ? text.get() : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string path = fuzz::scratch_dir() + "/file.txt";
  fuzz::write_file(path, bytes);

  uint64_t length = 0;
  td_unique_text loaded(read_file_to_utf8(path.c_str(), &length, nullptr, nullptr));
  if (!loaded)
    fuzz::fail("a plain file did not load");
  line_array lines;
  if (!split_into_lines(loaded.get(), &lines))
    fuzz::fail("split");
  line_array_guard guard(&lines);
  std::string want;
  for (int32_t i = 0; i < lines.line_count; ++i)
    want += std::to_string(i + 1) + ": " + lines.lines[i] + "\n";
  if (excerpt(path, 0, 0) != want)
    fuzz::fail("the excerpt numbers other lines than the splitter");

  // Search: a literal and a pattern, against the lines that hold them.
  const bool binary = is_binary_buffer(loaded.get(), length);
  const struct {
    const char *pattern, *options, *needle;
  } searches[] = {{"a", "{}", "a"}, {"b[0-9]*c", "{\"regex\":true}", nullptr}};
  for (const auto &s : searches) {
    td_unique_text report(grep_core_search_json(path.c_str(), s.pattern, s.options));
    if (!report)
      fuzz::fail("no report");
    const fuzz::search_answer a = fuzz::read_report(report.get(), SEARCH_ERROR_DOC_HEAD);
    if (!a.ran)
      fuzz::fail(std::string("search failed: ") + report.get());
    std::vector<int> expected;
    for (int32_t i = 0; i < lines.line_count && !binary; ++i) {
      const std::string line = lines.lines[i];
      bool hit;
      if (s.needle) {
        hit = line.find(s.needle) != std::string::npos;
      } else {
        hit = false;
        for (std::size_t b = line.find('b'); b != std::string::npos && !hit; b = line.find('b', b + 1)) {
          std::size_t k = b + 1;
          while (k < line.size() && line[k] >= '0' && line[k] <= '9')
            ++k;
          hit = k < line.size() && line[k] == 'c';
        }
      }
      if (hit)
        expected.push_back(i + 1);
    }
    if (lines_of(a) != expected)
      fuzz::fail(std::string("search lines differ from the excerpt's for ") + s.pattern);
  }

  // Edit round-trip on a line chosen by the first byte.
  const int target = size ? 1 + data[0] % (lines.line_count + 1) : 1;
  if (grep_core_replace_lines(path.c_str(), target, target, "EDITED") == 0) {
    if (excerpt(path, target, target) != std::to_string(target) + ": EDITED\n")
      fuzz::fail("the edit does not show in the next read");
  } else if (fuzz::read_file(path) != bytes) {
    fuzz::fail("a refused edit changed the file");
  }
  return 0;
}
