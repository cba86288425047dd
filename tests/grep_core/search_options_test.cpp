// The options JSON of the search exports and the glob lists it fills.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "grep_core/search_options.h"

namespace {

// Copies the C strings into a vector so that the lists compare by content and order, not by
// pointer. A count of 0 gives an empty vector, but with a larger count every entry must be a
// non-null string.
std::vector<std::string> list_of(char *const *globs, int32_t count) {
  return std::vector<std::string>(globs, globs + count);
}

// The initialisers double as the expected defaults: a case that names just its JSON claims that
// parsing succeeds and leaves every field at these values. Designated initialisers must follow the
// order of declaration here, so moving a field can stop the table below from compiling.
struct opts_case {
  const char *json;
  bool regex = false;
  bool case_sensitive = true;
  bool whole_word = false;
  int32_t max_results = 0;
  int32_t context_lines = 0;
  std::vector<std::string> include{}, exclude{}, dirs{};
  bool gitignore = false;
  bool hidden = false;
  bool builtin_excludes = true;
  int32_t timeout_ms = 0;
  int32_t threads = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the JSON when a case fails,
// instead of the raw bytes of the struct. The null check is needed because one case passes no text
// at all, and a null char pointer must not be streamed.
void PrintTo(const opts_case &c, std::ostream *os) { *os << (c.json ? c.json : "(null)"); }

class OptionsParse : public ::testing::TestWithParam<opts_case> {};

TEST_P(OptionsParse, FillsTheRecord) {
  const opts_case &c = GetParam();
  // Plants a known message, so the last check can tell a parse that leaves the error alone from
  // one that clears or replaces it.
  td_grep_set_last_error("earlier");
  grep_opts o;
  ASSERT_TRUE(grep_opts_parse_json(&o, c.json));
  // Stands after the ASSERT, which leaves the test on failure, so the guard is set up just for a
  // record that was parsed successfully.
  grep_opts_guard guard(&o);
  EXPECT_EQ(o.regex, c.regex);
  EXPECT_EQ(o.case_sensitive, c.case_sensitive);
  EXPECT_EQ(o.whole_word, c.whole_word);
  EXPECT_EQ(o.max_results, c.max_results);
  EXPECT_EQ(o.context_lines, c.context_lines);
  EXPECT_EQ(list_of(o.include_globs, o.include_glob_count), c.include);
  EXPECT_EQ(list_of(o.exclude_globs, o.exclude_glob_count), c.exclude);
  EXPECT_EQ(list_of(o.exclude_dirs, o.exclude_dir_count), c.dirs);
  EXPECT_EQ(o.gitignore, c.gitignore);
  EXPECT_EQ(o.hidden, c.hidden);
  EXPECT_EQ(o.builtin_excludes, c.builtin_excludes);
  EXPECT_EQ(o.timeout_ms, c.timeout_ms);
  EXPECT_EQ(o.threads, c.threads);
  EXPECT_STREQ(td_grep_get_last_error(), "earlier"); // success sets no message
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsParse,
    ::testing::Values(
        opts_case{nullptr}, opts_case{""}, opts_case{"[1,2]"}, opts_case{"null"}, opts_case{"\"x\""},
        opts_case{"{}"}, opts_case{" {\"unknown\": true} "},
        opts_case{.json = R"({"regex":true,"whole_word":true,"max_results":5,"context_lines":2})",
                  .regex = true, .whole_word = true, .max_results = 5, .context_lines = 2},
        // Only true/false are booleans; only plain integers count.
        opts_case{R"({"regex":1,"whole_word":"true","case_sensitive":null})"},
        opts_case{R"({"max_results":10.0,"context_lines":1e2})"},
        opts_case{R"({"max_results":"5","context_lines":[3]})"},
        opts_case{.json = R"({"max_results":-5})", .max_results = -5},
        // The low 32 bits, read as signed.
        opts_case{.json = R"({"max_results":4294967297,"context_lines":2147483648})",
                  .max_results = 1, .context_lines = INT32_MIN},
        opts_case{.json = R"({"max_results":18446744073709551615,"context_lines":-4294967296})",
                  .max_results = -1, .context_lines = 0},
        opts_case{R"({"max_results":18446744073709551616})"}, // beyond 64 bits
        // The three case keys apply in a fixed order, wherever they stand.
        opts_case{.json = R"({"case_sensitive":false,"ignore_case":false})", .case_sensitive = true},
        opts_case{.json = R"({"case_insensitive":true,"case_sensitive":true})",
                  .case_sensitive = false},
        opts_case{.json = R"({"ignore_case":false,"case_insensitive":true})", .case_sensitive = true},
        // The first member of a name wins.
        opts_case{.json = R"({"regex":true,"regex":false})", .regex = true},
        opts_case{.json = R"({"max_results":"x","max_results":3})"},
        // Glob strings split at space, comma and semicolon; array elements
        // are kept whole; non-strings are skipped.
        opts_case{.json = R"({"include_globs":"a.c, b.h;;c.md"})", .include = {"a.c", "b.h", "c.md"}},
        opts_case{.json = R"({"include_globs":["a.c, b.h;;c.md"]})", .include = {"a.c, b.h;;c.md"}},
        opts_case{.json = R"({"exclude_globs":"a\tb\nc"})", .exclude = {"a\tb\nc"}},
        opts_case{.json = R"({"exclude_dirs":[1,null,"",["x"],{"y":1},"vendor"]})",
                  .dirs = {"", "vendor"}},
        opts_case{R"({"include_globs":" ,; ;","exclude_globs":[],"exclude_dirs":7})"},
        opts_case{.json = R"({"include_globs":["a\u0000b"]})", .include = {"a"}},
        // The walk's extensions take the same value types as the rest.
        opts_case{.json = R"({"gitignore":true,"hidden":true,"builtin_excludes":false,"timeout_ms":250})",
                  .gitignore = true, .hidden = true, .builtin_excludes = false, .timeout_ms = 250},
        opts_case{R"({"gitignore":1,"hidden":"true","builtin_excludes":null,"timeout_ms":1.5})"},
        opts_case{.json = R"({"timeout_ms":4294967297})", .timeout_ms = 1},
        opts_case{.json = R"({"timeout_ms":-3,"builtin_excludes":true})", .timeout_ms = -3},
        opts_case{.json = R"({"include_globs":["\uD83D\uDE00\\uDC00"]})", .include = {"\xF0\x9F\x98\x80\\uDC00"}},
        // "threads": 2 to 64 workers, -1 for every CPU; anything else, none.
        // Taken whole: a huge count is capped, never cut to its low bits.
        opts_case{.json = R"({"threads":2})", .threads = 2},
        opts_case{.json = R"({"threads":64})", .threads = 64},
        opts_case{.json = R"({"threads":65})", .threads = 64},
        opts_case{.json = R"({"threads":4294967298})", .threads = 64},
        opts_case{.json = R"({"threads":18446744073709551615})", .threads = 64},
        opts_case{.json = R"({"threads":-1})", .threads = -1},
        opts_case{R"({"threads":1})"}, opts_case{R"({"threads":0})"}, opts_case{R"({"threads":-2})"},
        opts_case{R"({"threads":-4294967295})"}, opts_case{R"({"threads":4.0})"},
        opts_case{R"({"threads":"8"})"}, opts_case{R"({"threads":true})"},
        opts_case{R"({"threads":null})"}, opts_case{R"({"threads":18446744073709551616})"}));

// No glob is ever dropped: the lists grow past any count, in both forms.
TEST(Options, ListsKeepEveryGlob) {
  // The array text starts with its opening bracket but gets no closing one here, because it is
  // used twice and closed each time when the JSON is put together.
  std::string as_string, as_array = "[";
  for (int i = 0; i < 1000; ++i) {
    // Leaves a comma after g999 too; the count of 1000 below therefore also shows that a trailing
    // separator adds no empty glob.
    as_string += "g" + std::to_string(i) + ",";
    // The comma goes before each element except the first, since a trailing comma would make the
    // JSON invalid.
    as_array += std::string(i ? "," : "") + "\"g" + std::to_string(i) + "\"";
  }
  const std::string json = "{\"include_globs\":\"" + as_string + "\",\"exclude_globs\":" + as_array +
                           "],\"exclude_dirs\":" + as_array + "]}";
  grep_opts o;
  ASSERT_TRUE(grep_opts_parse_json(&o, json.c_str()));
  grep_opts_guard guard(&o);
  // The counts are asserted, not just expected, because the loop below indexes all three lists up
  // to 999 and would run past a shorter one.
  ASSERT_EQ(o.include_glob_count, 1000);
  ASSERT_EQ(o.exclude_glob_count, 1000);
  ASSERT_EQ(o.exclude_dir_count, 1000);
  for (int i = 0; i < 1000; ++i) {
    const std::string want = "g" + std::to_string(i);
    EXPECT_EQ(o.include_globs[i], want);
    EXPECT_EQ(o.exclude_globs[i], want);
    EXPECT_EQ(o.exclude_dirs[i], want);
  }
}

// List, count and capacity travel together through the calls, starting from null and zeros, and
// each call continues where the last one stopped.
TEST(Options, AddGlobsAppendsBehindExistingEntries) {
  char **list = nullptr;
  int32_t count = 0, capacity = 0;
  add_globs_from_str(&list, &count, &capacity, nullptr);
  add_globs_from_str(&list, &count, &capacity, "");
  add_globs_from_str(&list, &count, &capacity, ";;");
  EXPECT_EQ(count, 0);
  add_globs_from_str(&list, &count, &capacity, "*.c");
  // The leading space and the " ;" run produce no empty entries, so this adds exactly two globs
  // behind "*.c".
  add_globs_from_str(&list, &count, &capacity, " *.h ;x");
  EXPECT_EQ(list_of(list, count), (std::vector<std::string>{"*.c", "*.h", "x"}));
  EXPECT_GE(capacity, count);
  // Each glob is its own allocation, so the strings go first and the pointer array last.
  for (int32_t i = 0; i < count; ++i)
    std::free(list[i]);
  std::free(list);
}

// Two spaces are refused although the empty string is accepted above. 1e400 is beyond the range of
// a double, \xFF never occurs in UTF-8, and \xED\xA0\x80 would encode a surrogate.
TEST(Options, InvalidJsonQuotesTheWholeTextAndLeavesDefaults) {
  for (const char *bad : {"  ", "{", "{\"a\":1,}", "/*c*/{}", "{} {}", "NaN", "{\"max_results\":1e400}",
                          "{'a':1}", "{\"a\":\"\xFF\"}", "{\"a\":\"\xED\xA0\x80\"}",
                          // A lone surrogate escape stands for no character.
                          "{\"a\":\"\\uDC00\"}", "{\"a\":\"x\\uDFFFy\"}"}) {
    grep_opts o;
    EXPECT_FALSE(grep_opts_parse_json(&o, bad)) << bad;
    EXPECT_EQ(td_grep_get_last_error(), "Invalid JSON in options: " + std::string(bad));
    EXPECT_TRUE(o.case_sensitive);
    EXPECT_EQ(o.include_glob_count + o.exclude_glob_count + o.exclude_dir_count, 0);
  }
}

// A parser that recursed once per bracket with no depth limit would need two million frames. The
// message quotes the input, so it is cut to fill the error buffer, less one byte for the
// terminating NUL.
TEST(Options, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep(2000000, '[');
  grep_opts o;
  EXPECT_FALSE(grep_opts_parse_json(&o, deep.c_str()));
  EXPECT_EQ(std::strlen(td_grep_get_last_error()), TD_LAST_ERROR_SIZE - 1);
}

TEST(Options, FreeReleasesAndZeroesEverything) {
  grep_opts o;
  ASSERT_TRUE(grep_opts_parse_json(&o, R"({"include_globs":"a b","exclude_dirs":["c"],"max_results":3})"));
  grep_opts_free(&o); // the leak checker of the sanitizer build sees the copies go
  grep_opts zero;
  // Clears padding as well as fields, because memcmp looks at both.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&o, &zero, sizeof o), 0);
  // A freed record is all zeros, which differs from the defaults: case_sensitive is false until
  // grep_opts_init sets it again, so initialise before reuse.
  EXPECT_FALSE(o.case_sensitive);
  grep_opts_init(&o);
  EXPECT_TRUE(o.case_sensitive);
}

} // namespace
