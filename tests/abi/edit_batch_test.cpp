// grep_batch_replace_json as a host sees it: parsing, grouping, the report,
// and how the edits of one file combine.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

using namespace std::string_view_literals;

namespace {

// Each line holds its own letter, so an expected result shows which original lines survived and
// where new text landed. Every line, the last included, ends in a newline.
constexpr auto kFive = "a\nb\nc\nd\ne\n"sv;
constexpr auto kEight = "a\nb\nc\nd\ne\nf\ng\nh\n"sv;

// Builds the expected report byte for byte, so member order and the absence of spaces are part of
// the check. `errors` goes in raw: the caller supplies the quotes, the escapes and the commas
// between entries, and an empty view gives `[]`.
std::string report(bool success, int modified, int total, std::string_view errors = "") {
  return std::string("{\"success\":") + (success ? "true" : "false") + ",\"files_modified\":" +
         std::to_string(modified) + ",\"total_edits\":" + std::to_string(total) + ",\"errors\":[" +
         std::string(errors) + "]}";
}

// Replaces every '@' by `path` (which holds no character JSON must escape).
std::string with_path(std::string_view tmpl, const std::string &path) {
  std::string out;
  // Both branches must be strings, since a conditional cannot mix a std::string with a plain char.
  for (const char c : tmpl)
    out += c == '@' ? path : std::string(1, c);
  return out;
}

// One rejected input with its two texts, which differ: for "[" the report carries "Invalid JSON"
// while grep_last_error() gives the longer "Invalid JSON in batch instructions".
struct fixed_case {
  const char *json;
  const char *message;
  const char *error;
};

TEST(Batch, BadInstructionsGiveTheFixedReports) {
  // The rows go from no input, through text that strict JSON forbids (trailing comma, comment,
  // NaN, a second document, a lone UTF-8 lead byte, a low surrogate without its high one), to
  // valid JSON without a usable array. A string holding "[]" does not count as an array, and the
  // key is matched with its case, so "Edits" is not found.
  const fixed_case cases[] = {
      {nullptr, "Empty batch instructions JSON", "Empty input"},
      {"", "Empty batch instructions JSON", "Empty input"},
      {"[", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[1,]", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[/* no */]", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[NaN]", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[] []", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[\"\xC3\"]", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"[{\"file\":\"a\",\"new_text\":\"\\uDC00\"}]", "Invalid JSON in batch instructions", "Invalid JSON"},
      {"{}", "Expected 'edits' array in JSON", "Missing edits array"},
      {"{\"edits\":{}}", "Expected 'edits' array in JSON", "Missing edits array"},
      {"{\"edits\":\"[]\"}", "Expected 'edits' array in JSON", "Missing edits array"},
      {"{\"Edits\":[]}", "Expected 'edits' array in JSON", "Missing edits array"},
      {"42", "Expected 'edits' array in JSON", "Missing edits array"},
      {"null", "Expected 'edits' array in JSON", "Missing edits array"},
  };
  for (const fixed_case &c : cases) {
    SCOPED_TRACE(c.json ? c.json : "(null)");
    // The batch call has to come first, because the message checked on the next line is the one it
    // leaves behind.
    EXPECT_EQ(grep_batch_replace_json(c.json), report(false, 0, 0, std::string("\"") + c.error + "\""));
    EXPECT_STREQ(grep_last_error(), c.message);
  }
}

// An item that is no object, or whose path is absent or not a string, is skipped without an error
// and is not counted in total_edits. That is why even a list made up only of such items reports
// success with zero edits.
TEST(Batch, NoUsableItemsIsASuccess) {
  // The third input repeats "edits": the first one, an empty array, counts. Were the later 5 used,
  // the report would be the "Missing edits array" failure.
  for (const char *json : {"[]", "{\"edits\":[]}", "{\"x\":1,\"edits\":[],\"edits\":5}", "[1,\"s\",null,{},[],true]",
                           "[{\"file\":5},{\"file_path\":null},{\"start_line\":1,\"new_text\":\"x\"}]"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(grep_batch_replace_json(json), report(true, 0, 0));
  }
}

// Deep nesting is only data, never a crash.
TEST(Batch, DeeplyNestedInstructions) {
  // With a million levels, a parser that recursed once per level would exhaust the stack. The
  // closed form is valid JSON whose single item is an array, so it is skipped like other
  // non-objects; the unclosed form must come back as invalid JSON.
  const std::string open(1'000'000, '['), close(1'000'000, ']');
  EXPECT_EQ(grep_batch_replace_json((open + close).c_str()), report(true, 0, 0));
  EXPECT_EQ(grep_batch_replace_json(open.c_str()), report(false, 0, 0, "\"Invalid JSON\""));
}

// `name` also becomes part of the gtest test name, so it must be unique and made of letters,
// digits and underscores. A row with `total_edits` 0 expects the item to be skipped and the file
// to stay unchanged.
struct item_case {
  const char *name;
  const char *json; // '@' stands for the path of the five-line file
  int total_edits;
  std::string_view after;
};

// gtest prints the parameter through this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream &operator<<(std::ostream &os, const item_case &c) { return os << c.name; }

class BatchItems : public testing::TestWithParam<item_case> {};

// Each row must succeed, even one whose item is skipped. All rows work on one file, so
// files_modified is 1 as soon as an edit counts and 0 otherwise; reading the file back then shows
// which lines were hit.
TEST_P(BatchItems, ReadWithTheirDefaults) {
  const item_case &c = GetParam();
  temp_tree t;
  const std::string path = t.create("f.txt", kFive);
  EXPECT_EQ(grep_batch_replace_json(with_path(c.json, path).c_str()),
            report(true, c.total_edits > 0 ? 1 : 0, c.total_edits))
      << grep_last_error();
  EXPECT_EQ(temp_tree::read(path), c.after);
}

const item_case kItems[] = {
    {"file_path_and_start_deletes_that_line", R"([{"file_path":"@","start_line":2}])", 1, "a\nc\nd\ne\n"},
    {"file_and_text_replace_line_one", R"([{"file":"@","new_text":"x"}])", 1, "x\nb\nc\nd\ne\n"},
    {"edits_member_of_an_object", R"({"edits":[{"file":"@","start_line":5,"new_text":"x"}],"more":1})", 1,
     "a\nb\nc\nd\nx\n"},
    {"null_start_is_absent", R"([{"file":"@","start_line":null,"new_text":"x"}])", 1, "x\nb\nc\nd\ne\n"},
    {"null_end_defaults_to_start", R"([{"file":"@","start_line":2,"end_line":null}])", 1, "a\nc\nd\ne\n"},
    {"extreme_32_bit_numbers", R"([{"file":"@","start_line":-2147483648,"end_line":2147483647,"new_text":"x"}])", 1,
     "x\n"},
    {"end_defaults_to_start", R"([{"file":"@","start_line":3,"new_text":"x\ny"}])", 1, "a\nb\nx\ny\nd\ne\n"},
    {"insertion", R"([{"file":"@","start_line":3,"end_line":2,"new_text":"x\ny"}])", 1, "a\nb\nx\ny\nc\nd\ne\n"},
    {"first_duplicate_key_counts",
     R"([{"file":"@","file":7,"start_line":3,"start_line":1,"new_text":"x","new_text":"y"}])", 1,
     "a\nb\nx\nd\ne\n"},
    {"file_path_ignored_when_file_present", R"([{"file":"@","file_path":"/nonexistent","new_text":"x"}])", 1,
     "x\nb\nc\nd\ne\n"},
    {"mistyped_file_skips_despite_file_path", R"([{"file":5,"file_path":"@","new_text":"x"}])", 0, kFive},
    {"other_keys_ignored", R"([{"file":"@","File":"x","new_text":"x","extra":[1,{}]}])", 1, "x\nb\nc\nd\ne\n"},
    {"escapes_in_text", R"([{"file":"@","new_text":"\u00e9\t\"\r\nz"}])", 1, "\xC3\xA9\t\"\nz\nb\nc\nd\ne\n"},
};

// Uses the row's name instead of its index as the test suffix, so a failing case can be picked by
// name and keeps it when rows are added.
INSTANTIATE_TEST_SUITE_P(Cases, BatchItems, testing::ValuesIn(kItems),
                         [](const auto &info) { return std::string(info.param.name); });

// A line number that is present but no 32-bit integer refuses its file,
// naming the member and the value, rather than edit some other line.
TEST(Batch, LineNumbersMustBeWhatTheCallerWrote) {
  // Sized for the last case. A quoted value is cut after 64 bytes: `{"k":"` takes 6 and the
  // letters 57, so the two-byte character would fill bytes 64 and 65. The cut therefore falls
  // after byte 63, before the character.
  const std::string a57(57, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"file":"@","start_line":2.5,"end_line":4})", "start_line 2.5"},
      {R"({"file":"@","start_line":2.0,"end_line":4})", "start_line 2.0"},
      {R"({"file":"@","start_line":2e0})", "start_line 2.0"},
      {R"({"file":"@","start_line":"2","end_line":4})", "start_line \"2\""},
      {R"({"file":"@","start_line":4294967299})", "start_line 4294967299"},
      {R"({"file":"@","start_line":2147483648})", "start_line 2147483648"},
      {R"({"file":"@","start_line":-2147483649})", "start_line -2147483649"},
      {R"({"file":"@","start_line":18446744073709551615})", "start_line 18446744073709551615"},
      {R"({"file":"@","start_line":3,"end_line":99999999999999999999})", "end_line 100000000000000000000.0"},
      {R"({"file":"@","start_line":2,"end_line":true})", "end_line true"},
      {R"({"file":"@","start_line":2,"end_line":[1,2]})", "end_line [1,2]"},
      {R"({"file":"@","start_line":{"k":"0123456789012345678901234567890123456789012345678901234567890123"}})",
       "start_line {\"k\":\"0123456789012345678901234567890123456789012345678901234567..."},
      // Cut before a character that would straddle the limit.
      {R"({"file":"@","start_line":{"k":")" + a57 + "\xC3\xA9\"}}", "start_line {\"k\":\"" + a57 + "..."},
  };
  // One file serves all the cases, which works because each refusal must leave it exactly as
  // created.
  temp_tree t;
  const std::string path = t.create("f.txt", kFive);
  for (const auto &[item, named] : cases) {
    SCOPED_TRACE(item);
    // With a good edit of the same file before it: the file stays as it was.
    const std::string json = with_path(std::string(R"([{"file":"@","start_line":1,"new_text":"x"},)") + item + "]", path);
    const std::string message = "Cannot edit '" + path + "': " + named +
                                " is not a line number (an integer from -2147483648 to 2147483647)";
    // The report carries the message as a JSON string, so the quotes around a value like "2" need
    // a backslash there, while grep_last_error() holds them bare. Quotes are the only characters
    // in these messages that need escaping.
    std::string escaped;
    for (const char c : path + ": " + message)
      escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    // total_edits is 2 because the good first edit is counted too, although refusing the file
    // means it is not applied.
    EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 0, 2, "\"" + escaped + "\""));
    EXPECT_EQ(grep_last_error(), message);
    EXPECT_EQ(temp_tree::read(path), kFive);
  }
}

// How the edits of one call combine: each refers to the file as loaded, and
// edits that would corrupt each other are refused with the file untouched.
struct ed {
  int start;
  int end;
  const char *text;
};

// `overlap` decides the outcome: null means the edits apply and `after` is compared; otherwise the
// call must be refused and `after` is not looked at.
struct combine_case {
  const char *name;
  std::string_view before;
  // Copying a case copies only a view of its edits. The copies that ValuesIn makes stay valid
  // because the arrays behind kCombine live as long as kCombine itself.
  std::initializer_list<ed> edits;
  std::string_view after;    // when applied
  const char *overlap;       // "lines ..." when refused
};

std::ostream &operator<<(std::ostream &os, const combine_case &c) { return os << c.name; }

class BatchCombine : public testing::TestWithParam<combine_case> {};

// Sends all edits of a case in one call on one file, so the result shows how they combine rather
// than how each would act alone.
TEST_P(BatchCombine, AppliesOrRefusesAsAWhole) {
  const combine_case &c = GetParam();
  temp_tree t;
  const std::string path = t.create("f.txt", c.before);
  std::string json = "[";
  // `text` is pasted into the JSON unescaped, so a case must not use a quote, a backslash or a
  // control character. The comma test relies on `json` holding just "[" before the first item.
  for (const ed &e : c.edits)
    json += std::string(json.size() > 1 ? "," : "") + "{\"file\":\"" + path + "\",\"start_line\":" +
            std::to_string(e.start) + ",\"end_line\":" + std::to_string(e.end) + ",\"new_text\":\"" + e.text + "\"}";
  json += "]";
  const int n = static_cast<int>(c.edits.size());
  if (c.overlap) {
    const std::string message = "Overlapping edit ranges in '" + path + "': " + c.overlap;
    EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 0, n, "\"" + path + ": " + message + "\""));
    EXPECT_EQ(grep_last_error(), message);
    // No edit of a refused group may reach the file, not even one that clashes with nothing.
    EXPECT_EQ(temp_tree::read(path), c.before);
  } else {
    EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, 1, n)) << grep_last_error();
    EXPECT_EQ(temp_tree::read(path), c.after);
  }
}

const combine_case kCombine[] = {
    {"shared_line_refused", kEight, {{3, 5, "x"}, {5, 8, "y"}}, "", "lines 3-5 and 5-8"},
    {"shared_line_refused_in_any_order", kEight, {{5, 8, "y"}, {3, 5, "x"}}, "", "lines 3-5 and 5-8"},
    {"identical_ranges_refused", kFive, {{2, 3, "x"}, {2, 3, "y"}}, "", "lines 2-3 and 2-3"},
    {"identical_ranges_past_end_refused", kFive, {{6, 6, "x"}, {6, 6, "y"}}, "", "lines 6-6 and 6-6"},
    {"adjacent_ranges_applied", kEight, {{3, 4, "x"}, {5, 8, "y"}}, "a\nb\nx\ny\n", nullptr},
    {"insertion_at_first_line_goes_above", kEight, {{5, 7, "x"}, {5, 4, "y"}}, "a\nb\nc\nd\ny\nx\nh\n", nullptr},
    {"insertion_right_after_range_goes_below", kFive, {{2, 4, "x"}, {5, 4, "y"}}, "a\nx\ny\ne\n", nullptr},
    // An insertion sorted between two overlapping replacements hides nothing.
    {"insertion_between_overlapping_replacements", kEight, {{3, 6, "x"}, {5, 4, "z"}, {5, 8, "y"}}, "",
     "lines 3-6 and 5-8"},
    {"insertion_inside_range_refused", kFive, {{2, 4, "x"}, {3, 2, "y"}}, "", "lines 2-4 and 3-2"},
    {"insertion_before_last_line_of_range_refused", kFive, {{4, 3, "y"}, {2, 4, "x"}}, "", "lines 2-4 and 4-3"},
    // Past the end every replacement only appends; none removes another's lines.
    {"past_end_replacements_both_append", kFive, {{6, 6, "x"}, {9, 12, "y"}}, "a\nb\nc\nd\ne\nx\ny\n", nullptr},
    {"past_end_replacements_in_any_order", kFive, {{9, 12, "y"}, {6, 6, "x"}}, "a\nb\nc\nd\ne\nx\ny\n", nullptr},
    // Ranges that share a line as passed in stay refused, even past the end.
    {"past_end_ranges_sharing_a_line_refused", kFive, {{6, 8, "x"}, {7, 9, "y"}}, "", "lines 6-8 and 7-9"},
    {"clamped_ranges_sharing_a_line_refused", kFive, {{4, 9, "x"}, {5, 7, "y"}}, "", "lines 4-9 and 5-7"},
    {"append_after_clamped_range", kFive, {{4, 200, "x"}, {100, 1, "y"}}, "a\nb\nc\nx\ny\n", nullptr},
    {"top_insertion_above_clamped_range", kFive, {{1, 0, "z"}, {0, 2, "x"}}, "z\nx\nc\nd\ne\n", nullptr},
    {"ranges_sharing_line_zero_refused", kFive, {{0, 2, "x"}, {-3, 0, "w"}}, "", "lines -3-0 and 0-2"},
    {"top_empty_replacement_above_clamped_range", kFive, {{1, 2, "x"}, {-3, 0, "w"}}, "w\nx\nc\nd\ne\n", nullptr},
    {"insertions_at_one_point_in_sort_order", kFive, {{3, 2, "x"}, {3, 1, "y"}}, "a\nb\ny\nx\nc\nd\ne\n", nullptr},
    {"clash_nearest_the_bottom_reported", kEight, {{1, 2, "p"}, {2, 3, "q"}, {6, 7, "r"}, {7, 8, "s"}}, "",
     "lines 6-7 and 7-8"},
    {"many_edits_bottom_up", kEight, {{1, 1, "A"}, {3, 3, "C"}, {5, 6, ""}, {8, 7, "I"}, {9, 8, "J"}},
     "A\nb\nC\nd\ng\nI\nh\nJ\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, BatchCombine, testing::ValuesIn(kCombine),
                         [](const auto &info) { return std::string(info.param.name); });

// Three files in one call: a is refused for an overlap, b does not exist, c is edited. One failure
// makes success false, but files_modified still counts c.
TEST(Batch, FilesFailAndSucceedIndependently) {
  temp_tree t;
  const std::string a = t.create("a.txt", kFive);
  const std::string c = t.create("c.txt", kFive);
  const std::string b = t.path("b.txt");
  // The item for b stands between the two for a, so grouping has to gather items that are not
  // neighbours.
  const std::string json = "[{\"file\":\"" + a + "\",\"start_line\":1,\"new_text\":\"x\"}," +
                           "{\"file\":\"" + b + "\",\"new_text\":\"x\"}," +
                           "{\"file\":\"" + a + "\",\"start_line\":1,\"end_line\":3,\"new_text\":\"y\"}," +
                           "{\"file_path\":\"" + c + "\",\"start_line\":5,\"new_text\":\"z\"}]";
  // The first item has no end_line, so its range is reported as 1-1.
  const std::string overlap = "Overlapping edit ranges in '" + a + "': lines 1-1 and 1-3";
  const std::string missing = "Cannot open file '" + b + "': No such file or directory";
  // Entries in the order the paths first appear; total_edits counts them all.
  EXPECT_EQ(grep_batch_replace_json(json.c_str()),
            report(false, 1, 4, "\"" + a + ": " + overlap + "\",\"" + b + ": " + missing + "\""));
  // The last file that failed leaves its message.
  EXPECT_EQ(grep_last_error(), missing);
  // The first edit of a would be valid alone; it is dropped because its group is refused.
  EXPECT_EQ(temp_tree::read(a), kFive);
  EXPECT_EQ(temp_tree::read(c), "a\nb\nc\nd\nz\n");
  // A missing file is an error, and the edit must not create it.
  EXPECT_FALSE(std::filesystem::exists(b));
}

// a.txt, ./a.txt, a symlink and a hard link are one file: one group, one
// overlap check over all its edits, one write, counted once, named by the
// path written first.
TEST(Batch, OneFileIsOneGroupWhateverPathNamesIt) {
  temp_tree t;
  const std::string a = t.create("a.txt", kFive);
  const std::string dotted = t.path("./a.txt");
  const std::string sym = t.symlink("a.txt", "sym.txt");
  const std::string hard = t.path("hard.txt");
  // A hard link has a real path of its own, so resolving paths is not enough to match it with
  // a.txt; only the file's identity shows that they are the same.
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  const auto item = [](const std::string &file, int start, int end, const char *text) {
    return "{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(start) +
           ",\"end_line\":" + std::to_string(end) + ",\"new_text\":\"" + text + "\"}";
  };
  const std::string apart = "[" + item(a, 1, 1, "x") + "," + item(dotted, 2, 2, "y") + "," + item(sym, 3, 3, "z") +
                            "," + item(hard, 5, 4, "w") + "," + item(a, 5, 5, "v") + "]";
  EXPECT_EQ(grep_batch_replace_json(apart.c_str()), report(true, 1, 5)) << grep_last_error();
  EXPECT_EQ(temp_tree::read(a), "x\ny\nz\nd\nw\nv\n");
  // Renaming a new file over the link's own path would have turned the link into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(sym));

  const std::string clash = "[" + item(sym, 4, 4, "p") + "," + item(dotted, 1, 2, "q") + "," + item(a, 2, 3, "r") + "]";
  const std::string message = "Overlapping edit ranges in '" + sym + "': lines 1-2 and 2-3";
  EXPECT_EQ(grep_batch_replace_json(clash.c_str()), report(false, 0, 3, "\"" + sym + ": " + message + "\""));
  EXPECT_EQ(temp_tree::read(a), "x\ny\nz\nd\nw\nv\n");
}

TEST(Batch, ErrorEntriesAreValidJsonStrings) {
  temp_tree t;
  const std::string dir = t.path();
  // A quotation mark and a backslash in a path.
  {
    const std::string json = "[{\"file\":\"" + dir + "/q\\\"\\\\.txt\"}]";
    const std::string path = dir + "/q\"\\.txt";
    // The escaped path appears twice in the entry: as its prefix and inside the message.
    const std::string escaped = dir + "/q\\\"\\\\.txt";
    EXPECT_EQ(grep_batch_replace_json(json.c_str()),
              report(false, 0, 1,
                     "\"" + escaped + ": Cannot open file '" + escaped + "': No such file or directory\""));
  }
  // A NUL in a path refuses the group rather than edit the file it names.
  {
    const std::string a = t.create("a.txt", kFive);
    // The doubled backslash puts the six characters of the JSON escape into the text, so the NUL
    // exists only after parsing. As a C string the path would end there and name a.txt, which
    // exists. In the report the prefix shows the full path with the NUL escaped, while the message
    // quotes it only up to the NUL.
    const std::string json = "[{\"file\":\"" + a + "\\u0000.bak\",\"new_text\":\"x\"}]";
    EXPECT_EQ(grep_batch_replace_json(json.c_str()),
              report(false, 0, 1,
                     "\"" + a + "\\u0000.bak: Cannot edit '" + a + "': the file path holds a NUL byte\""));
    EXPECT_EQ(temp_tree::read(a), kFive);
  }
  // A message cut at 1023 bytes inside a two-byte character.
  std::string path, message;
  // The temporary directory's length is not known, so the padding shifts the path until a lead
  // byte sits at index 1022, the last byte kept. Each pad byte moves the text by one: a trail byte
  // there needs one, a slash needs two, so three tries are enough.
  for (const std::string pad : {"", "x", "xx"}) {
    path = dir + "/" + pad;
    // At 1200 bytes or more the path alone runs past the cut. Each component takes 200 bytes,
    // below the usual 255-byte limit for a name.
    while (path.size() < 1200) {
      for (int i = 0; i < 100; ++i)
        path += "\xC3\xA9";
      path += "/";
    }
    message = "Cannot open file '" + path + "': No such file or directory";
    if (static_cast<unsigned char>(message[1022]) == 0xC3)
      break;
  }
  // Without a split character at the cut, the checks below would not exercise the case, so the
  // test stops here.
  ASSERT_EQ(static_cast<unsigned char>(message[1022]), 0xC3);
  const std::string got = grep_batch_replace_json(("[{\"file\":\"" + path + "\"}]").c_str());
  // The message itself keeps the first half of the cut character.
  ASSERT_EQ(std::string(grep_last_error()), message.substr(0, 1023));
  // The report has to be valid UTF-8, so the stray half is replaced by U+FFFD, the bytes EF BF BD.
  // The prefix is not subject to the cut and carries the whole path.
  EXPECT_EQ(got, report(false, 0, 1, "\"" + path + ": " + message.substr(0, 1022) + "\xEF\xBF\xBD\""));
}

TEST(Batch, NulInNewTextRefusesTheFile) {
  temp_tree t;
  const std::string a = t.create("a.txt", kFive);
  // The first edit is valid and the second holds the NUL, so this also shows that one bad text
  // refuses the whole group. The NUL is written as a JSON escape because a raw one would end the C
  // string passed in.
  const std::string json = "[{\"file\":\"" + a + "\",\"start_line\":1,\"new_text\":\"x\"},{\"file\":\"" + a +
                           "\",\"start_line\":3,\"end_line\":4,\"new_text\":\"y\\u0000z\"}]";
  const std::string message = "Cannot edit '" + a + "': the new text for lines 3-4 holds a NUL byte";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 0, 2, "\"" + a + ": " + message + "\""));
  EXPECT_EQ(temp_tree::read(a), kFive);
}

// Runs a batch in a child whose writes fail past 64 bytes (EFBIG, SIGXFSZ
// ignored). Returns the report.
std::string batch_under_size_limit(const std::string &json) {
  // The limit and the signal setting apply to a whole process, so they are confined to a child.
  return in_child([&] {
    // By default SIGXFSZ kills the process; when it is ignored, the write past the limit fails
    // with EFBIG and the library can report it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {64, 64};
    setrlimit(RLIMIT_FSIZE, &lim);
    return std::string(grep_batch_replace_json(json.c_str()));
  });
}

// Memory running out while the instructions are read ends the batch with the
// fixed report, before any file is touched and without a new message.
TEST(Batch, OutOfMemoryBeforeAnyFileIsTouched) {
#if defined(TDGREP_TEST_ASAN)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#endif
  temp_tree t;
  const std::string a = t.create("a.txt", kFive);
  // Each item is a little over 1000 bytes and names a real file, so an edit carried out before
  // memory ran out would show in its contents.
  const std::string item = "{\"file\":\"" + a + "\",\"start_line\":9,\"new_text\":\"" + std::string(1000, 'x') + "\"},";
  std::string json = "[";
  // The 64 MiB of instructions are built in the parent, before the limit is set, so the shortage
  // strikes in the library's work and not in building the input.
  while (json.size() < (64u << 20))
    json += item;
  // Turns the comma after the last item into the closing bracket, which keeps the text valid JSON.
  json.back() = ']';
  const std::string got = in_child([&] {
    grep_replace_lines("", 1, 1, "x"); // leaves "Missing file_path"
    if (!limit_address_space(16u << 20))
      _exit(2);
    return std::string(grep_batch_replace_json(json.c_str())) + "|" + grep_last_error();
  });
  EXPECT_EQ(got, report(false, 0, 0, "\"Out of memory\"") + "|Missing file_path");
  EXPECT_EQ(temp_tree::read(a), kFive);
}

TEST(Batch, FailedWriteLeavesThatFileIntact) {
  temp_tree t;
  const std::string a = t.create("a.txt", "a\n");
  // Two lines of 41 bytes each. Replacing the first with 30 letters and a newline gives 31 + 41 =
  // 72 bytes, over the limit of 64, while the edited small files need only 2 bytes each.
  const std::string big_text = std::string(40, 'b') + "\n" + std::string(40, 'B') + "\n";
  const std::string big = t.create("big.txt", big_text);
  const std::string c = t.create("c.txt", "c\n");
  // The failing file stands between the two small ones, so the edit of c shows that the batch
  // carries on after a failed write.
  const std::string json = "[{\"file\":\"" + a + "\",\"new_text\":\"A\"},{\"file\":\"" + big +
                           "\",\"new_text\":\"" + std::string(30, 'n') + "\"},{\"file\":\"" + c + "\",\"new_text\":\"C\"}]";
  EXPECT_EQ(batch_under_size_limit(json),
            report(false, 2, 3, "\"" + big + ": Cannot write file '" + big + "': File too large\""));
  EXPECT_EQ(temp_tree::read(a), "A\n");
  // The old contents must survive in full, with no partly written version in their place.
  EXPECT_EQ(temp_tree::read(big), big_text);
  EXPECT_EQ(temp_tree::read(c), "C\n");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.root()), {}), 3);
}

} // namespace

namespace {

// Past the initial room for 16 groups and 8 edits per group.
TEST(Batch, ManyFilesAndManyEditsPerFile) {
  temp_tree t;
  // 40 files and 30 edits for each exceed both initial sizes, and the batch carries 1200 edits in
  // all.
  constexpr int kFiles = 40, kLines = 30;
  std::string original;
  for (int l = 1; l <= kLines; ++l)
    original += std::to_string(l) + "\n";
  std::string json = "{\"edits\":[";
  // Lines run downwards in the outer loop and files in the inner one, so the edits of one file are
  // 40 items apart and in reverse order. Grouping and sorting both have work to do.
  for (int l = kLines; l >= 1; --l)
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = t.path("f" + std::to_string(f) + ".txt");
      // The files are created during the first outer pass, which is enough because the batch runs
      // only after both loops end.
      if (l == kLines)
        t.create("f" + std::to_string(f) + ".txt", original);
      json += std::string(json.back() == '[' ? "" : ",") + "{\"file\":\"" + path + "\",\"start_line\":" +
              std::to_string(l) + ",\"new_text\":\"" + std::to_string(f) + ":" + std::to_string(l) + "\"}";
    }
  json += "]}";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, kFiles, kFiles * kLines));
  for (int f = 0; f < kFiles; ++f) {
    std::string want;
    for (int l = 1; l <= kLines; ++l)
      want += std::to_string(f) + ":" + std::to_string(l) + "\n";
    EXPECT_EQ(temp_tree::read(t.path("f" + std::to_string(f) + ".txt")), want);
  }
}

} // namespace
