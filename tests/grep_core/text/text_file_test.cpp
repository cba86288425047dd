/*
 * Checks that a file loads as UTF-8 text with its encoding noted, that text stores back under a
 * given encoding, and that line endings and binary content are told apart. Many tests write raw
 * bytes through a temp_tree, call the loader or the store, then look at the disk again with
 * temp_tree::read or stat. Failures are compared with the full last-error text, so a change of
 * wording breaks these tests. Stores that need a resource limit or another user run through
 * in_child, which keeps the changed process state away from the tests that follow.
 */
#include "grep_core/text/text_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/base/last_error.h"
#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/temp_tree.h"

using namespace std::string_view_literals;

namespace {

struct loaded {
  std::string text;
  int32_t encoding = -1;
  int32_t ending = -1;
};

// On failure out->text is not touched, and the reason is left in the last-error text for the
// caller to print.
bool load(const std::string &path, loaded *out) {
  uint64_t len = 0;
  td_unique_text text(read_file_to_utf8(path.c_str(), &len, &out->encoding, &out->ending));
  if (!text)
    return false;
  // The copy goes by length, not up to a NUL, so a U+0000 inside the file stays in the text and
  // can be compared.
  out->text.assign(text.get(), len);
  return true;
}

struct load_case {
  std::string_view file;
  std::string_view text;
  int32_t encoding;
};

// File bytes, the text they must load as, and the encoding reported. The sv suffix keeps embedded
// zero bytes in the length. A mark counts only when complete: EF BB alone stays as text. The units
// D83D DE00 join into U+1F600, four UTF-8 bytes, while a surrogate without its partner becomes
// three bytes of its own, D800 giving ED A0 80. The literal before "A" is split because a hex
// escape would take the A as another digit.
const load_case kLoadCases[] = {
    {""sv, ""sv, TEXT_ENC_UTF8},
    {"\xEF\xBB\xBF"sv, ""sv, TEXT_ENC_UTF8_BOM},
    {"\xEF\xBB"sv, "\xEF\xBB"sv, TEXT_ENC_UTF8},
    {"\xEF\xBB\xBFx\n"sv, "x\n"sv, TEXT_ENC_UTF8_BOM},
    {"\xFF\xFE"sv, ""sv, TEXT_ENC_UTF16LE},
    {"\xFE\xFF\x00\x41"sv, "A"sv, TEXT_ENC_UTF16BE},
    {"\xFF\xFE\x41\x00\x42"sv, "A"sv, TEXT_ENC_UTF16LE}, // odd byte dropped
    {"\xFF\xFE\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"sv, TEXT_ENC_UTF16LE},
    {"\xFF\xFE\x00\xD8\x41\x00"sv, "\xED\xA0\x80" "A"sv, TEXT_ENC_UTF16LE},
    {"\xFF\xFE\x00\xDC"sv, "\xED\xB0\x80"sv, TEXT_ENC_UTF16LE},
    {"\xFF\xFE\xE9\x00\x00\x00"sv, "\xC3\xA9\0"sv, TEXT_ENC_UTF16LE}, // U+0000 kept
    {fixture::latin1, fixture::latin1, TEXT_ENC_UTF8},                  // never validated
    {"a\0b"sv, "a\0b"sv, TEXT_ENC_UTF8},
};

} // namespace

TEST(TextFile, LoadsEveryEncodingKind) {
  temp_tree t;
  for (const auto &c : kLoadCases) {
    const std::string path = t.create("f", c.file);
    loaded got;
    ASSERT_TRUE(load(path, &got)) << td_grep_get_last_error();
    EXPECT_EQ(got.text, c.text) << "file bytes: " << testing::PrintToString(std::string(c.file));
    EXPECT_EQ(got.encoding, c.encoding);
  }
}

// With no length asked for, the text is still closed by a NUL, which EXPECT_STREQ depends on.
TEST(TextFile, OutPointersMayBeNull) {
  temp_tree t;
  const std::string path = t.create("f", "abc");
  td_unique_text text(read_file_to_utf8(path.c_str(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "abc");
}

// CRLF must strictly outnumber LF to win, so a tie or a text with no break gives LF. In "\r\r\n"
// the first CR is no break by itself and the pair after it counts once, giving 1 to 0. In the NUL
// case one CRLF is seen before the NUL; the two LFs behind it would turn the result if they were
// counted.
TEST(TextFile, DetectsDominantLineEnding) {
  const std::pair<std::string_view, int32_t> cases[] = {
      {fixture::all_lf, LINE_END_LF},      {fixture::all_crlf, LINE_END_CRLF},
      {fixture::more_crlf, LINE_END_CRLF}, {fixture::tie_crlf_lf, LINE_END_LF},
      {fixture::lone_cr, LINE_END_LF},     {"no breaks"sv, LINE_END_LF},
      {"\r\r\n"sv, LINE_END_CRLF},         {"a\r\n\0\n\n"sv, LINE_END_CRLF}, // stops at NUL
  };
  // The view is copied into a std::string because the detector takes a C string and a view
  // promises no closing NUL.
  for (const auto &[text, want] : cases)
    EXPECT_EQ(detect_line_ending(std::string(text).c_str()), want) << testing::PrintToString(std::string(text));
  EXPECT_STREQ(le_str(LINE_END_CRLF), "\r\n");
  EXPECT_STREQ(le_str(LINE_END_LF), "\n");
  // An ending code that is not known falls back to LF.
  EXPECT_STREQ(le_str(7), "\n");
}

// The byte-by-byte walk the detector replaced, as an oracle.
int32_t reference_line_ending(const char *text) {
  uint64_t crlf = 0, lf = 0;
  for (const char *p = text; *p; ++p) {
    // Reading p[1] stays in bounds: p[0] is not the NUL here, so p[1] is at worst the terminator.
    if (p[0] == '\r' && p[1] == '\n') {
      ++crlf;
      // Steps over the LF of the pair so that it is not counted a second time: "\r\n\n" gives one
      // CRLF and one LF, a tie, hence LF.
      ++p;
    } else if (p[0] == '\n') {
      ++lf;
    }
  }
  return crlf > lf ? LINE_END_CRLF : LINE_END_LF;
}

TEST(TextFile, LineEndingAgreesWithTheByteWalk) {
  uint32_t seed = 12345;
  // Four of the first five letters are CR or LF, so breaks lie next to each other often. NUL must
  // stay last, since the modulus below leaves it out by stopping at five.
  const char alphabet[] = {'\r', '\n', 'a', '\r', '\n', '\0'};
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Lengths run from 0 to 39. As 40 is even, a text of even length draws from five letters and
    // one of odd length from all six, NUL included.
    const int len = round % 40;
    for (int i = 0; i < len; ++i) {
      // A fixed seed and wrapping unsigned arithmetic give the same texts in every run. The letter
      // is taken from the upper half, as the low bits of such a generator repeat after a short
      // period.
      seed = seed * 1103515245 + 12345;
      text += alphabet[(seed >> 16) % (round % 2 ? 6 : 5)];
    }
    ASSERT_EQ(detect_line_ending(text.c_str()), reference_line_ending(text.c_str()))
        << testing::PrintToString(text);
  }
}

TEST(TextFile, BinarySniffLooksAtFirst8192Bytes) {
  std::string buf(9000, 'a');
  EXPECT_FALSE(is_binary_buffer(buf.data(), buf.size()));
  EXPECT_FALSE(is_binary_buffer(buf.data(), 0));
  // Index 8192 is the first byte outside the window, so a NUL here goes unnoticed.
  buf[8192] = '\0';
  EXPECT_FALSE(is_binary_buffer(buf.data(), buf.size()));
  // Index 8191 is the last byte inside the window. The call with size 8191 below ends just before
  // it and must say false again, so the given size bounds the look as well.
  buf[8191] = '\0';
  EXPECT_TRUE(is_binary_buffer(buf.data(), buf.size()));
  EXPECT_FALSE(is_binary_buffer(buf.data(), 8191));
}

TEST(TextFile, LoadFailuresNameTheFile) {
  temp_tree t;
  const std::string missing = t.path("missing.txt");
  EXPECT_EQ(read_file_to_utf8(missing.c_str(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(td_grep_get_last_error()),
            "Cannot open file '" + missing + "': No such file or directory");

  const std::string dir = t.mkdir("d");
  EXPECT_EQ(read_file_to_utf8(dir.c_str(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(td_grep_get_last_error()), "Cannot open file '" + dir + "': Is a directory");

  // A FIFO with no writer must not block the caller.
  const std::string fifo = t.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO is refused with the size-limit text, not with a text of its own.
  EXPECT_EQ(read_file_to_utf8(fifo.c_str(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(td_grep_get_last_error()),
            "File '" + fifo + "' exceeds maximum size limit (256MB)");
}

// Files of /proc tell a size of 0 and still have content: they are read to
// their end, a small one and one far larger than any first block.
TEST(TextFile, FilesWhoseSizeSaysZeroAreReadToTheirEnd) {
  int tried = 0;
  for (const char *path : {"/proc/version", "/proc/self/mountinfo", "/proc/kallsyms"}) {
    struct stat st;
    // Passes over a file that is absent or that tells a real size, since only a size of 0 takes
    // the path tested here.
    if (stat(path, &st) != 0 || st.st_size != 0)
      continue;
    const std::string want = temp_tree::read(path);
    if (want.empty())
      continue;
    // Counts the files really compared; if none qualifies the test reports a skip instead of
    // passing without having checked anything.
    ++tried;
    loaded got;
    ASSERT_TRUE(load(path, &got)) << path << ": " << td_grep_get_last_error();
    EXPECT_EQ(got.text.size(), want.size()) << path;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not both contents, which
    // may be very long.
    EXPECT_TRUE(got.text == want) << path;
    uint64_t len = 0;
    td_unique_text whole(read_file_to_utf8_whole(path, &len, nullptr, nullptr));
    ASSERT_TRUE(whole) << path << ": " << td_grep_get_last_error();
    EXPECT_EQ(len, want.size()) << path;
  }
  if (tried == 0)
    GTEST_SKIP() << "no /proc file with content and a size of 0";
}

TEST(TextFile, SizeLimitIsInclusive) {
  temp_tree t;
  const std::string path = t.create("sparse", "");
  // truncate only sets the length, so the oversized file needs no data written to it. One byte
  // over the limit is refused, and the same file cut to the limit loads.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(TD_MAX_FILE_SIZE) + 1), 0);
  EXPECT_EQ(read_file_to_utf8(path.c_str(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(td_grep_get_last_error()),
            "File '" + path + "' exceeds maximum size limit (256MB)");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(TD_MAX_FILE_SIZE)), 0);
  uint64_t len = 0;
  td_unique_text text(read_file_to_utf8(path.c_str(), &len, nullptr, nullptr));
  ASSERT_TRUE(text);
  // The file reads as zero bytes throughout, so its length can be told from len alone, not from a
  // search for the closing NUL.
  EXPECT_EQ(len, TD_MAX_FILE_SIZE);
}

// What the loader would refuse is never stored, the mark and UTF-16's two
// bytes a unit counted; exactly the limit is stored.
TEST(TextFile, StoreRefusesContentAboveTheSizeLimit) {
  // The overload with an error code does not throw when /dev/shm is absent; the empty argument is
  // passed to temp_tree instead.
  std::error_code ec;
  temp_tree t(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "");
  const std::string path = t.create("f.txt", "old\n");
  const uint64_t limit = TD_MAX_FILE_SIZE;
  std::string text(limit + 1, 'x');
  // text_bytes is the UTF-8 length, chosen so that the stored size lands next to the limit. The
  // UTF-8 mark adds 3, so limit - 2 becomes limit + 1. UTF-16 adds a mark of 2 and doubles each
  // 'x': (limit - 2) / 2 units give exactly limit, and one unit more gives limit + 2.
  const struct {
    int32_t encoding;
    uint64_t text_bytes;
    bool stored;
  } cases[] = {
      {TEXT_ENC_UTF8, limit + 1, false},
      {TEXT_ENC_UTF8_BOM, limit - 2, false},
      {TEXT_ENC_UTF16LE, (limit - 2) / 2 + 1, false},
      {TEXT_ENC_UTF16BE, (limit - 2) / 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", " << c.text_bytes << " bytes");
    text[c.text_bytes] = '\0';
    const bool stored = write_file_from_utf8(path.c_str(), text.c_str(), c.encoding);
    text[c.text_bytes] = 'x';
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (c.stored) {
      EXPECT_TRUE(stored) << td_grep_get_last_error();
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), limit);
      // Puts the four-byte content back, since a refused store is recognised by a size that is
      // still 4.
      t.create("f.txt", "old\n");
      continue;
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(std::string(td_grep_get_last_error()),
              "Result of editing '" + path + "' would exceed maximum size limit (256MB)");
    EXPECT_EQ(st.st_size, 4);
  }
}

TEST(TextFile, StoreWritesMarkAndEncoding) {
  temp_tree t;
  // A null text stores like an empty one, and an encoding still writes its mark when there is no
  // text. An unknown encoding, 42 here, writes plain UTF-8 with no mark, and line breaks pass
  // through as they are.
  const struct {
    const char *text;
    int32_t encoding;
    std::string_view bytes;
  } cases[] = {
      {"", TEXT_ENC_UTF16BE, "\xFE\xFF"sv},
      {nullptr, TEXT_ENC_UTF8, ""sv},
      {"", TEXT_ENC_UTF8_BOM, "\xEF\xBB\xBF"sv},
      {"A", TEXT_ENC_UTF16LE, "\xFF\xFE\x41\x00"sv},
      {"\xF0\x9F\x98\x80", TEXT_ENC_UTF16BE, "\xFE\xFF\xD8\x3D\xDE\x00"sv},
      {"x\r\ny", TEXT_ENC_UTF8, "x\r\ny"sv},
      {"x", 42, "x"sv},
  };
  for (const auto &c : cases) {
    // The cases share one path, so from the second on the store replaces an existing file; the
    // empty second case must leave none of the two bytes before it.
    const std::string path = t.path("out");
    ASSERT_TRUE(write_file_from_utf8(path.c_str(), c.text, c.encoding)) << td_grep_get_last_error();
    EXPECT_EQ(temp_tree::read(path), c.bytes);
  }
}

TEST(TextFile, LoadThenStoreReproducesTheFile) {
  temp_tree t;
  const std::string_view files[] = {fixture::all_lf, fixture::all_crlf, fixture::lone_cr,
                                    fixture::utf8_bom, fixture::bom_only, fixture::utf16le,
                                    fixture::utf16be, fixture::utf16le_surrogates, fixture::latin1};
  for (const auto file : files) {
    const std::string path = t.create("rt", file);
    loaded got;
    ASSERT_TRUE(load(path, &got));
    // The store takes a C string without a length, so this round trip can hold only for files
    // whose text has no U+0000.
    ASSERT_TRUE(write_file_from_utf8(path.c_str(), got.text.c_str(), got.encoding));
    EXPECT_EQ(temp_tree::read(path), file);
  }
}

TEST(TextFile, StoreKeepsModeAndReplacesLinkTargets) {
  temp_tree t;
  const std::string target = t.create("real.txt", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = t.symlink("real.txt", "link.txt");
  ASSERT_TRUE(write_file_from_utf8(link.c_str(), "new\n", TEXT_ENC_UTF8));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(temp_tree::read(target), "new\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so a store that added one of them would fail
  // here.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.root()), {}), 2);
}

// A link whose target's full path is longer than PATH_MAX cannot be resolved
// to a name; it is still written at its target, never replaced by a file.
// The tree is built and removed through descriptors, as no single path can
// name its bottom.
TEST(TextFile, StoreKeepsALinkWhoseTargetHasNoShortEnoughName) {
  temp_tree t;
  const std::string name(250, 'd');
  // dirs[i] is an open descriptor of the directory i levels below the root. Each step works
  // relative to the last one, so no call has to be given the whole path.
  std::vector<int> dirs{open(t.path().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < 18; ++i) { // 18 levels of 251 bytes: past 4096
    ASSERT_EQ(mkdirat(dirs.back(), name.c_str(), 0700), 0);
    dirs.push_back(openat(dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(dirs.back(), 0);
  }
  const int fd = openat(dirs.back(), "f.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  // Two hops, as one link holds less than 4096 bytes.
  std::string nine;
  for (int i = 0; i < 9; ++i)
    nine += name + "/";
  // "hop" lies nine levels down and leads nine further to f.txt, while link.txt leads from the
  // root to "hop". Each link holds about 9 * 251 = 2259 bytes, below the limit, yet the resolved
  // path has over 4500.
  ASSERT_EQ(symlinkat((nine + "f.txt").c_str(), dirs[9], "hop"), 0);
  const std::string link = t.symlink(nine + "hop", "link.txt");

  // These are EXPECT checks, as an ASSERT would leave the test before the tree is taken down
  // below.
  EXPECT_TRUE(write_file_from_utf8(link.c_str(), "new\n", TEXT_ENC_UTF8)) << td_grep_get_last_error();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(temp_tree::read(link), "new\n");

  unlinkat(dirs.back(), "f.txt", 0);
  unlinkat(dirs[9], "hop", 0);
  // Works from the bottom up, because AT_REMOVEDIR takes only an empty directory. The parent's
  // descriptor must still be open at that moment, so it is closed one turn later, and dirs[0]
  // after the loop.
  for (size_t i = dirs.size() - 1; i > 0; --i) {
    close(dirs[i]);
    unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  close(dirs[0]);
}

// The temporary file that replaces the original takes over its ACL and
// user attributes; file capabilities, which the kernel drops on any write,
// do not follow new content.
TEST(TextFile, StoreByRenameKeepsExtendedAttributes) {
  temp_tree t;
  const std::string path = t.create("f.txt", "old\n");
  const std::string user_value = "kept value";
  if (setxattr(path.c_str(), "user.tdgrep", user_value.data(), user_value.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  // An access ACL: owner rw, user 1234 r, group r, mask r, others none.
  const auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, UINT32_MAX) + entry(0x02, 4, 1234) +
                          entry(0x04, 4, UINT32_MAX) + entry(0x10, 4, UINT32_MAX) + entry(0x20, 0, UINT32_MAX);
  // A file system may take user attributes and still refuse ACLs; then only the user attribute is
  // checked.
  const bool has_acl = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

  ASSERT_TRUE(write_file_from_utf8(path.c_str(), "new\n", TEXT_ENC_UTF8)) << td_grep_get_last_error();
  EXPECT_EQ(temp_tree::read(path), "new\n");
  const auto get = [&](const char *name) {
    char buf[256];
    const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
  };
  EXPECT_EQ(get("user.tdgrep"), user_value);
  if (has_acl) {
    EXPECT_EQ(get("system.posix_acl_access"), acl);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // With an ACL set, the group bits of the mode show the mask entry: owner 6, mask 4 and others
    // 0 make 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(TextFile, StoreKeepsHardLinksTogether) {
  temp_tree t;
  const std::string a = t.create("a.txt", "old\n");
  const std::string b = t.path("b.txt");
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  ASSERT_TRUE(write_file_from_utf8(a.c_str(), "newer and longer\n", TEXT_ENC_UTF8));
  EXPECT_EQ(temp_tree::read(b), "newer and longer\n");
  ASSERT_TRUE(write_file_from_utf8(a.c_str(), "s\n", TEXT_ENC_UTF8));
  EXPECT_EQ(temp_tree::read(b), "s\n"); // the old tail is cut
}

TEST(TextFile, StoreCreatesAMissingFile) {
  temp_tree t;
  const std::string path = t.path("new.txt");
  ASSERT_TRUE(write_file_from_utf8(path.c_str(), "x\n", TEXT_ENC_UTF8_BOM));
  EXPECT_EQ(temp_tree::read(path), "\xEF\xBB\xBFx\n");
  // Only the file itself is created; missing directories above it are an error.
  const std::string bad = t.path("no/such/dir/f.txt");
  EXPECT_FALSE(write_file_from_utf8(bad.c_str(), "x", TEXT_ENC_UTF8));
  EXPECT_EQ(std::string(td_grep_get_last_error()),
            "Cannot open file for writing '" + bad + "': No such file or directory");
}

// Writes past RLIMIT_FSIZE fail with EFBIG (SIGXFSZ ignored). Run in a child
// so the limit does not leak; gives the last-error text of the failed store,
// or "stored".
std::string store_under_size_limit(const std::string &path, const std::string &text) {
  return in_child([&] {
    // The default action of SIGXFSZ ends the process, and then no error text would come back.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    if (write_file_from_utf8(path.c_str(), text.c_str(), TEXT_ENC_UTF8))
      return std::string("stored");
    return std::string(td_grep_get_last_error());
  });
}

TEST(TextFile, FailedWriteLeavesTheOriginalUntouched) {
  temp_tree t;
  const std::string original = "short original\n";
  const std::string path = t.create("keep.txt", original);
  // The 100 bytes go past the limit of 16 set in the child, while the original of 15 bytes is
  // under it.
  EXPECT_EQ(store_under_size_limit(path, std::string(100, 'n')), "Cannot write file '" + path + "': File too large");
  EXPECT_EQ(temp_tree::read(path), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.root()), {}), 1);

  // A file that does not exist yet is not left behind half-written.
  const std::string fresh = t.path("fresh.txt");
  EXPECT_EQ(store_under_size_limit(fresh, std::string(100, 'n')), "Cannot write file '" + fresh + "': File too large");
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// A hard-linked file is written in place. Its final size is reserved before
// the first write, so a file that may not grow fails with the reason and
// stays as it was, under both names.
TEST(TextFile, FailedWriteInPlaceLeavesTheOriginal) {
  temp_tree t;
  const std::string original = "x\n";
  const std::string path = t.create("a.txt", original);
  const std::string other = t.path("b.txt");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  // Without the reservation, the first 16 bytes could already have replaced "x\n" before the write
  // failed.
  EXPECT_EQ(store_under_size_limit(path, std::string(100, 'n')), "Cannot write file '" + path + "': File too large");
  EXPECT_EQ(temp_tree::read(path), original);
  EXPECT_EQ(temp_tree::read(other), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.root()), {}), 2);
}

// A rename would only need the directory's permission; a read-only file must
// still be refused. Needs root to act as another user in a child.
TEST(TextFile, ReadOnlyFileIsRefusedEvenInAWritableDirectory) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  temp_tree t;
  const std::string path = t.create("ro.txt", "keep\n");
  // Opens the directory to everyone, so that replacing the file by rename would be possible and
  // only the file's own mode stands in the way.
  ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Root passes permission checks, so the store must run as another user. The switch happens in a
  // child, and the parent keeps its rights for the checks after it.
  const std::string got = in_child([&] {
    if (!become_nobody())
      _exit(2);
    if (write_file_from_utf8(path.c_str(), "changed\n", TEXT_ENC_UTF8))
      return std::string("stored");
    return std::string(td_grep_get_last_error());
  });
  EXPECT_EQ(got, "Cannot open file for writing '" + path + "': Permission denied");
  EXPECT_EQ(temp_tree::read(path), "keep\n");
}
