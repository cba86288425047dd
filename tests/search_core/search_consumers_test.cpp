// One table of searches run through both consumers of the match events:
// the collected report and the stream must give the same match objects in
// the same order, and the same count.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/json.h"
#include "grep_core/text/text_file.h"
#include "search_core/search_report.h"
#include "search_core/search_stream.h"
#include "support/temp_tree.h"

namespace {

// The stream callback gets only the JSON text and no user pointer, so its matches reach
// from_stream through this variable. Being per thread, it shows from_stream only what was
// delivered on the thread that called it.
thread_local std::vector<std::string> s_streamed;
void collect(const char *json) { s_streamed.emplace_back(json); }

struct collected {
  std::vector<std::string> matches; // each match object as compact text
  // Stays -1 when there is no report, which keeps that apart from a search that found nothing.
  int total_matches = -1;
};

// The report's match objects, each written again as compact text, and its
// total; an empty record when there is no report.
collected from_report(const std::string &root, const char *pattern, const char *options) {
  collected out;
  td_unique_text text(grep_core_search_json(root.c_str(), pattern, options));
  if (!text)
    return out;
  td_json_document doc;
  EXPECT_TRUE(td_json_parse_strict(doc, text.get())) << text.get();
  for (const td_json_value &m : doc["matches"].GetArray()) {
    // A fresh buffer for each match keeps one object per string. The stream's text is compared as
    // delivered, so member order, escaping and spacing must agree too.
    td_json_buffer buffer;
    td_json_writer writer(buffer);
    m.Accept(writer);
    out.matches.emplace_back(buffer.GetString(), buffer.GetSize());
  }
  out.total_matches = doc["total_matches"].GetInt();
  return out;
}

collected from_stream(const std::string &root, const char *pattern, const char *options) {
  // Drops the previous case's matches, which would otherwise be counted again.
  s_streamed.clear();
  collected out;
  out.total_matches = grep_core_search_stream(root.c_str(), pattern, options, collect);
  out.matches = s_streamed;
  return out;
}

TEST(SearchConsumers, ReportAndStreamGiveTheSameMatchObjects) {
  temp_tree t;
  t.create("src/a.c", "int alpha;\n/* TODO alpha */\nint beta;\r\nalphabet\n");
  // The literal is split after \xBF because the hex escape would take the following "a" as another
  // digit. This mark is not at the file's start, so `^alpha` does not match its line.
  t.create("src/b.txt", "Alpha\nALPHA_X\n\n\xEF\xBB\xBF" "alpha\n");
  t.create("src/sub/c.md", "alpha beta alpha\nno\nbeta\n");
  // The explicit length keeps the NUL bytes; without it the string would end at the first one.
  t.create("src/utf16.txt", std::string("\xFF\xFE" "a\0l\0p\0h\0a\0\n\0", 14));
  // This file and the next two hold the pattern but add nothing to the expected counts: a dot
  // directory, a `build` directory and a file with a NUL.
  t.create("src/.hidden/h.c", "alpha\n");
  t.create("src/build/x.c", "alpha\n");
  t.create("src/bin.dat", std::string("alpha\0", 6));
  const std::string root = t.path("src");
  const std::string one_file = t.path("src/a.c");
  struct {
    std::string root;
    const char *pattern;
    const char *options;
    // Counts matching lines, not occurrences: "alpha beta alpha" is one. Plain "alpha" gives 3 in
    // a.c and 1 each in b.txt, c.md and utf16.txt, so 6.
    size_t expected; // match objects
  } cases[] = {
      {root, "alpha", nullptr, 6},
      {root, "alpha", R"({"ignore_case":true})", 8},
      {root, "alpha", R"({"whole_word":true,"context_lines":1})", 5},
      {root, "alpha", R"({"ignore_case":true,"whole_word":true})", 6},
      {root, "^alpha|beta$", R"({"regex":true})", 4},
      {root, "a[lp]+h", R"({"regex":true,"ignore_case":true,"context_lines":2})", 8},
      {root, "alpha", R"({"max_results":3,"context_lines":9})", 3},
      {root, "alpha", R"({"include_globs":"*.c","exclude_dirs":["sub"]})", 3},
      {root, "", nullptr, 0},
      {root, "", R"({"regex":true,"max_results":4})", 4},
      {one_file, "alpha", R"({"context_lines":-1})", 3},
      {t.path("missing"), "alpha", nullptr, 0},
  };
  for (const auto &c : cases) {
    const collected report = from_report(c.root, c.pattern, c.options);
    const collected stream = from_stream(c.root, c.pattern, c.options);
    const std::string what = std::string(c.pattern) + " " + (c.options ? c.options : "null") + " in " + c.root;
    EXPECT_EQ(report.matches, stream.matches) << what;
    EXPECT_EQ(report.total_matches, stream.total_matches) << what;
    // The fixed number catches both consumers being wrong in the same way. For the missing root it
    // also demands a real report with total 0, since no report would leave -1.
    EXPECT_EQ(report.matches.size(), c.expected) << what;
    EXPECT_EQ(report.total_matches, static_cast<int>(c.expected)) << what;
  }
}

} // namespace
