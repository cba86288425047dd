// The line and file questions of both search exports, as a host sees them:
// inverted and whole-line matches, several patterns, per-file limits, files
// without a match, depth, size and link rules of the walk, binary files as
// text, file types, and the files a search could not read. Each also with
// worker threads, which must give the one-thread texts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/report_text.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace {

// The stream callback takes no user data, so the texts gather here at file level. stream() empties
// the list before each search; tests that pass keep directly add to what is there.
std::vector<std::string> s_texts;
void keep(const char *json) { s_texts.emplace_back(json); }

// zero_duration evens out the one part that differs from run to run, so whole reports can be
// compared as text against tail(), which ends in a duration of 0.
std::string report(const std::string &root, const char *pattern, const std::string &options) {
  return zero_duration(grep_search_json(root.c_str(), pattern, options.c_str()));
}

// Returns a copy of the gathered texts, so two calls inside one EXPECT_EQ do not disturb each
// other, whichever runs first. The export's return value goes to count only if the caller asks for
// it.
std::vector<std::string> stream(const std::string &root, const char *pattern, const std::string &options,
                                int *count = nullptr) {
  s_texts.clear();
  const int n = grep_search_stream(root.c_str(), pattern, options.c_str(), keep);
  if (count)
    *count = n;
  return s_texts;
}

// The report with and without threads, which must agree.
std::string both(const std::string &root, const char *pattern, const std::string &members) {
  // The members come without their braces, so that "threads" can be added behind them. With no
  // members the separator stays empty, as {,"threads":4} would not be valid JSON. Texts are
  // compared in order, so workers must also keep the one-thread order.
  const std::string one = report(root, pattern, "{" + members + "}");
  const std::string sep = members.empty() ? "" : ",";
  EXPECT_EQ(report(root, pattern, "{" + members + sep + "\"threads\":4}"), one) << members;
  EXPECT_EQ(stream(root, pattern, "{" + members + sep + "\"threads\":4}"),
            stream(root, pattern, "{" + members + "}"))
      << members;
  return one;
}

std::string obj(const std::string &file, int line, int col, const std::string &text,
                const std::string &context = "") {
  return "{\"file\":\"" + file + "\",\"line\":" + std::to_string(line) + ",\"col\":" + std::to_string(col) +
         ",\"text\":\"" + text + "\",\"context\":[" + context + "]}";
}

// Closes the report's outer object. The comma before it belongs to the caller, since either a
// matches, a files or an errors list can come first.
std::string tail(int total, int files) {
  return "\"total_matches\":" + std::to_string(total) + ",\"files_searched\":" + std::to_string(files) +
         ",\"duration_ms\":0}";
}

TEST(SearchQuestions, InvertGivesTheOtherLinesWithContextAndLimits) {
  temp_tree t;
  const std::string f = t.create("a.txt", "ab\nx\nab\ny\nz\n");
  // A line without the pattern has no place to point at, so its column is 0, and "submatches" adds
  // no member to it.
  EXPECT_EQ(report(f, "ab", R"({"invert":true,"submatches":true})"),
            "{\"matches\":[" + obj(f, 2, 0, "x") + "," + obj(f, 4, 0, "y") + "," + obj(f, 5, 0, "z") + "]," +
                tail(3, 1));
  EXPECT_EQ(report(f, "ab", R"({"invert":true,"context_lines":1,"max_results":1})"),
            "{\"matches\":[" + obj(f, 2, 0, "x", "\"ab\",\"x\",\"ab\"") + "]," + tail(1, 1));
  int count = 0;
  EXPECT_EQ(stream(f, "ab", R"({"invert":true,"max_per_file":2})", &count),
            (std::vector<std::string>{obj(f, 2, 0, "x"), obj(f, 4, 0, "y")}));
  EXPECT_EQ(count, 2);
}

TEST(SearchQuestions, LineMatchInEveryMode) {
  // The options are members without braces, and lines holds the 1-based numbers of the lines
  // expected to match.
  struct line_case {
    const char *pattern, *options;
    std::vector<int> lines;
  };
  const line_case cases[] = {
      {"ab", "", {1}},
      {"AB", R"("ignore_case":true)", {1}},
      {"a", R"("patterns":["ab","abc"])", {1, 3}},
      // Not only the way the pattern prefers: "a" is tried first, "ab" holds.
      {"a|ab", R"("regex":true)", {1}},
      {"a*", R"("regex":true)", {4}},
      {"", R"("regex":true)", {4}},
      {"ab?c?", R"("regex":true)", {1, 3}},
  };
  temp_tree t;
  const std::string f = t.create("a.txt", "ab\nabd\nabc\n\n");
  for (const line_case &c : cases) {
    const std::string sep = *c.options ? "," : "";
    const std::string r = report(f, c.pattern, "{" + std::string(c.options) + sep + "\"line_match\":true}");
    std::string want = "{\"matches\":[";
    // Indexed by line number, so entry 0 is only a filler and entry 4 is the empty line. A
    // whole-line match starts at the first byte, hence column 1 throughout.
    const char *texts[] = {"", "ab", "abd", "abc", ""};
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      want += (i ? "," : "") + obj(f, c.lines[i], 1, texts[c.lines[i]]);
    EXPECT_EQ(r, want + "]," + tail(static_cast<int>(c.lines.size()), 1)) << c.pattern << " " << c.options;
  }
}

TEST(SearchQuestions, SeveralPatternsGiveTheFirstOccurrenceOfAny) {
  temp_tree t;
  const std::string f = t.create("a.txt", "zz beta alpha\nnone\nalphabet\n");
  const std::string want =
      "{\"matches\":[" + obj(f, 1, 4, "zz beta alpha") + "," + obj(f, 3, 1, "alphabet") + "]," + tail(2, 1);
  // The position in the line decides, not the order of the list: "beta" at column 4 comes before
  // "alpha" at column 9, though "alpha" is listed first.
  EXPECT_EQ(report(f, "", R"({"patterns":["alpha","beta"]})"), want);
  // The pattern argument counts as one more entry beside the list.
  EXPECT_EQ(report(f, "alpha", R"({"patterns":["beta"]})"), want);
  EXPECT_EQ(report(f, "", R"({"regex":true,"patterns":["al.ha","be+ta"]})"), want);
  // Each pattern's `|` stays its own.
  EXPECT_EQ(report(f, "", R"({"regex":true,"patterns":["^none|^q","bet$"]})"),
            "{\"matches\":[" + obj(f, 2, 1, "none") + "," + obj(f, 3, 6, "alphabet") + "]," + tail(2, 1));
  // An empty list leaves the pattern alone; an empty literal still matches nothing.
  EXPECT_EQ(report(f, "none", R"({"patterns":[]})"), "{\"matches\":[" + obj(f, 2, 1, "none") + "]," + tail(1, 1));
  // The file still counts as searched, although nothing in it can match.
  EXPECT_EQ(report(f, "", R"({"patterns":[""]})"), "{\"matches\":[]," + tail(0, 1));
}

TEST(SearchQuestions, FilesWithoutMatchInWalkOrder) {
  // Every fourth of the 40 files holds "hit", which makes 10 with it and 30 without. bin.dat holds
  // a NUL, so it is passed over as binary: it is neither listed nor among the 40 searched.
  temp_tree t;
  for (int i = 0; i < 40; ++i)
    t.create("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", i % 4 ? "x\n" : "hit\n");
  t.create("bin.dat", std::string("x\0y", 3));
  // The order is the walk's: the same as the files a plain search lists.
  const std::string r = both(t.path(), "hit", R"("files_without_match":true)");
  // The files without "hit" are just those whose one line is "x", so a search for "x" names each
  // of them once, in the order to expect.
  const std::string plain = report(t.path(), "x", "{}");
  std::string files;
  // The 9 is the length of the text searched for, so at + 9 is where the path starts; the path
  // then runs to the next quote.
  for (std::size_t at = 0; (at = plain.find("{\"file\":\"", at)) != std::string::npos; ++at) {
    const std::size_t end = plain.find('"', at + 9);
    files += std::string(files.empty() ? "" : ",") + "{\"file\":\"" + plain.substr(at + 9, end - at - 9) + "\"}";
  }
  // The counts stay those of the matching lines: one per file that has one.
  EXPECT_EQ(r, "{\"matches\":[],\"files\":[" + files + "]," + tail(10, 40));
  int count = 0;
  const std::vector<std::string> texts = stream(t.path(), "hit", R"({"files_without_match":true})", &count);
  // The return value counts matching lines, not calls of the callback: 10 here, while 30 texts
  // arrive.
  EXPECT_EQ(count, 10);
  ASSERT_EQ(texts.size(), 30u);
  EXPECT_EQ(texts[0].rfind("{\"file\":\"", 0), 0u);
  EXPECT_EQ(texts[0].back(), '}');
}

TEST(SearchQuestions, DepthLinksAndSize) {
  temp_tree t;
  t.create("top.txt", "hit\n");
  t.create("a/mid.txt", "hit\n");
  t.create("a/b/low.txt", "hit\n");
  // A second tree, so that o.txt can be reached only through the two links, one to the directory
  // and one to the file.
  temp_tree away;
  away.create("o.txt", "hit\n");
  t.symlink(away.path(), "a/link");
  t.symlink(away.path("o.txt"), "flink.txt");
  t.create("big.txt", std::string(5000, 'x') + "\nhit\n");
  // Each file found gives one match object, as each holds one "hit" line. Counting the opening
  // braces and taking off the report's own therefore gives the number of files.
  const auto files = [&](const std::string &members) {
    const std::string r = both(t.path(), "hit", members);
    return std::count(r.begin(), r.end(), '{') - 1;
  };
  EXPECT_EQ(files(""), 6);
  // Depth 0 is the root's own files: top.txt, flink.txt and big.txt.
  EXPECT_EQ(files(R"("max_depth":0)"), 3);
  // Depth 1 adds a/mid.txt. The file behind a/link lies one level deeper, as does a/b/low.txt.
  EXPECT_EQ(files(R"("max_depth":1)"), 4);
  // Without links flink.txt drops out, which leaves top.txt, big.txt and a/mid.txt.
  EXPECT_EQ(files(R"("max_depth":1,"follow_links":false)"), 3);
  // Both the linked directory and the linked file are left out, so 6 becomes 4.
  EXPECT_EQ(files(R"("follow_links":false)"), 4);
  // Only big.txt, with its 5005 bytes, is over 100.
  EXPECT_EQ(files(R"("max_filesize":100)"), 5);
  // Passed over and counted nowhere.
  EXPECT_NE(report(t.path(), "hit", R"({"max_filesize":100})").find("\"files_searched\":5,"), std::string::npos);
  // A root that is a link is still followed.
  const std::string r = report(t.path("a/link"), "hit", R"({"follow_links":false})");
  EXPECT_NE(r.find("\"total_matches\":1,"), std::string::npos) << r;
}

// Above the buffer scan's own limit only when the search raises it.
TEST(SearchQuestions, MaxFilesizeRaisesTheLimit) {
  temp_tree t;
  const std::string f = t.path("big.log");
  {
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One block of 1 MiB is written 260 times, which passes the 256 MB limit without holding the
    // whole file in memory.
    const std::string block(std::size_t{1} << 20, 'x');
    std::string lines = block;
    for (std::size_t i = 1023; i < lines.size(); i += 1024)
      lines[i] = '\n';
    for (int i = 0; i < 260; ++i)
      ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(::write(fd, "needle\n", 7), 7);
    ::close(fd);
  }
  // The refusal shows up only because errors are asked for; it names the file both as the path and
  // inside the message.
  const std::string refused = report(f, "needle", R"({"report_errors":true})");
  EXPECT_NE(refused.find("\"errors\":[{\"path\":\"" + f + "\",\"message\":\"File '" + f +
                         "' exceeds maximum size limit (256MB)\"}]"),
            std::string::npos)
      << refused;
  // The option is given in bytes, here 1 GiB, and so works upwards as well as downwards.
  const std::string found = report(f, "needle", R"({"max_filesize":1073741824})");
  EXPECT_NE(found.find("\"line\":266241,"), std::string::npos) << found.substr(0, 300);
}

TEST(SearchQuestions, BinaryFilesAsText) {
  temp_tree t;
  // The length must be given, as a string built from the bare literal would end at the first NUL.
  const std::string f = t.create("b.bin", std::string("a\0hit\nhit\0z\n", 12));
  // By default a binary file is passed over and does not count as searched either.
  EXPECT_EQ(report(f, "hit", "{}"), "{\"matches\":[]," + tail(0, 0));
  // A NUL is a byte of the line, written as \u0000.
  EXPECT_EQ(report(f, "hit", R"({"binary":"text","submatches":true})"),
            "{\"matches\":[{\"file\":\"" + f +
                "\",\"line\":1,\"col\":3,\"submatches\":[{\"col\":3,\"len\":3}],\"text\":\"a\\u0000hit\",\"context\":[]},"
                "{\"file\":\"" + f +
                "\",\"line\":2,\"col\":1,\"submatches\":[{\"col\":1,\"len\":3}],\"text\":\"hit\\u0000z\",\"context\":[]}]," +
                tail(2, 1));
  // The column counts the NUL as one byte: "hit" takes 1 to 3, the NUL 4 and "z" 5.
  EXPECT_EQ(stream(f, "z", R"({"binary":"text","regex":true})"),
            std::vector<std::string>{obj(f, 2, 5, "hit\\u0000z")});
}

TEST(SearchQuestions, FileTypes) {
  temp_tree t;
  for (const char *name : {"a.c", "b.h", "c.py", "Makefile", "d.txt", "CMakeLists.txt"})
    t.create(name, "hit\n");
  // One "hit" line per file again, so the braces less the outer one count the files.
  const auto count = [&](const std::string &members) {
    const std::string r = both(t.path(), "hit", members);
    return std::count(r.begin(), r.end(), '{') - 1;
  };
  // The type "c" takes in the header b.h as well as a.c.
  EXPECT_EQ(count(R"("types":["c"])"), 2);
  EXPECT_EQ(count(R"("types":["c","py"])"), 3);
  // These two types go by whole names: Makefile and CMakeLists.txt.
  EXPECT_EQ(count(R"("types":["make","cmake"])"), 2);
  EXPECT_EQ(count(R"("types_not":["c"])"), 4);
  // CMakeLists.txt also ends in .txt, but the exclusion wins over the inclusion, so only d.txt is
  // left.
  EXPECT_EQ(count(R"("types":["txt"],"types_not":["cmake"])"), 1);
  // An unknown type fails the whole search. Such a report has a layout of its own, with the totals
  // first and the error last, so tail() does not fit it.
  EXPECT_EQ(report(t.path(), "hit", R"({"types":["nope"]})"),
            "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0,\"matches\":[],\"error\":\"Unknown file "
            "type: nope\"}");
  EXPECT_EQ(grep_search_stream(t.path().c_str(), "hit", R"({"types":["nope"]})", keep), -1);
}

TEST(SearchQuestions, ErrorsInWalkOrderInReportAndStream) {
  temp_tree t;
  t.create("a.txt", "hit\n");
  // A link to nothing: the walk meets the name, but opening it fails.
  t.symlink(t.path("missing"), "b.txt");
  t.create("c.txt", "hit\n");
  const std::string root = t.root().string();
  const std::string r = both(root, "hit", R"("report_errors":true)");
  const std::string b = root + "/b.txt";
  const std::string error = "{\"path\":\"" + b + "\",\"message\":\"Cannot open file '" + b +
                            "': No such file or directory\"}";
  // The list of errors stands between the matches and the totals, and a failure does not add to
  // total_matches.
  EXPECT_NE(r.find("\"errors\":[" + error + "],\"total_matches\":2,"), std::string::npos) << r;
  // The stream gives it among the matches, where the walk met it.
  const std::vector<std::string> texts = stream(root, "hit", R"({"report_errors":true})");
  const std::vector<std::string> plain = stream(root, "hit", "{}");
  // Two matches and one error object. With the error taken out, the rest must equal the plain
  // stream, order included.
  ASSERT_EQ(texts.size(), 3u);
  std::vector<std::string> without;
  for (const std::string &s : texts)
    if (s != "{\"error\":" + error + "}")
      without.push_back(s);
  EXPECT_EQ(without, plain);
  // Without the option nothing changes.
  EXPECT_EQ(report(root, "hit", "{}").find("errors"), std::string::npos);
}

// A file the scan cannot read, among enough files that workers scan them.
TEST(SearchQuestions, ErrorsOfTheScanWithThreads) {
  temp_tree t;
  for (int i = 0; i < 60; ++i)
    t.create("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt", i % 3 ? "x\n" : "hit\n");
  // Opens, then every read fails (EIO).
  t.symlink("/proc/self/mem", "d2/mem.txt");
  const std::string root = t.root().string();
  // both() also checks that workers report the failure just as one thread does.
  const std::string r = both(root, "hit", R"("report_errors":true)");
  const std::string m = root + "/d2/mem.txt";
  EXPECT_NE(r.find("\"errors\":[{\"path\":\"" + m + "\",\"message\":\"Cannot read file '" + m +
                   "': Input/output error\"}]"),
            std::string::npos)
      << r;
}

TEST(SearchQuestions, ErrorsOfMissingRootsAndDirectories) {
  temp_tree t;
  const std::string missing = t.path("nowhere");
  // A root that does not exist is reported like a file that cannot be opened; the report keeps its
  // normal layout, with nothing searched.
  EXPECT_EQ(report(missing, "x", R"({"report_errors":true})"),
            "{\"matches\":[],\"errors\":[{\"path\":\"" + missing + "\",\"message\":\"Cannot open file '" + missing +
                "': No such file or directory\"}]," + tail(0, 0));
}

// grep_search_each hands the same events over as structures: the files
// without a match, the failures in their place, a binary line's NULs.
std::vector<std::string> each_events(const std::string &root, const char *pattern, const std::string &options) {
  // Each event becomes one string: its number and path, then line and text for a match, or the
  // message for an error. Here the vector travels through the data pointer, so no file-level list
  // is needed.
  std::vector<std::string> got;
  const auto fn = [](const grep_match *m, void *data) {
    auto *out = static_cast<std::vector<std::string> *>(data);
    // The strings are built from pointer and length, which keeps a NUL inside a line from cutting
    // it short.
    std::string e = std::to_string(m->event) + ":" + std::string(m->file, m->file_length);
    if (m->event == GREP_EVENT_MATCH)
      e += ":" + std::to_string(m->line) + ":" + std::string(m->text, m->text_length);
    if (m->event == GREP_EVENT_ERROR)
      e += ":" + std::string(m->message, m->message_length);
    out->push_back(e);
    // With 0 returned for every event, the search runs on to its end.
    return 0;
  };
  grep_search_each(root.c_str(), pattern, options.c_str(), fn, &got);
  return got;
}

TEST(SearchQuestions, EachHandsOverFilesErrorsAndBinaryLines) {
  temp_tree t;
  for (int i = 0; i < 40; ++i)
    t.create("d/f" + std::to_string(i) + ".txt", i % 3 ? "x\n" : "hit\n");
  t.symlink(t.path("missing"), "d/broken.txt");
  t.create("b.bin", std::string("hit\0x\n", 6));
  const std::string root = t.root().string();
  // Each entry starts with its own comma, so it can go straight behind the other members, before
  // the closing brace.
  for (const char *threads : {"", ",\"threads\":4"}) {
    const std::vector<std::string> files =
        each_events(root, "hit", std::string(R"({"files_without_match":true)") + threads + "}");
    // Of the numbers 0 to 39, 14 divide by 3 and hold "hit", which leaves 26. Neither the broken
    // link nor the binary file is among them, as this search asks for neither.
    ASSERT_EQ(files.size(), 26u) << threads;
    EXPECT_EQ(files[0].rfind("1:" + root + "/", 0), 0u) << files[0];
    const std::vector<std::string> all =
        each_events(root, "hit", std::string(R"({"report_errors":true,"binary":"text")") + threads + "}");
    const std::string broken = root + "/d/broken.txt";
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "2:" + broken + ":Cannot open file '" + broken + "': No such file or directory"),
              1)
        << threads;
    // The explicit length of 5 keeps the NUL and the "x" behind it in the expected text.
    EXPECT_EQ(std::count(all.begin(), all.end(), "0:" + root + "/b.bin:1:" + std::string("hit\0x", 5)), 1)
        << threads;
    // The 14 text files, then b.bin read as text and the one failure.
    EXPECT_EQ(all.size(), 14u + 2u);
  }
}

} // namespace

namespace {

// A list of 10,000 words over the Linux headers: every match of the one
// pass at the first occurrence of any word, and no line missed, as an
// oracle finds them: each start position of each line against a set of the
// words (every line), and each word on its own (a sample of lines).
TEST(SearchQuestions, TenThousandWordsOverTheHeaderTree) {
  const std::filesystem::path tree = "/usr/include/linux";
  if (!std::filesystem::is_directory(tree))
    GTEST_SKIP() << "no header tree";
  std::vector<std::filesystem::path> files;
  // Hidden names are left out of the expected files, so the search must not report them either.
  for (const auto &e : std::filesystem::recursive_directory_iterator(tree))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // The identifiers of the tree, and as many that it does not hold.
  std::set<std::string> seen;
  for (const auto &f : files) {
    const std::string text = temp_tree::read(f.string());
    // A name starts at a letter or underscore, also right behind a digit: "0xff" skips the 0 and
    // gives "xff". The casts matter, as the character tests are undefined for negative values.
    for (std::size_t i = 0; i < text.size();) {
      if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') {
        std::size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
          ++j;
        if (j - i >= 3)
          seen.insert(text.substr(i, j - i));
        i = j;
      } else {
        ++i;
      }
    }
  }
  // Also guards the step below: with fewer than 5000 names seen.size() / 5000 would be 0, and the
  // remainder a division by zero.
  ASSERT_GE(seen.size(), 5000u);
  std::vector<std::string> words;
  std::size_t k = 0;
  // Takes names at an even step through the sorted set. With 12000 names the step is 2, which
  // offers 6000, and the second test stops at 5000.
  for (const std::string &w : seen)
    if (k++ % (seen.size() / 5000) == 0 && words.size() < 5000)
      words.push_back(w);
  // Each i gives another number, so the made-up words are distinct, and they fill the list to
  // exactly 10000.
  for (std::size_t i = 0; words.size() < 10000; ++i)
    words.push_back("absent_" + std::to_string(i * 7919));
  // The words hold only letters, digits and underscores, so they need no escaping in JSON.
  std::string list = "[";
  for (std::size_t i = 0; i < words.size(); ++i)
    list += (i ? ",\"" : "\"") + words[i] + "\"";
  list += "]";

  // Only the distinct lengths are tried at each position, which spares a pass over all the words
  // there.
  std::set<std::size_t> lengths;
  // The views point into the strings of words, so that vector must not change from here on.
  std::unordered_set<std::string_view> set;
  for (const std::string &w : words) {
    lengths.insert(w.size());
    set.insert(w);
  }
  std::vector<std::string> want;
  std::vector<std::string> sample; // lines to check word by word
  std::vector<int> sample_cols;
  for (const auto &f : files) {
    const std::string text = temp_tree::read(f.string());
    int number = 0;
    // The last line may lack its newline. Then end is the text's size, and at = end + 1 ends the
    // loop; a closing newline does not add an empty line.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos)
        end = text.size();
      const std::string_view line(text.data() + at, end - at);
      ++number;
      int col = 0;
      // Stops at the first position where any word starts. Which length fits there does not
      // matter, since only the column is compared.
      for (std::size_t i = 0; i < line.size() && !col; ++i)
        for (const std::size_t n : lengths)
          if (i + n <= line.size() && set.count(line.substr(i, n))) {
            col = static_cast<int>(i) + 1;
            break;
          }
      if (col)
        want.push_back(f.string() + ":" + std::to_string(number) + ":" + std::to_string(col));
      // Lines without a match are sampled too, with column 0, so the word-by-word check also
      // covers misses. The sample keeps copies, because text is gone with the next file.
      if (number % 97 == 0) {
        sample.emplace_back(line);
        sample_cols.push_back(col);
      }
      at = end + 1;
    }
  }
  // One word at a time, on the sample.
  for (std::size_t s = 0; s < sample.size(); ++s) {
    // npos is the largest value of its type, so std::min keeps it only if no word is found.
    std::size_t first = std::string::npos;
    for (const std::string &w : words)
      first = std::min(first, sample[s].find(w));
    ASSERT_EQ(first == std::string::npos ? 0 : static_cast<int>(first) + 1, sample_cols[s]) << sample[s];
  }
  // Keeps the comparison from passing on an almost empty list.
  ASSERT_GT(want.size(), 1000u);
  // Both sides are sorted, because the walk need not visit files in the order of their paths.
  std::sort(want.begin(), want.end());

  for (const char *threads : {"", ",\"threads\":4"}) {
    std::vector<std::string> got;
    const auto fn = [](const grep_match *m, void *data) {
      static_cast<std::vector<std::string> *>(data)->push_back(std::string(m->file, m->file_length) + ":" +
                                                              std::to_string(m->line) + ":" +
                                                              std::to_string(m->col));
      return 0;
    };
    const std::string options = "{\"patterns\":" + list + threads + "}";
    const int64_t count = grep_search_each(tree.c_str(), "", options.c_str(), fn, &got);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(count, static_cast<int64_t>(want.size())) << threads;
    EXPECT_EQ(got, want) << threads;
  }
}

} // namespace
