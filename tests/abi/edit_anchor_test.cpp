// Batch items that say what text they expect: a guard on line items, items
// anchored on text instead of line numbers, and the refusal of members of
// the wrong kind, seen through the built library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tandrel_grep.h"

using namespace std::string_view_literals;

namespace {

std::string report(bool success, int modified, int total, std::string_view errors = "") {
  return std::string("{\"success\":") + (success ? "true" : "false") + ",\"files_modified\":" +
         std::to_string(modified) + ",\"total_edits\":" + std::to_string(total) + ",\"errors\":[" +
         std::string(errors) + "]}";
}

// A JSON string of `s` (quotation marks, backslashes and line breaks
// escaped: all the texts here hold).
std::string q(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

std::string entry(const std::string &path, const std::string &message) { return q(path + ": " + message); }

// The bytes of a UTF-8 text (ASCII and two-byte characters only) in a
// file's encoding.
enum class enc { utf8, bom, le, be };

std::string encode(std::string_view text, enc e) {
  if (e == enc::utf8)
    return std::string(text);
  if (e == enc::bom)
    return "\xEF\xBB\xBF" + std::string(text);
  std::string out = e == enc::le ? "\xFF\xFE" : "\xFE\xFF";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    if (b >= 0xC0) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      ++i;
    }
    const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
    out += e == enc::le ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// A present "new_text", "old_text", "occurrence" or "all" of the wrong kind
// refuses the item's file with an entry naming the member, where a wrong
// "new_text" used to be read as "" and delete the range.
TEST(BatchMembers, WrongKindsRefuseTheFile) {
  const struct {
    const char *item; // '@' the file
    const char *named;
  } cases[] = {
      {R"({"file":"@","start_line":2,"new_text":7})", "new_text 7 is not a string"},
      {R"({"file":"@","start_line":2,"new_text":true})", "new_text true is not a string"},
      {R"({"file":"@","start_line":2,"new_text":{"a":1}})", "new_text {\"a\":1} is not a string"},
      {R"({"file":"@","start_line":2,"new_text":null})", "new_text null is not a string"},
      {R"({"file":"@","start_line":2,"old_text":["b"]})", "old_text [\"b\"] is not a string"},
      {R"({"file":"@","old_text":"b","occurrence":0})", "occurrence 0 is not a count from 1"},
      {R"({"file":"@","old_text":"b","occurrence":"1"})", "occurrence \"1\" is not a count from 1"},
      {R"({"file":"@","old_text":"b","all":1})", "all 1 is not true or false"},
      {R"({"file":"@","old_text":"b","all":true,"occurrence":1})", "occurrence 1 is not absent when 'all' is true"},
  };
  temp_tree t;
  const std::string f = t.create("f.txt", "a\nb\nc\n");
  const std::string g = t.create("g.txt", "a\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    std::string item = c.item;
    item.replace(item.find('@'), 1, f);
    const std::string json = "[" + item + ",{\"file\":\"" + g + "\",\"new_text\":\"G\"}]";
    const std::string message = "Cannot edit '" + f + "': " + c.named;
    EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 1, 2, entry(f, message)));
    EXPECT_EQ(grep_last_error(), message);
    EXPECT_EQ(temp_tree::read(f), "a\nb\nc\n");
    EXPECT_EQ(temp_tree::read(g), "G\n");
    t.create("g.txt", "a\n");
  }
}

// A batch computed from a file that changed underneath (lines added above
// the range) is refused for that file, which stays as it is; the other files
// of the batch are applied.
TEST(BatchGuard, StaleLineNumbersAreRefused) {
  temp_tree t;
  const std::string f = t.create("f.txt", "one\ntwo\nthree\nfour\n");
  const std::string g = t.create("g.txt", "x\ny\n");
  const std::string json = "[{\"file\":\"" + f + R"(","start_line":2,"end_line":3,"old_text":"two\nthree","new_text":"2\n3"},)" +
                           "{\"file\":\"" + g + R"(","start_line":2,"old_text":"y","new_text":"Y"}])";
  // Someone adds a line above the range after the batch was computed.
  t.create("f.txt", "zero\none\ntwo\nthree\nfour\n");
  const std::string message = "Text of lines 2-3 in '" + f + "' has changed";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 1, 2, entry(f, message)));
  EXPECT_EQ(grep_last_error(), message);
  EXPECT_EQ(temp_tree::read(f), "zero\none\ntwo\nthree\nfour\n");
  EXPECT_EQ(temp_tree::read(g), "x\nY\n");
  // On the file as it was, the same batch applies.
  t.create("f.txt", "one\ntwo\nthree\nfour\n");
  t.create("g.txt", "x\ny\n");
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, 2, 2)) << grep_last_error();
  EXPECT_EQ(temp_tree::read(f), "one\n2\n3\nfour\n");
}

// The guard is the range's lines joined with LF whatever the file's breaks
// (a last LF may follow); an insertion's range holds no lines.
TEST(BatchGuard, ComparesLinesJoinedWithLf) {
  const struct {
    std::string_view before;
    const char *item; // after "file"
    bool holds;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", R"("start_line":1,"end_line":2,"old_text":"a\nb")", true},
      {"a\r\nb\r\nc\r\n", R"("start_line":1,"end_line":2,"old_text":"a\nb\n")", true},
      {"a\r\nb\r\nc\r\n", R"("start_line":1,"end_line":2,"old_text":"a\r\nb")", false},
      {"a\nb\rc\n", R"("start_line":2,"end_line":3,"old_text":"b\nc")", true},
      {"a\nb\n", R"("start_line":2,"end_line":9,"old_text":"b")", true},
      {"a\nb\n", R"("start_line":2,"end_line":2,"old_text":"B")", false},
      {"a\nb\n", R"("start_line":2,"end_line":2,"old_text":"b\n\n")", false},
      {"a\nb\n", R"("start_line":2,"end_line":1,"old_text":"")", true},
      {"a\nb\n", R"("start_line":2,"end_line":1,"old_text":"a")", false},
      {"a\nb\n", R"("start_line":5,"end_line":5,"old_text":"")", true},
  };
  temp_tree t;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    const std::string f = t.create("f.txt", c.before);
    const std::string json = "[{\"file\":\"" + f + "\"," + c.item + ",\"new_text\":\"N\"}]";
    const std::string got = grep_batch_replace_json(json.c_str());
    EXPECT_EQ(got.rfind("{\"success\":true", 0) == 0, c.holds) << got;
    if (!c.holds) {
      EXPECT_EQ(temp_tree::read(f), c.before);
    }
  }
}

struct anchor_case {
  const char *name;
  std::string_view before; // UTF-8; stored in each encoding
  const char *members;     // after "file"
  std::string_view after;  // UTF-8, or "" when refused
  const char *refusal;     // the message, '@' the path
};

std::ostream &operator<<(std::ostream &os, const anchor_case &c) { return os << c.name; }

class BatchAnchors : public testing::TestWithParam<anchor_case> {};

TEST_P(BatchAnchors, InEveryEncoding) {
  const anchor_case &c = GetParam();
  for (const enc e : {enc::utf8, enc::bom, enc::le, enc::be}) {
    SCOPED_TRACE(static_cast<int>(e));
    temp_tree t;
    const std::string f = t.create("f.txt", encode(c.before, e));
    const std::string json = "[{\"file\":\"" + f + "\"," + c.members + "}]";
    const std::string got = grep_batch_replace_json(json.c_str());
    if (c.refusal) {
      std::string message = c.refusal;
      message.replace(message.find('@'), 1, f);
      EXPECT_EQ(got, report(false, 0, 1, entry(f, message)));
      EXPECT_EQ(temp_tree::read(f), encode(c.before, e));
    } else {
      EXPECT_EQ(got, report(true, 1, 1)) << grep_last_error();
      EXPECT_EQ(temp_tree::read(f), encode(c.after, e));
    }
  }
}

const anchor_case kAnchors[] = {
    {"once", "a\nfoo\nb\n", R"("old_text":"foo","new_text":"bar")", "a\nbar\nb\n", nullptr},
    {"inside_a_line", "let x = 1;\n", R"("old_text":"x =","new_text":"y ==")", "let y == 1;\n", nullptr},
    {"not_found", "a\nb\n", R"("old_text":"zz","new_text":"y")", "", "'old_text' not found in '@'"},
    {"three_times", "x\nx\nx\n", R"("old_text":"x","new_text":"y")", "", "'old_text' occurs 3 times in '@'"},
    {"second_of_three", "x\nx\nx\n", R"("old_text":"x","new_text":"y","occurrence":2)", "x\ny\nx\n", nullptr},
    {"fourth_of_three", "x\nx\nx\n", R"("old_text":"x","new_text":"y","occurrence":4)", "",
     "'old_text' occurs 3 times in '@'"},
    {"occurrence_1_of_1", "a\nx\n", R"("old_text":"x","new_text":"y","occurrence":1)", "a\ny\n", nullptr},
    {"all_of_three", "x x\nx\n", R"("old_text":"x","new_text":"\u00e9","all":true)", "\xC3\xA9 \xC3\xA9\n\xC3\xA9\n",
     nullptr},
    {"all_of_one", "a\nx\n", R"("old_text":"x","new_text":"y","all":true)", "a\ny\n", nullptr},
    {"all_of_none", "a\n", R"("old_text":"x","new_text":"y","all":true)", "", "'old_text' not found in '@'"},
    {"not_overlapping", "aaa\n", R"("old_text":"aa","new_text":"b","all":true)", "ba\n", nullptr},
    {"across_lines", "a\nb\nc\nd\n", R"("old_text":"b\nc","new_text":"X")", "a\nX\nd\n", nullptr},
    {"taking_a_break_joins_lines", "a\nb\nc\n", R"("old_text":"b\n","new_text":"X")", "a\nXc\n", nullptr},
    {"whole_lines_deleted", "a\nb\nc\n", R"("old_text":"b\n","new_text":"")", "a\nc\n", nullptr},
    {"into_more_lines", "a\nb\n", R"("old_text":"a","new_text":"1\n2")", "1\n2\nb\n", nullptr},
    {"at_the_end_without_break", "a\nb", R"("old_text":"b","new_text":"c")", "a\nc\n", nullptr},
    {"empty_old_text", "a\n", R"("old_text":"","new_text":"c")", "", "Cannot edit '@': 'old_text' is empty"},
    {"non_ascii", "caf\xC3\xA9\n", R"("old_text":"\u00e9","new_text":"e")", "cafe\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, BatchAnchors, testing::ValuesIn(kAnchors),
                         [](const auto &info) { return std::string(info.param.name); });

// An LF-only old_text finds the text of a CR LF or mixed-break file; the file
// comes back with its one detected ending on every line, as after any edit.
TEST(BatchAnchors, LfTextFindsOtherBreaks) {
  const struct {
    std::string_view before;
    const char *members;
    std::string_view after;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", R"("old_text":"a\nb","new_text":"x\ny")", "x\r\ny\r\nc\r\n"},
      {"a\r\nb\r\nc\r\n", R"("old_text":"b\n","new_text":"")", "a\r\nc\r\n"},
      {"a\r\nb\nc\r\n", R"("old_text":"b\nc","new_text":"B")", "a\r\nB\r\n"},
      {"a\rb\nc\n", R"("old_text":"a\nb","new_text":"ab")", "ab\nc\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.members);
    for (const enc e : {enc::utf8, enc::bom, enc::le, enc::be}) {
      temp_tree t;
      const std::string f = t.create("f.txt", encode(c.before, e));
      const std::string json = "[{\"file\":\"" + f + "\"," + c.members + "}]";
      EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, 1, 1)) << grep_last_error();
      EXPECT_EQ(temp_tree::read(f), encode(c.after, e));
    }
  }
}

// Anchors and line items of one file meet in one edit of it: anchors found
// in the file as loaded, clashes refused.
TEST(BatchAnchors, MixWithLineItems) {
  temp_tree t;
  const std::string f = t.create("f.txt", "a\nb\nc\nd\n");
  const std::string json = "[{\"file\":\"" + f + R"(","old_text":"d","new_text":"D"},)" + "{\"file\":\"" + f +
                           R"(","start_line":1,"new_text":"A"},)" + "{\"file\":\"" + f +
                           R"(","old_text":"b","new_text":"B1\nB2"}])";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, 1, 3)) << grep_last_error();
  EXPECT_EQ(temp_tree::read(f), "A\nB1\nB2\nc\nD\n");

  const std::string g = t.create("g.txt", "a\nb\n");
  const std::string clash = "[{\"file\":\"" + g + R"(","old_text":"b","new_text":"B"},)" + "{\"file\":\"" + g +
                            R"(","start_line":2,"new_text":"C"}])";
  const std::string got = grep_batch_replace_json(clash.c_str());
  EXPECT_NE(got.find("Overlapping edit ranges"), std::string::npos) << got;
  EXPECT_EQ(temp_tree::read(g), "a\nb\n");

  const std::string h = t.create("h.txt", "abc\n");
  const std::string overlap = "[{\"file\":\"" + h + R"(","old_text":"ab","new_text":"x"},)" + "{\"file\":\"" + h +
                              R"(","old_text":"bc","new_text":"y"}])";
  EXPECT_EQ(grep_batch_replace_json(overlap.c_str()),
            report(false, 0, 2, entry(h, "Cannot edit '" + h + "': two 'old_text' occurrences overlap")));
}

// The whole-file item, which undo batches are made of: the exact text, breaks
// and all, must be what the file holds, and becomes exactly the new text.
TEST(BatchWholeFile, ExactTextForExactText) {
  temp_tree t;
  const std::string f = t.create("f.txt", encode("a\r\nb\nc", enc::le));
  const std::string json = "[{\"file\":\"" + f + R"(","whole_file":true,"old_text":"a\r\nb\nc","new_text":"x\ny\r\nz"}])";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(true, 1, 1)) << grep_last_error();
  EXPECT_EQ(temp_tree::read(f), encode("x\ny\r\nz", enc::le));
  // Now the text differs: refused.
  const std::string message = "Text of '" + f + "' has changed";
  EXPECT_EQ(grep_batch_replace_json(json.c_str()), report(false, 0, 1, entry(f, message)));
  EXPECT_EQ(temp_tree::read(f), encode("x\ny\r\nz", enc::le));
  // Only alone.
  const std::string two = "[{\"file\":\"" + f + R"(","whole_file":true,"old_text":"x\ny\r\nz","new_text":""},)" +
                          "{\"file\":\"" + f + R"(","start_line":1}])";
  EXPECT_EQ(grep_batch_replace_json(two.c_str()),
            report(false, 0, 2,
                   entry(f, "Cannot edit '" + f + "': a whole-file item must be the only item of its file")));
}

} // namespace
