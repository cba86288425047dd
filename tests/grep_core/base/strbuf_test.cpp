/*
 * Checks a growable text buffer by its length, capacity and closing NUL as appends enlarge it.
 * Capacity starts at 1024 and doubles until the text and its NUL fit. The block leaves the buffer
 * either through free, after which an append starts again at 1024 without another init, or through
 * detach.
 */
#include "grep_core/base/strbuf.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

TEST(Strbuf, CapacityDoublesFrom1024) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  EXPECT_EQ(sb.capacity, 1024u);
  const std::string k1023(1023, 'a');
  // 1023 bytes and the NUL fill the 1024 exactly, so one more byte must grow the block.
  ASSERT_TRUE(td_strbuf_append(&sb, k1023.c_str()));
  EXPECT_EQ(sb.capacity, 1024u);
  ASSERT_TRUE(td_strbuf_append_c(&sb, 'b'));
  EXPECT_EQ(sb.capacity, 2048u);
  EXPECT_EQ(sb.length, 1024u);
  EXPECT_EQ(sb.text[1023], 'b');
  EXPECT_EQ(sb.text[1024], '\0');

  td_strbuf fresh;
  td_strbuf_init(&fresh);
  td_strbuf_guard fresh_guard(&fresh);
  const std::string k5000(5000, 'x');
  ASSERT_TRUE(td_strbuf_append_len(&fresh, k5000.data(), k5000.size()));
  // 5001 bytes with the NUL: 1024, 2048 and 4096 are too small.
  EXPECT_EQ(fresh.capacity, 8192u);
}

TEST(Strbuf, EmptyAppendsChangeNothing) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  EXPECT_TRUE(td_strbuf_append(&sb, nullptr));
  EXPECT_TRUE(td_strbuf_append_len(&sb, "abc", 0));
  // A null source adds nothing even with a nonzero length, and still reports success.
  EXPECT_TRUE(td_strbuf_append_len(&sb, nullptr, 5));
  EXPECT_EQ(sb.length, 0u);
  EXPECT_STREQ(sb.text, "");
}

TEST(Strbuf, ReuseAfterFreeAndReset) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  ASSERT_TRUE(td_strbuf_append(&sb, std::string(3000, 'q').c_str()));
  td_strbuf_reset(&sb);
  EXPECT_EQ(sb.length, 0u);
  EXPECT_EQ(sb.capacity, 4096u);
  td_strbuf_free(&sb);
  EXPECT_EQ(sb.text, nullptr);
  EXPECT_EQ(sb.capacity, 0u);
  ASSERT_TRUE(td_strbuf_append(&sb, "hi"));
  EXPECT_EQ(sb.capacity, 1024u);
  EXPECT_STREQ(sb.text, "hi");
  td_strbuf_free(&sb);
  td_strbuf_free(&sb); // twice is harmless
}

TEST(Strbuf, EmbeddedNulAndPrintf) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  td_strbuf_guard guard(&sb);
  ASSERT_TRUE(td_strbuf_append_len(&sb, "a\0b", 3));
  ASSERT_TRUE(td_strbuf_printf(&sb, "%d: %s\n", 42, "line"));
  // The explicit 12 (3 appended, 9 formatted) keeps the comparison from stopping at the embedded
  // NUL.
  EXPECT_EQ(std::string(sb.text, sb.length), std::string("a\0b42: line\n", 12));
  // A formatted append that crosses a capacity boundary.
  const std::string big(2040, 'z');
  ASSERT_TRUE(td_strbuf_printf(&sb, "[%s]", big.c_str()));
  EXPECT_EQ(sb.length, 12u + 2042u);
  // 2054 bytes and the NUL no longer fit in 2048.
  EXPECT_EQ(sb.capacity, 4096u);
  EXPECT_EQ(sb.text[sb.length - 1], ']');
}

TEST(Strbuf, DetachHandsOverTheBlock) {
  td_strbuf sb;
  td_strbuf_init(&sb);
  ASSERT_TRUE(td_strbuf_append(&sb, "kept"));
  char *text = td_strbuf_detach(&sb);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(sb.text, nullptr);
  // The caller owns the detached block and must free it.
  free(text);
}
