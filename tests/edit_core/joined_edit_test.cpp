// Line edits on a text that is already in joined form, against splitting,
// editing and joining the same text.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_core/line_edit.h"
#include "grep_core/text/text_file.h"
#include "support/joined_edit_reference.h"

namespace {

TEST(JoinedText, ReadsExactlyTheTextsThatJoiningGivesBack) {
  const char *texts[] = {"",         "\n",        "a\n",      "a",          "a\nb",      "a\r\n",   "a\r\nb\r\n",
                         "a\rb\n",   "a\n\r\n",   "\r\n\r\n", "a\r\nb\n",   "x\r",       "\r",      "a\n\nb\n",
                         "a\r\r\n",  "\n\r",      "é\r\n",    "a\nb\r\nc\n"};
  for (const char *t : texts) {
    for (const int32_t ending : {LINE_END_LF, LINE_END_CRLF}) {
      joined_text jt;
      EXPECT_EQ(jt.read(t, ending), reference::is_joined(t, ending)) << '"' << t << "\" ending " << ending;
    }
  }
  joined_text jt;
  ASSERT_TRUE(jt.read("ab\r\n\r\nc\r\n", LINE_END_CRLF));
  ASSERT_EQ(jt.line_count(), 3);
  EXPECT_EQ(jt.line(0), "ab");
  EXPECT_EQ(jt.line(1), "");
  EXPECT_EQ(jt.line(2), "c");
}

// Random files and random edit lists (replacements, insertions, deletions,
// numbers past either end, clashing pairs, new texts with every kind of
// break): the same text, or the same refusal.
TEST(JoinedText, EditsGiveWhatTheLineArrayGives) {
  std::mt19937 rng(20);
  const char *pieces[] = {"", "x", "new line", "a\nb", "c\r\nd", "e\rf", "\n", "\r\n", "g\n", "h\r\n\r\n", "é",
                          "\xED\xA0\x80", "\xC3"};
  int compared = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const int32_t ending = rng() % 2 ? LINE_END_CRLF : LINE_END_LF;
    const std::string sep = ending == LINE_END_CRLF ? "\r\n" : "\n";
    const int lines = static_cast<int>(rng() % 8);
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += (rng() % 4 ? "line " + std::to_string(i) : std::string()) + sep;
    joined_text jt;
    ASSERT_TRUE(jt.read(text, ending));
    std::vector<std::string> texts;
    std::vector<line_edit> edits;
    const int count = 1 + static_cast<int>(rng() % 4);
    texts.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      const int32_t start = static_cast<int32_t>(rng() % (lines + 3)) - 1;
      const int32_t end = start + static_cast<int32_t>(rng() % 4) - 1;
      texts.emplace_back(pieces[rng() % std::size(pieces)]);
      edits.push_back({start, end, rng() % 8 ? texts.back().c_str() : nullptr});
    }
    const int32_t encoding = rng() % 3 ? TEXT_ENC_UTF8 : TEXT_ENC_UTF16LE;
    const reference::edit_result want = reference::edit_by_lines(text, ending, edits, encoding);
    const reference::edit_result got = reference::edit_joined(jt, edits, encoding);
    ASSERT_EQ(got.ok, want.ok) << text << " / " << want.error << " / " << got.error;
    if (want.ok)
      ASSERT_EQ(got.text, want.text) << text;
    else
      ASSERT_EQ(got.error, want.error);
    ++compared;
    refused += want.ok ? 0 : 1;
    // The guards of the same ranges, as written, with a last LF, and spoilt.
    for (const line_edit &e : edits) {
      line_array la;
      line_array_guard g(&la);
      split_into_lines(text.c_str(), &la);
      const std::string exact = lines_text(la, e.start_line, e.end_line);
      for (const std::string &guard : {exact, exact + "\n", exact + "x", exact.substr(0, exact.size() / 2),
                                       std::string("line 0\nline 1")}) {
        ASSERT_EQ(guard_holds(jt, e.start_line, e.end_line, guard),
                  reference::guard_by_lines(text, e.start_line, e.end_line, guard))
            << text << " [" << e.start_line << "," << e.end_line << "] " << guard;
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(refused, 100);
  EXPECT_GT(compared - refused, 1000);
}

// Anchors found in random files (LF and CR LF), drawn from the file's own
// text or not in it, one, a chosen occurrence or all, few and many (the
// many go through the one-pass search): the same line edits, or the same
// refusal.
TEST(JoinedText, AnchorsGiveWhatTheLineArrayGives) {
  std::mt19937 rng(21);
  const char *pieces[] = {"", "x", "line", "ne 1\nli", "\n", "a\nb", "1", "line 2\n", "zz"};
  int refused = 0, rounds = 0;
  for (int round = 0; round < 2000; ++round, ++rounds) {
    const int32_t ending = rng() % 2 ? LINE_END_CRLF : LINE_END_LF;
    const std::string sep = ending == LINE_END_CRLF ? "\r\n" : "\n";
    const int lines = static_cast<int>(rng() % 12);
    std::string text, lf_text;
    for (int i = 0; i < lines; ++i) {
      const std::string line = rng() % 5 ? "line " + std::to_string(rng() % 6) : std::string();
      text += line + sep;
      lf_text += line + "\n";
    }
    joined_text jt;
    ASSERT_TRUE(jt.read(text, ending));
    std::vector<text_anchor_item> anchors(1 + rng() % (rng() % 3 ? 3 : 9));
    for (text_anchor_item &a : anchors) {
      if (!lf_text.empty() && rng() % 3) {
        const size_t from = rng() % lf_text.size();
        a.old_text = lf_text.substr(from, 1 + rng() % 9);
      } else {
        a.old_text = pieces[rng() % std::size(pieces)];
      }
      a.new_text = pieces[rng() % std::size(pieces)];
      a.all = rng() % 4 == 0;
      a.occurrence = !a.all && rng() % 3 == 0 ? static_cast<int32_t>(1 + rng() % 3) : 0;
    }
    const std::string want = reference::anchors_by_lines(text, anchors);
    ASSERT_EQ(reference::anchors_joined(jt, anchors), want) << text;
    refused += want.starts_with("refused") ? 1 : 0;
  }
  EXPECT_GT(refused, 100);
  EXPECT_LT(refused, rounds - 100);
}

} // namespace
