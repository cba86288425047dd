// grep_search_each as a host sees it: its fields are the stream's match
// objects, unencoded, under every option and thread count, with the same
// counts, stops and last-error texts; the host's pointer and its answer.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "support/utf8_reference.h"
#include "tandrel_grep.h"

// Runs the same searches through grep_search_each and through the JSON exports, and compares the
// outcomes. The callbacks turn each call's fields into the text the stream would have written, so
// whole result lists can be compared as strings, order included. A helper lays down the files,
// others build the options text, run one search and hand back its texts, count and last error.
// Before a comparison of error texts both sides make the same failing read, so they start from the
// same last error. Further tests take the early stop, the binary flag, the closing summary and the
// binding by symbol version.
static_assert(std::is_standard_layout_v<grep_match> && std::is_trivially_copyable_v<grep_match>);
static_assert(offsetof(grep_match, size) == 0, "the size member leads, so every version has it");

namespace {

// A JSON string as the library's writer writes it.
std::string quoted(std::string_view bytes) {
  // Invalid sequences are replaced before the escaping, so the loop sees valid UTF-8 and can copy
  // the bytes of multi-byte characters one at a time.
  const std::string text = reference_replace_invalid_utf8(bytes);
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04X", c);
        out += esc;
      } else {
        out += ch;
      }
    }
  }
  return out + "\"";
}

// The stream's text of the match the fields describe.
std::string as_json(const grep_match &m) {
  // Names and lines are taken by pointer and length, so a NUL inside a line does not cut the text
  // short.
  std::string out = "{\"file\":" + quoted({m.file, m.file_length}) +
                    ",\"line\":" + std::to_string(m.line) + ",\"col\":" + std::to_string(m.col);
  // The pointer decides whether the member appears: null means the list was not asked for, and
  // then no empty array is written. The context array below is written even when it has no lines.
  if (m.submatches) {
    out += ",\"submatches\":[";
    for (std::size_t k = 0; k < m.submatch_count; ++k)
      out += std::string(k ? "," : "") + "{\"col\":" + std::to_string(m.submatches[k].col) +
             ",\"len\":" + std::to_string(m.submatches[k].len) + "}";
    out += "]";
  }
  out += ",\"text\":" + quoted({m.text, m.text_length}) + ",\"context\":[";
  for (std::size_t k = 0; k < m.context_count; ++k)
    out += std::string(k ? "," : "") + quoted({m.context[k].text, m.context[k].length});
  return out + "]}";
}

// Result of one run through either function. A stream run fills texts, error and count only; the
// lengths and the two flags come from keep_match.
struct each_run {
  std::vector<std::string> texts;
  std::vector<int32_t> lengths; // match_length of each match
  std::string error;
  int64_t count = 0;
  bool off_thread = false; // a call came on another thread than the caller's
  bool bad_shape = false;  // a field broke the structure's promises
};

// What keep_match reaches through user_data. It lives on the stack of search_each, which is enough
// because the calls come while the search runs.
struct host_state {
  each_run *run;
  std::thread::id caller;
  int64_t stop_after; // answer non-zero at this match (0: never)
};

// Copies what it needs into the run during the call and keeps no pointer from the match. The flags
// are gathered with |=, so one bad call marks the whole run, and the test reports it after the
// search.
int keep_match(const grep_match *m, void *user_data) {
  auto *h = static_cast<host_state *>(user_data);
  each_run &r = *h->run;
  r.texts.push_back(as_json(*m));
  r.lengths.push_back(m->match_length);
  r.off_thread |= std::this_thread::get_id() != h->caller;
  // Columns count from 1, so the match ends at col - 1 + length: "hit" in "one hit" has col 5 and
  // length 3, and 4 + 3 = 7 is the line's length. An empty match just past the last byte passes
  // too. The sign checks come first because col 0 with length 1 would add up to 0 and pass.
  const bool in_line = m->col >= 1 && m->match_length >= 0 &&
                       static_cast<std::size_t>(m->col - 1 + m->match_length) <= m->text_length;
  // The index is checked against the count before it is used, and the context line it picks must
  // equal the matched line byte for byte.
  const bool context_holds_line =
      m->context_count == 0 ||
      (m->context_match < m->context_count &&
       std::string_view(m->context[m->context_match].text, m->context[m->context_match].length) ==
           std::string_view(m->text, m->text_length));
  // When the list is there, its first entry must repeat the match's own column and length.
  const bool first_sub = m->submatch_count == 0 ||
                         (m->submatches[0].col == m->col && m->submatches[0].len == m->match_length);
  // Both strings must have a NUL right after their stated length, and each list pointer must be
  // null exactly when its count is 0.
  r.bad_shape |= m->size != sizeof(grep_match) || m->file[m->file_length] != '\0' ||
                 m->text[m->text_length] != '\0' || !in_line || !context_holds_line || !first_sub ||
                 (m->context_count == 0) != (m->context == nullptr) ||
                 (m->submatch_count == 0) != (m->submatches == nullptr);
  // The match was stored above, so the size already counts it: with stop_after 1 the first call
  // answers 1. With 0 the answer stays 0 and the search runs to its end.
  return h->stop_after > 0 && static_cast<int64_t>(r.texts.size()) >= h->stop_after;
}

each_run search_each(const std::string &root, const char *pattern, const std::string &options,
                     int64_t stop_after = 0) {
  each_run r;
  // A read of a path that does not exist, made here and in search_stream alike, so that a
  // difference in the error texts comes from the searches and not from what ran before them.
  grep_read_lines("/nonexistent/sentinel", 1, 1);
  host_state h{&r, std::this_thread::get_id(), stop_after};
  r.count = grep_search_each(root.c_str(), pattern, options.c_str(), keep_match, &h);
  // Copied into a string at once, before another call into the library can change the last error.
  r.error = grep_last_error();
  return r;
}

// The stream's callback has no user_data, so it finds its vector here. Being thread_local, the
// pointer is null on other threads: keep_text works only on the thread that set it.
thread_local std::vector<std::string> *s_texts;
void keep_text(const char *json) { s_texts->emplace_back(json); }

each_run search_stream(const std::string &root, const char *pattern, const std::string &options) {
  each_run r;
  grep_read_lines("/nonexistent/sentinel", 1, 1);
  // Has to be set before the search starts, and again for each run, since the vector belongs to
  // this run.
  s_texts = &r.texts;
  r.count = grep_search_stream(root.c_str(), pattern, options.c_str(), keep_text);
  r.error = grep_last_error();
  return r;
}

// Files whose lines put every field to the test: line ends of all kinds,
// bytes that are not UTF-8 (in a line and in a name), characters JSON
// escapes, a UTF-16 file, a binary file, a file too large to load, the
// walk's filters, and enough files for the workers to scan out of order.
void build_tree(const temp_tree &t) {
  t.create("crlf.txt", "one hit\r\ntwo\r\nthree hit hit\r\n");
  t.create("lone_cr.txt", "hit a\rb\rc hit\r");
  t.create("bom.txt", "\xEF\xBB\xBFhit first\nsecond\n");
  // Three kinds of bad bytes: a lone Latin-1 byte, a four-byte sequence cut after two bytes, and
  // an encoded surrogate.
  t.create("bad.txt", "caf\xE9 hit\nok\n\xF0\x9F hit \xED\xA0\x80\n");
  t.create("name\xFF.txt", "hit in a name that is not UTF-8\n");
  t.create("escapes.txt", "tab\there \"hit\" back\\slash \x01\x1F\x7F end\n");
  // The explicit length keeps the zero bytes, at which a plain literal would end: a two-byte mark
  // and eight two-byte units make 18. The other literals with NULs give their length for the same
  // reason.
  t.create("utf16.txt", std::string("\xFF\xFEh\0i\0t\0 \0\xE9\0\n\0x\0\n\0", 18));
  t.create("bin.dat", std::string("hit\0hit\n", 8));
  t.create("nul_end.dat", std::string("hit\0\nhit again\n", 15));
  // NULs on lines past the first read of the file, between matches.
  std::string late = "hit first\n";
  // Eight lines, k = 0, 4000 and so on to 28000, hold a hit followed by a NUL; the rest hold no
  // hit.
  for (int k = 0; k < 30000; ++k)
    late += "filler " + std::to_string(k) + (k % 4000 == 0 ? std::string(" hit\0\n", 6) : std::string(" x\n"));
  t.create("late_nul.dat", late + "hit last\n");
  t.create(".hidden.txt", "hit hidden\n");
  t.create("build/out.txt", "hit built\n");
  t.create("vendor/lib.c", "int hit;\n");
  t.create("ignored.log", "hit ignored\n");
  t.create(".gitignore", "*.log\n");
  std::string numbered;
  for (int k = 1; k <= 400; ++k)
    numbered += (k % 7 == 0 ? "HIT " : "line ") + std::to_string(k) + (k % 11 == 0 ? " hit\n" : "\n");
  t.create("numbered.txt", numbered);
  // Each file has a hit on its second line and two in three also on the first: 50 matching lines
  // in a directory, 300 in the six. The stop test needs more than 100 matches.
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 30; ++f)
      t.create("d" + std::to_string(d) + "/f" + std::to_string(f) + ".c",
               (f % 3 ? "a hit " : "none ") + std::to_string(d * 100 + f) + "\nhit\n");
}

struct search_case {
  const char *pattern;
  const char *options; // members without the braces
};

// Every option of the search, alone or together.
const search_case kSearches[] = {
    {"hit", ""},
    {"hit", "\"case_sensitive\":false"},
    {"HIT", "\"ignore_case\":true,\"whole_word\":true"},
    {"HIT", "\"case_insensitive\":true"},
    {"hit", "\"max_results\":5"},
    {"hit", "\"max_results\":200,\"context_lines\":1"},
    {"hit", "\"context_lines\":3"},
    {"hit", "\"include_globs\":[\"*.txt\"],\"exclude_globs\":[\"bad*\"]"},
    {"hit", "\"exclude_dirs\":[\"d[0-2]\"]"},
    {"hit", "\"submatches\":true"},
    {"hit", "\"gitignore\":true,\"hidden\":true,\"builtin_excludes\":false"},
    {"h.t|[0-9]+", "\"regex\":true,\"submatches\":true,\"context_lines\":2"},
    {"x*", "\"regex\":true,\"submatches\":true"},
    {"^[a-z]+ [0-9]+$", "\"regex\":true,\"ignore_case\":true"},
    {"absent", ""},
    {"hit", "\"timeout_ms\":600000"},
    {"hit", "\"binary\":\"text\""},
    {"h.t", "\"binary\":\"text\",\"regex\":true,\"context_lines\":1"},
};

// Builds the options object: members "context_lines":1 with 4 threads give
// {"threads":4,"context_lines":1}. Since "threads" is there in every case, callers can add a
// member after a comma. Ask for submatches here only if the members do not name them already.
std::string options_of(const char *members, int threads, bool submatches = false) {
  std::string out = "{\"threads\":" + std::to_string(threads);
  // No comma is added for empty members, as it would leave the JSON malformed.
  if (*members)
    out += std::string(",") + members;
  if (submatches)
    out += ",\"submatches\":true";
  return out + "}";
}

TEST(SearchEach, FieldsAreTheStreamsMatchObjects) {
  temp_tree t;
  build_tree(t);
  const std::string root = t.path();
  for (const search_case &c : kSearches)
    for (const int threads : {1, 2, 8, -1}) {
      const std::string options = options_of(c.options, threads);
      const each_run stream = search_stream(root, c.pattern, options);
      const each_run each = search_each(root, c.pattern, options);
      // Compares the order as well as the content, so with several workers both functions must
      // hand over matches in the same sequence.
      EXPECT_EQ(each.texts, stream.texts) << c.pattern << " " << options;
      EXPECT_EQ(each.count, stream.count) << options;
      EXPECT_EQ(each.error, stream.error) << options;
      // Holds for 8 threads too: workers may scan, but the host is called on the thread that
      // started the search.
      EXPECT_FALSE(each.off_thread) << options;
      EXPECT_FALSE(each.bad_shape) << options;
      // The match length is the first submatch's, asked for or not.
      if (std::string(c.options).find("submatches") == std::string::npos) {
        // Without the list keep_match has nothing to hold match_length against, so the search is
        // run again with the list and the lengths are compared. Cases that already name submatches
        // are skipped, as the member would appear twice.
        const each_run listed = search_each(root, c.pattern, options_of(c.options, threads, true));
        EXPECT_EQ(each.lengths, listed.lengths) << options;
      }
    }
}

TEST(SearchEach, RootThatIsAFile) {
  temp_tree t;
  build_tree(t);
  for (const char *file : {"crlf.txt", "bad.txt", "utf16.txt", "numbered.txt"}) {
    // Asks for context and submatches together, so that keep_match checks both lists when the root
    // is a file.
    const std::string options = options_of("\"context_lines\":1,\"submatches\":true", 4);
    const each_run stream = search_stream(t.path(file), "hit", options);
    const each_run each = search_each(t.path(file), "hit", options);
    EXPECT_EQ(each.texts, stream.texts) << file;
    EXPECT_EQ(each.count, stream.count) << file;
    EXPECT_FALSE(each.bad_shape) << file;
  }
}

TEST(SearchEach, NonZeroAnswerStopsTheSearchThere) {
  temp_tree t;
  build_tree(t);
  const std::string root = t.path();
  // The full run on one thread sets the order that the stopped runs are held to.
  const each_run all = search_each(root, "hit", options_of("", 1));
  // Ends the test on a small tree: the stops below, 17 and count - 1 among them, must be positive
  // and no larger than the count, and 0 would mean no stop at all.
  ASSERT_GT(all.count, 100);
  for (const int64_t stop : {int64_t{1}, int64_t{2}, int64_t{17}, all.count - 1, all.count})
    for (const int threads : {1, 2, 8}) {
      const each_run r = search_each(root, "hit", options_of("", threads), stop);
      // The match that was answered with non-zero is itself counted, so stopping at 17 gives 17.
      EXPECT_EQ(r.count, stop) << threads;
      // Must hold before the comparison below, because std::equal walks the full list for as many
      // entries as this run has.
      ASSERT_EQ(r.texts.size(), static_cast<std::size_t>(stop)) << threads;
      // A stopped run is a prefix of the full one for each thread count, so workers that ran ahead
      // must not show in the result.
      EXPECT_TRUE(std::equal(r.texts.begin(), r.texts.end(), all.texts.begin())) << threads;
    }
}

TEST(SearchEach, CountsWithoutAFunctionAndFailsAsTheStream) {
  temp_tree t;
  build_tree(t);
  const std::string root = t.path();
  for (const int threads : {1, 4}) {
    // With a null function both exports only count, and the two counts must agree.
    const std::string options = options_of("\"context_lines\":1", threads);
    EXPECT_EQ(grep_search_each(root.c_str(), "hit", options.c_str(), nullptr, nullptr),
              grep_search_stream(root.c_str(), "hit", options.c_str(), nullptr));
  }
  // A null root, a null pattern, an object cut short and text that is not JSON. The entries point
  // into root, which outlives them.
  struct failing {
    const char *root, *pattern, *options;
  } const kFailures[] = {{nullptr, "x", nullptr}, {root.c_str(), nullptr, nullptr},
                         {root.c_str(), "x", "{"}, {root.c_str(), "x", "not json"}};
  std::vector<std::string> texts;
  s_texts = &texts;
  for (const failing &f : kFailures) {
    grep_read_lines("/nonexistent/sentinel", 1, 1);
    EXPECT_EQ(grep_search_stream(f.root, f.pattern, f.options, keep_text), -1);
    // A copy, because the failing read that follows may replace the last error before the
    // comparison.
    const std::string want = grep_last_error();
    grep_read_lines("/nonexistent/sentinel", 1, 1);
    int calls = 0;
    // The lambda captures nothing, so it converts to a plain function pointer, and the counter
    // travels through user_data. It must still be 0 after a refused call.
    EXPECT_EQ(grep_search_each(f.root, f.pattern, f.options,
                               [](const grep_match *, void *n) { return ++*static_cast<int *>(n), 0; },
                               &calls),
              -1);
    EXPECT_EQ(grep_last_error(), want);
    EXPECT_EQ(calls, 0);
  }
  EXPECT_TRUE(texts.empty());
}

// Which files the search found binary, by the name of each file it handed
// matches over from (all of a file's matches must agree).
std::map<std::string, int> binary_flags(const std::string &root, const std::string &options) {
  std::map<std::string, int> flags;
  bool agree = true;
  const auto keep = [](const grep_match *m, void *data) {
    // user_data is one pointer, so the map and the agreement flag travel together as a pair of
    // pointers.
    auto *state = static_cast<std::pair<std::map<std::string, int> *, bool *> *>(data);
    const std::string name = std::filesystem::path(std::string(m->file, m->file_length)).filename().string();
    // emplace keeps the first flag stored under a name, and later matches are compared with it.
    // The key is the bare file name, so files in different directories must not share one.
    const auto [it, fresh] = state->first->emplace(name, m->binary_file);
    *state->second &= fresh || it->second == m->binary_file;
    return 0;
  };
  std::pair<std::map<std::string, int> *, bool *> state{&flags, &agree};
  grep_search_each(root.c_str(), "hit", options.c_str(), keep, &state);
  EXPECT_TRUE(agree) << options;
  return flags;
}

TEST(SearchEach, BinaryFileIsTheBinaryTestsAnswer) {
  temp_tree t;
  const std::string filler(300 << 10, 'x'); // longer than the read buffer
  t.create("early.dat", std::string("hit\0hit\n", 8));
  // The NUL is at offset 9004, after 4 + 9000 bytes, and the file is expected to count as text.
  t.create("late.dat", "hit\n" + std::string(9000, 'y') + std::string("\0hit\n", 5));
  // Here 4 + 8187 bytes put the NUL at offset 8191, the last of the first 8192 bytes, and the file
  // is expected to count as binary.
  t.create("edge.dat", "hit\n" + std::string(8187, 'y') + std::string("\0\nhit\n", 6));
  t.create("bom.dat", std::string("\xEF\xBB\xBF" "hit\0\n", 8));
  // Apart from the zero halves of its letters, this file holds a real U+0000 on its second line.
  t.create("utf16.dat", std::string("\xFF\xFEh\0i\0t\0\n\0\0\0\n\0", 14));
  // The NUL is at offset 1 and the only hit more than 300,000 bytes later, so the answer from the
  // start of the file has to last until that match. long.txt is the same without the NUL.
  t.create("long.dat", std::string("a\0\n", 3) + filler + "\nhit at the end\n");
  t.create("long.txt", filler + "\nhit at the end\n");
  t.create("text.txt", "hit\n");
  const std::map<std::string, int> want{{"early.dat", 1}, {"late.dat", 0}, {"edge.dat", 1},
                                        {"bom.dat", 1},   {"utf16.dat", 1}, {"long.dat", 1},
                                        {"long.txt", 0},  {"text.txt", 0}};
  // Without "binary":"text" the files flagged 1 hand over no matches and are missing from the map.
  // late.dat stays, with flag 0.
  const std::map<std::string, int> text_only{{"late.dat", 0}, {"long.txt", 0}, {"text.txt", 0}};
  for (const int threads : {1, 2, -1}) {
    EXPECT_EQ(binary_flags(t.path(), options_of("\"binary\":\"text\"", threads)), want) << threads;
    EXPECT_EQ(binary_flags(t.path(), options_of("\"binary\":\"text\",\"context_lines\":1", threads)), want);
    EXPECT_EQ(binary_flags(t.path(), options_of("", threads)), text_only) << threads;
  }
  // A file root, and a file split over the workers.
  for (const char *file : {"long.dat", "long.txt", "early.dat"})
    EXPECT_EQ(binary_flags(t.path(file), options_of("\"binary\":\"text\"", 4)),
              (std::map<std::string, int>{{file, want.at(file)}}));
}

// What a host given "summary" sees: its match calls, then the one closing call.
struct summary_run {
  std::vector<std::string> texts; // the calls before the summary
  std::vector<std::string> summaries;
  int64_t count = 0;
  int64_t stop_after = 0;
  bool bad_summary = false; // a summary that is not the last call, or not shaped as said
};

// The event tells which fields to read: a summary carries its text in message and an empty file
// name, other events are recorded for comparison.
int keep_summary(const grep_match *m, void *user_data) {
  auto *r = static_cast<summary_run *>(user_data);
  if (m->event == GREP_EVENT_SUMMARY) {
    r->summaries.emplace_back(m->message, m->message_length);
    r->bad_summary |= m->file_length != 0 || m->file[0] != '\0' || m->message[m->message_length] != '\0';
    return 1; // not read: nothing follows
  }
  // A call that comes after a summary marks the run as bad.
  r->bad_summary |= !r->summaries.empty();
  // Events that are neither match nor summary are kept as their number and file name, so runs with
  // and without the summary can be compared on them too.
  r->texts.push_back(m->event == GREP_EVENT_MATCH ? as_json(*m)
                                                  : std::to_string(m->event) + std::string(m->file, m->file_length));
  return r->stop_after > 0 && static_cast<int64_t>(r->texts.size()) >= r->stop_after;
}

summary_run search_summary(const std::string &root, const char *pattern, const std::string &options,
                           int64_t stop_after = 0) {
  summary_run r;
  r.stop_after = stop_after;
  r.count = grep_search_each(root.c_str(), pattern, options.c_str(), keep_summary, &r);
  return r;
}

// The time taken is the one member two searches may not share.
std::string without_duration(std::string text) {
  const std::size_t at = text.find("\"duration_ms\":");
  if (at == std::string::npos)
    return text;
  // 14 is the length of the key with its quotes and colon. The digits after it become one 0, so
  // "duration_ms":137 turns into "duration_ms":0.
  const std::size_t digits = at + 14;
  std::size_t end = digits;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9')
    ++end;
  return text.replace(digits, end - digits, "0");
}

// The report's members after its lists, as the summary's object.
std::string closing_counters(const std::string &report) {
  // Cuts at the last such key, drops its comma and opens a new object: a report ending in
  // ,"total_matches":3,...} gives {"total_matches":3,...}. A report without the key comes back
  // whole.
  const std::size_t at = report.rfind(",\"total_matches\":");
  return at == std::string::npos ? report : "{" + report.substr(at + 1);
}

TEST(SearchEach, SummaryIsTheReportsClosingCounters) {
  temp_tree t;
  build_tree(t);
  const std::string root = t.path();
  std::vector<search_case> cases(std::begin(kSearches), std::end(kSearches));
  cases.push_back({"hit", "\"files_without_match\":true"});
  cases.push_back({"hit", "\"report_errors\":true,\"max_per_file\":1"});
  cases.push_back({"hit", "\"invert\":true,\"binary\":\"text\",\"max_results\":40"});
  for (const search_case &c : cases)
    for (const int threads : {1, 4}) {
      const std::string options = options_of(c.options, threads);
      // Takes off the closing brace and adds the member, so both searches differ in "summary"
      // alone.
      const std::string with = options.substr(0, options.size() - 1) + ",\"summary\":true}";
      const std::string report = without_duration(grep_search_json(root.c_str(), c.pattern, options.c_str()));
      const summary_run plain = search_summary(root, c.pattern, options);
      const summary_run r = search_summary(root, c.pattern, with);
      EXPECT_TRUE(plain.summaries.empty()) << options;
      // Must stop the test on a wrong count, as the first summary is read below.
      ASSERT_EQ(r.summaries.size(), 1u) << with;
      EXPECT_FALSE(r.bad_summary) << with;
      EXPECT_EQ(without_duration(r.summaries[0]), closing_counters(report)) << with;
      EXPECT_EQ(r.texts, plain.texts) << with;
      EXPECT_EQ(r.count, plain.count) << with;
      // The other searches are untouched by it.
      EXPECT_EQ(without_duration(grep_search_json(root.c_str(), c.pattern, with.c_str())), report) << with;
      EXPECT_EQ(grep_search_stream(root.c_str(), c.pattern, with.c_str(), nullptr), plain.count) << with;
    }
  // A host that stopped the search has had its last call.
  for (const int64_t stop : {int64_t{1}, int64_t{30}}) {
    const summary_run r = search_summary(root, "hit", "{\"summary\":true,\"threads\":4}", stop);
    EXPECT_EQ(r.texts.size(), static_cast<std::size_t>(stop));
    EXPECT_TRUE(r.summaries.empty()) << stop;
  }
  // A root that does not exist gives count 0 and still a summary with zero counters, unlike
  // refused options, which give -1 and no call.
  const summary_run none = search_summary(root + "/absent", "hit", "{\"summary\":true}");
  EXPECT_EQ(none.count, 0);
  ASSERT_EQ(none.summaries.size(), 1u);
  EXPECT_EQ(without_duration(none.summaries[0]), "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0}");
}

// As a host that loads the library at run time binds it: by name and by
// its version node.
TEST(SearchEach, BindsThroughDlopenUnderItsVersion) {
  temp_tree t;
  t.create("a/b.txt", "x\nfind me here\n");
  // RTLD_NOW resolves the library's symbols at load, and RTLD_LOCAL keeps them out of the global
  // scope, so the function is reached through this handle.
  void *lib = dlopen(TDGREP_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using each_fn = int64_t (*)(const char *, const char *, const char *, grep_match_fn, void *);
  auto each = reinterpret_cast<each_fn>(dlvsym(lib, "grep_search_each", "TANDREL_GREP_1.1"));
  ASSERT_NE(each, nullptr) << dlerror();
  // A lookup without a version must reach the same function, and the older node must not offer it.
  EXPECT_EQ(reinterpret_cast<void *>(each), dlsym(lib, "grep_search_each"));
  EXPECT_EQ(dlvsym(lib, "grep_search_each", "TANDREL_GREP_1.0"), nullptr);
  struct seen {
    std::string file, text;
    int32_t line = 0, col = 0, len = 0;
    std::size_t size = 0;
  } s;
  const auto fn = [](const grep_match *m, void *user) {
    auto *v = static_cast<seen *>(user);
    v->size = m->size;
    v->file.assign(m->file, m->file_length);
    v->text.assign(m->text, m->text_length);
    v->line = m->line, v->col = m->col, v->len = m->match_length;
    return 0;
  };
  // Null options are accepted, and the one matching line gives a count of 1.
  EXPECT_EQ(each(t.path().c_str(), "me", nullptr, fn, &s), 1);
  EXPECT_EQ(s.size, sizeof(grep_match));
  EXPECT_EQ(s.file, t.path() + "/a/b.txt"); // the walk joins with a slash
  EXPECT_EQ(s.text, "find me here");
  EXPECT_EQ(s.line, 2);
  // "me" starts at offset 5 of "find me here", which is column 6 counted from 1.
  EXPECT_EQ(s.col, 6);
  EXPECT_EQ(s.len, 2);
  // Comes after the last call through the pointer; what was seen is held in strings and numbers of
  // the test's own.
  dlclose(lib);
}

} // namespace
