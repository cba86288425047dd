// UTF-8 checks and repair, and hand-escaped JSON strings.
#include "grep_core/base/json_text.h"

#include "grep_core/base/json.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// "U+FFFD substitution of maximal subparts": the Unicode standard's own
// example (its table 3-8) and the cases that tell the practice apart from
// one U+FFFD per byte or per run of bad bytes.
TEST(JsonText, EachMaximalSubpartBecomesOneReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"", ""},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"caf\xE9", "caf" + R},                        // Latin-1
      {"\xE9t\xE9", R + "t" + R},
      {"\xC3(", R + "("},                              // lead, then no continuation
      {"\xE1\x80" "A", R + "A"},                       // truncated three-byte: one
      {"\xF0\x9F\x98", R},                             // truncated four-byte at the end: one
      {"\xF0\x9F\x98" "x", R + "x"},
      {"\xC0\xAF", R + R},                             // overlong lead begins nothing
      {"\xE0\x80\xAF", R + R + R},                     // E0 needs A0-BF next
      {"\xED\xA0\x80", R + R + R},                     // surrogate: ED needs 80-9F next
      {"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF\xFE", R + R},
      {"\x80\x80\x80", R + R + R},                     // lone continuations: one each
      {"\xF0\x90\x80\xF0\x90\x80\x80", R + "\xF0\x90\x80\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                // U+FFFD itself is valid
      {std::string("a\0\xFF", 3), std::string("a\0", 2) + R},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    // The hand-escaped strings follow the same practice.
    td_strbuf sb;
    td_strbuf_init(&sb);
    td_strbuf_guard guard(&sb);
    const std::string no_nul = c.in.substr(0, c.in.find('\0'));
    ASSERT_TRUE(json_escape_append(&sb, no_nul));
    EXPECT_EQ(std::string(sb.text ? sb.text : ""), utf8_replace_invalid(no_nul));
  }
}

TEST(JsonText, EscapeCutsBeforeACharacterThatWouldPassTheLimit) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  ASSERT_TRUE(json_escape_append(&sb, "ab\xE1\x80" "\"c", 4));
  EXPECT_STREQ(sb.text, "ab");
  ASSERT_TRUE(json_escape_append(&sb, "\xE1\x80" "\"c", 7));
  EXPECT_STREQ(sb.text, "ab\xEF\xBF\xBD\\\"");
}

// Found by the batch fuzz target: a NUL ended the parse early, and the
// surrogate scan then read escapes past the end of the text.
TEST(JsonText, StrictParseRefusesANulByte) {
  td_json_document doc;
  EXPECT_FALSE(td_json_parse_strict(doc, std::string_view("6\0\"\\u00", 6)));
  EXPECT_FALSE(td_json_parse_strict(doc, std::string_view("{}\0", 3)));
  EXPECT_TRUE(td_json_parse_strict(doc, "{\"a\":\"\\u0000\"}"));
}

} // namespace
