// grep_search_json as a host sees it: the report, the error document of a
// failed search, and threads that search at once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_string.h"
#include "support/report_text.h"
#include "support/threads.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

// The start shared by error documents, up to the colon after "error". The duration is a fixed 0
// here, so a whole error document can be compared byte for byte without zero_duration.
constexpr char kErrorHead[] =
    "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0,\"matches\":[],\"error\":";


// The "error" member of an error document that must be strict JSON and
// valid UTF-8 within 512 bytes: the fixed head, one JSON string, "}".
std::string error_member(const char *doc) {
  const std::string text = doc;
  // 511 characters and the terminating NUL, which size() leaves out, make up the 512 bytes.
  EXPECT_LE(text.size(), 511u);
  EXPECT_EQ(text.rfind(kErrorHead, 0), 0u) << text;
  // sizeof counts the array's NUL as well, so one less is the offset of the first byte after the
  // head.
  const std::size_t head = sizeof kErrorHead - 1;
  std::string error;
  std::size_t used = 0;
  // The size test must come first: the EXPECTs above do not end the function, and substr past the
  // end of a short text would throw. `used` is where the JSON string ended, so anything but a
  // single "}" after it fails.
  const bool strict = text.size() > head && read_json_string(std::string_view(text).substr(head), &error, &used) &&
                      text.substr(head + used) == "}";
  EXPECT_TRUE(strict) << text;
  return strict ? error : "<invalid>";
}

TEST(SearchJson, ReportThroughTheExport) {
  temp_tree t;
  const std::string f = t.create("src/a.c", "int x;\n/* TODO: y */\n");
  const std::string root = t.root().string();
  EXPECT_EQ(zero_duration(grep_search_json(root.c_str(), "todo", "{\"ignore_case\":true}")),
            "{\"matches\":[{\"file\":\"" + f + "\",\"line\":2,\"col\":4,\"text\":\"/* TODO: y */\","
            "\"context\":[]}],\"total_matches\":1,\"files_searched\":1,\"duration_ms\":0}");
}

TEST(SearchJson, ErrorDocumentForMissingArgumentsAndBadOptions) {
  EXPECT_EQ(std::string(grep_search_json(nullptr, "x", nullptr)),
            std::string(kErrorHead) + "\"root_path and pattern are required\"}");
  EXPECT_EQ(std::string(grep_search_json(".", "x", "{\"include_globs\": \"*.c\", oops}")),
            std::string(kErrorHead) +
                "\"Invalid JSON in options: {\\\"include_globs\\\": \\\"*.c\\\", oops}\"}");
  // The last-error text holds the options as they were passed; only the document escapes their
  // quotes.
  EXPECT_STREQ(grep_last_error(), "Invalid JSON in options: {\"include_globs\": \"*.c\", oops}");
}

TEST(SearchJson, LongMessageIsCutAtACharacterBoundaryWithin512Bytes) {
  // Multi-byte characters, quotes and control characters at every alignment,
  // so some cut falls inside a character or an escape.
  for (int shift = 0; shift < 6; ++shift) {
    std::string options = "{" + std::string(shift, 'x');
    // Each round adds 2 + 1 + 1 + 4 = 8 bytes, so the options pass 1,600 bytes before any
    // escaping.
    for (int i = 0; i < 200; ++i)
      options += "\xC3\xA9\"\x01\xF0\x9F\x98\x80";
    const char *doc = grep_search_json(".", "x", options.c_str());
    EXPECT_GE(std::string(doc).size(), 500u); // filled, short of no whole escape
    const std::string message = error_member(doc);
    const std::string full = "Invalid JSON in options: " + options;
    // An empty message would pass the prefix comparison below, so a minimum length is asked for
    // first.
    EXPECT_GT(message.size(), 200u);
    EXPECT_EQ(full.compare(0, message.size(), message), 0) << shift;
  }
}

TEST(SearchJson, TextThatIsNotUtf8IsReportedAndTheErrorDocumentStaysUtf8) {
  temp_tree t;
  t.create("clean.txt", "match\n");
  t.create("caf\xE9.txt", "caf\xE9 match\n");
  const std::string root = t.root().string();
  const std::string report = grep_search_json(root.c_str(), "match", nullptr);
  // The column counts bytes of the file's own line: c, a, f, the bad byte and the space come
  // before "match", hence 6, although U+FFFD takes three bytes in the text.
  EXPECT_NE(report.find("{\"file\":\"" + root + "/caf\xEF\xBF\xBD.txt\",\"line\":1,\"col\":6,"
                        "\"text\":\"caf\xEF\xBF\xBD match\",\"context\":[]}"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"total_matches\":2,\"files_searched\":2,"), std::string::npos) << report;
  // A last-error text that holds such bytes (here the options quoted back)
  // still gives an error document of valid UTF-8.
  const std::string bad_options = "{\xE9\xE1\x80";
  EXPECT_EQ(error_member(grep_search_json(root.c_str(), "match", bad_options.c_str())),
            "Invalid JSON in options: {\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(std::string(grep_last_error()), "Invalid JSON in options: " + bad_options);
}

// The callback receives only the text, with no context argument, so a thread's results are
// gathered in a variable of its own.
thread_local std::vector<std::string> s_streamed;
void collect(const char *json) { s_streamed.emplace_back(json); }

TEST(SearchJson, ThreadsSeeTheirOwnResultsAndErrors) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  temp_tree t;
  // Each thread searches its own directory for its own token, so a result that strayed from
  // another thread shows.
  for (int i = 0; i < kThreads; ++i)
    for (int k = 0; k < 3; ++k)
      t.create("t" + std::to_string(i) + "/f" + std::to_string(k) + ".txt",
               "line\ntoken" + std::to_string(i) + " here\n");
  const int failures = run_on_threads(kThreads, [&](int i) {
    int failures = 0;
    const std::string id = std::to_string(i);
    const std::string root = t.path("t" + id);
    const std::string token = "token" + id;
    const std::string bad_options = "{bad " + id;
    const std::string want_error = "Invalid JSON in options: " + bad_options;
    for (int r = 0; r < kRounds; ++r) {
      // The pointer is kept across the grep_read_lines call and copied only afterwards; copying it
      // earlier would leave that promise untested.
      const char *report = grep_search_json(root.c_str(), token.c_str(), "{\"context_lines\":1}");
      // Reading in between does not disturb this thread's report.
      const std::string excerpt = grep_read_lines((root + "/f0.txt").c_str(), 2, 2);
      const std::string text = report;
      if (excerpt != "2: " + token + " here\n" ||
          text.find("\"total_matches\":3,\"files_searched\":3") == std::string::npos ||
          text.find("\"text\":\"" + token + " here\",\"context\":[\"line\",\"" + token + " here\"]") ==
              std::string::npos)
        ++failures;
      // The vector outlives a round, so without this the second round would count six texts.
      s_streamed.clear();
      // The order matters: the search fills s_streamed, then its size is checked, and only then is
      // element 2 read.
      if (grep_search_stream(root.c_str(), token.c_str(), nullptr, collect) != 3 || s_streamed.size() != 3 ||
          s_streamed[2].find(token) == std::string::npos)
        ++failures;
      if (error_member(grep_search_json(root.c_str(), token.c_str(), bad_options.c_str())) != want_error ||
          grep_last_error() != want_error)
        ++failures;
    }
    return failures;
    });
  EXPECT_EQ(failures, 0);
}

} // namespace
