// Fuzz target: the options JSON of a search, over a small tree that holds
// every kind of file a walk meets (filtered names, excluded directories, a
// link, CR line breaks, UTF-16, bytes that are not UTF-8, a binary file).
//
// Input: the options text. The collected report must be strict JSON (a
// report or the error document), its total must match its objects, and the
// stream must deliver exactly the report's match objects, in order, and
// return its total (or -1 exactly when the report is the error document).
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/options_fuzz tests/fuzz/corpus/options_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "grep_core/text/text_file.h"
#include "search_core/search_report.h"
#include "search_core/search_stream.h"

namespace {

const std::string &tree_root() {
  static const std::string root = [] {
    const std::string r = fuzz::scratch_dir() + "/options";
    fuzz::write_file(r + "/a.c", "int alpha;\n/* al */\n");
    fuzz::write_file(r + "/sub/b.txt", "Alpha\r\nbeta\rALPHA al\n");
    fuzz::write_file(r + "/sub/deep/c.md", "al al al\n");
    fuzz::write_file(r + "/build/x.c", "alpha\n");
    fuzz::write_file(r + "/.hidden/h.c", "alpha\n");
    fuzz::write_file(r + "/.dot.c", "alpha\n");
    fuzz::write_file(r + "/caf\xE9.txt", "caf\xE9 al\n");
    fuzz::write_file(r + "/u16.txt", std::string("\xFF\xFE" "a\0l\0\n\0", 8));
    fuzz::write_file(r + "/bin.dat", std::string("al\0", 3));
    if (symlink("sub", (r + "/link").c_str()) != 0)
      fuzz::fail("symlink");
    return r;
  }();
  return root;
}

std::vector<std::string> *s_streamed = nullptr;
void keep(const char *json) { s_streamed->emplace_back(json); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const std::string options(text, size ? strnlen(text, size) : 0); // a C text, as the exports take it
  const std::string &root = tree_root();
  for (const char *pattern : {"al", "a[lp]"}) {
    td_unique_text report(grep_core_search_json(root.c_str(), pattern, options.c_str()));
    td_unique_text doc(report ? nullptr : build_search_error_document());
    const std::string text = report ? report.get() : doc ? doc.get() : "";
    const fuzz::search_answer a = fuzz::read_report(text, SEARCH_ERROR_DOC_HEAD);
    std::vector<std::string> streamed;
    s_streamed = &streamed;
    const int count = grep_core_search_stream(root.c_str(), pattern, options.c_str(), keep);
    if (!a.ran) {
      if (count != -1 || !streamed.empty())
        fuzz::fail("the report failed, the stream ran: " + options);
      continue;
    }
    if (count != a.total || streamed != a.matches)
      fuzz::fail("stream and report differ for " + options);
    for (const std::string &m : a.matches)
      if (m.rfind("{\"file\":\"" + root + "/", 0) != 0)
        fuzz::fail("match outside the tree: " + m);
  }
  return 0;
}
