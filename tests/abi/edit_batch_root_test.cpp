// The root members of a batch: "dry_run" (diffs that patch applies to give
// what the run writes), "atomic" (all files or none) and "undo" (a batch
// that gives back every file's bytes), through the built library.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/batch_report.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

namespace fs = std::filesystem;

namespace {

std::string esc(std::string_view s) {
  std::string out;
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
  return out;
}

std::string line_item(const std::string &file, int start, int end, std::string_view text) {
  return "{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(start) + ",\"end_line\":" +
         std::to_string(end) + ",\"new_text\":\"" + esc(text) + "\"}";
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Applies every diff of a dry-run report in `dir` with patch -p1, which
// must take every hunk at the place it names, with all its context (patch
// itself would also take a hunk some lines off, or with fuzz).
bool apply_with_patch(const std::string &report, const std::string &dir) {
  std::string all;
  for (const std::string &d : member_strings(report, "diff"))
    all += d;
  const std::string file = dir + "/../changes.patch";
  {
    std::ofstream out(file, std::ios::binary);
    out << all;
  }
  const std::string log = dir + "/../patch.log";
  const std::string cmd = "cd '" + dir + "' && patch -p1 -F0 --batch --no-backup-if-mismatch < '" + file + "' > '" +
                          log + "' 2>&1";
  const bool applied = std::system(cmd.c_str()) == 0;
  const std::string said = temp_tree::read(log);
  fs::remove(file);
  fs::remove(log);
  EXPECT_EQ(said.find("offset"), std::string::npos) << said;
  return applied;
}

// Files of several kinds: LF, CR LF, a BOM without a last break, mixed
// breaks, one in a subdirectory.
void fill(const temp_tree &t, const std::string &dir) {
  std::string lf, crlf;
  for (int i = 1; i <= 30; ++i) {
    lf += "line " + std::to_string(i) + "\n";
    crlf += "row " + std::to_string(i) + "\r\n";
  }
  t.create(dir + "/a.txt", lf);
  t.create(dir + "/b.txt", crlf);
  t.create(dir + "/c.txt", "\xEF\xBB\xBFone\ntwo\nthree");
  t.create(dir + "/d.txt", "m1\r\nm2\nm3\r\nm4\r\n");
  t.create(dir + "/sub/e.txt", lf);
  t.create(dir + "/same.txt", "keep\n");
}

const char *kItems[] = {
    R"({"file":"a.txt","start_line":2,"new_text":"two"})",
    R"({"file":"a.txt","start_line":20,"end_line":22})",
    R"({"file":"a.txt","start_line":31,"end_line":30,"new_text":"appended"})",
    R"({"file":"b.txt","old_text":"row 5\nrow 6","new_text":"five and six"})",
    R"({"file":"c.txt","old_text":"three","new_text":"3"})",
    R"({"file":"d.txt","start_line":1,"end_line":0,"new_text":"top"})",
    R"({"file":"sub/e.txt","old_text":"line 1","new_text":"L1","occurrence":2})",
    R"({"file":"same.txt","old_text":"keep","new_text":"keep"})",
};

std::string edits_list() {
  std::string list = "[";
  for (const char *item : kItems)
    list += std::string(list.size() > 1 ? "," : "") + item;
  return list + "]";
}

TEST(BatchDryRun, DiffsGiveWhatTheRunWrites) {
  temp_tree t;
  fill(t, "dry");
  fill(t, "real");
  const auto before = tree_files(t.path("dry"));
  const std::string dry = batch_in(t.path("dry"), "{\"dry_run\":true,\"edits\":" + edits_list() + "}");
  ASSERT_TRUE(starts_with(dry, "{\"success\":true,\"files_modified\":0,\"total_edits\":8,\"errors\":[],\"files\":["))
      << dry;
  EXPECT_EQ(tree_files(t.path("dry")), before) << "a dry run wrote";
  // One entry per file that changes, with git's header lines.
  EXPECT_EQ(member_strings(dry, "file"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "sub/e.txt"}));
  for (const std::string &d : member_strings(dry, "diff"))
    EXPECT_TRUE(starts_with(d, "--- a/")) << d;

  const std::string real = batch_in(t.path("real"), edits_list());
  ASSERT_EQ(real, "{\"success\":true,\"files_modified\":6,\"total_edits\":8,\"errors\":[]}");
  ASSERT_TRUE(apply_with_patch(dry, t.path("dry")));
  EXPECT_EQ(tree_files(t.path("dry")), tree_files(t.path("real")));
}

// Random line edits over random files: the dry run's diffs, applied with
// patch, give the bytes the real run writes.
TEST(BatchDryRun, RandomEditsAgreeWithPatch) {
  std::mt19937 rng(20);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    temp_tree t;
    std::string list = "[";
    for (int f = 0; f < 3; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      std::string text;
      const int lines = pick(40);
      const bool crlf = pick(3) == 0;
      for (int l = 0; l < lines; ++l)
        text += "w" + std::to_string(pick(6)) + (crlf && pick(8) ? "\r\n" : "\n");
      if (pick(4) == 0 && !text.empty())
        text.pop_back();
      t.create("dry/" + name, text);
      t.create("real/" + name, text);
      // Edits on separate stretches of the file, so none clash.
      for (int at = 1; at <= lines + 1; at += 1 + pick(9)) {
        const int len = pick(3);
        std::string nt;
        for (int k = pick(3); k > 0; --k)
          nt += "n" + std::to_string(pick(6)) + "\n";
        list += std::string(list.size() > 1 ? "," : "") + line_item(name, at, at + len - 1, nt);
        at += len;
      }
    }
    list += "]";
    const std::string dry = batch_in(t.path("dry"), "{\"dry_run\":true,\"edits\":" + list + "}");
    const std::string real = batch_in(t.path("real"), list);
    ASSERT_TRUE(starts_with(real, "{\"success\":true")) << real;
    ASSERT_TRUE(apply_with_patch(dry, t.path("dry"))) << dry;
    EXPECT_EQ(tree_files(t.path("dry")), tree_files(t.path("real"))) << list;
  }
}

// "diff" on a batch that writes: the dry run's diffs in the report, the same
// bytes written as without it, and a file whose bytes would not change left
// as it is (not rewritten, not counted).
TEST(BatchDiff, ReportsTheDryRunsDiffsAndLeavesUnchangedFilesAlone) {
  temp_tree t;
  fill(t, "dry");
  fill(t, "plain");
  batch_in(t.path("plain"), edits_list());
  const std::string dry = batch_in(t.path("dry"), "{\"dry_run\":true,\"edits\":" + edits_list() + "}");
  const std::string files = dry.substr(dry.find(",\"files\":"));
  for (const char *root : {"{\"diff\":true,", "{\"diff\":true,\"atomic\":true,"}) {
    SCOPED_TRACE(root);
    const std::string dir = std::string(root).size() > 14 ? "atomic" : "each";
    fill(t, dir);
    struct stat before {};
    ::stat(t.path(dir + "/same.txt").c_str(), &before);
    const std::string got = batch_in(t.path(dir), root + std::string("\"edits\":") + edits_list() + "}");
    EXPECT_EQ(got, "{\"success\":true,\"files_modified\":5,\"total_edits\":8,\"errors\":[]" + files) << got;
    EXPECT_EQ(tree_files(t.path(dir)), tree_files(t.path("plain")));
    struct stat after {};
    ::stat(t.path(dir + "/same.txt").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file was rewritten";
  }
  // A failed atomic batch writes nothing and lists no diff.
  fill(t, "failed");
  const auto before = tree_files(t.path("failed"));
  const std::string got = batch_in(t.path("failed"), "{\"diff\":true,\"atomic\":true,\"edits\":[" +
                                                         std::string(kItems[0]) + R"(,{"file":"gone.txt"}]})");
  EXPECT_TRUE(starts_with(got, "{\"success\":false,\"files_modified\":0,")) << got;
  EXPECT_NE(got.find(",\"files\":[]}"), std::string::npos) << got;
  EXPECT_EQ(tree_files(t.path("failed")), before);
}

// Batches of many files, whose files are prepared and staged on several
// threads: the same bytes as one file after another, diffs that patch
// applies, an undo that gives everything back, and a refusal in the middle
// that leaves every file and no temporary behind.
TEST(ParallelBatch, ManyFilesGiveWhatOneAfterAnotherGives) {
  temp_tree t;
  std::string list = "[";
  for (int f = 0; f < 90; ++f) {
    const std::string name = "d" + std::to_string(f % 7) + "/f" + std::to_string(f) + ".txt";
    std::string text = f % 5 == 0 ? "\xEF\xBB\xBF" : "";
    for (int l = 1; l <= 40 + f; ++l)
      text += "line " + std::to_string(l) + (f % 3 == 0 ? "\r\n" : "\n");
    for (const char *dir : {"one/", "many/", "dry/"})
      t.create(dir + name, text);
    list += std::string(list.size() > 1 ? "," : "") + line_item(name, 2, 3, "two\nthree") + "," +
            line_item(name, 30, 29, "inserted") + ",{\"file\":\"" + name +
            "\",\"old_text\":\"line 7\\nline 8\",\"new_text\":\"seven\"}";
  }
  // Files the batch leaves as they are: "diff" neither rewrites nor counts them.
  for (int f = 0; f < 5; ++f) {
    const std::string name = "same" + std::to_string(f) + ".txt";
    for (const char *dir : {"one/", "many/", "dry/"})
      t.create(dir + name, "a\nb\n");
    list += "," + line_item(name, 2, 2, "b");
  }
  list += "]";
  const auto before = tree_files(t.path("many"));
  const std::string one = batch_in(t.path("one"), list);
  ASSERT_TRUE(starts_with(one, "{\"success\":true,\"files_modified\":95,")) << one;
  const std::string many = batch_in(t.path("many"), "{\"atomic\":true,\"diff\":true,\"undo\":true,\"edits\":" + list + "}");
  ASSERT_TRUE(starts_with(many, "{\"success\":true,\"files_modified\":90,")) << many.substr(0, 300);
  EXPECT_EQ(tree_files(t.path("many")), tree_files(t.path("one")));
  const std::string dry = batch_in(t.path("dry"), "{\"dry_run\":true,\"edits\":" + list + "}");
  EXPECT_EQ(member_strings(dry, "diff"), member_strings(many, "diff"));
  ASSERT_TRUE(apply_with_patch(dry, t.path("dry")));
  EXPECT_EQ(tree_files(t.path("dry")), tree_files(t.path("one")));
  const std::vector<std::string> undo = member_strings(many, "undo");
  ASSERT_EQ(undo.size(), 1u);
  EXPECT_TRUE(starts_with(batch_in(t.path("many"), undo[0]), "{\"success\":true,\"files_modified\":90,"));
  EXPECT_EQ(tree_files(t.path("many")), before);

  // One stale guard among them: nothing written, nothing left beside.
  const std::string stale = list.substr(0, list.size() - 1) + "," + R"({"file":"d3/f45.txt","start_line":9,)" +
                            R"("old_text":"not line 9","new_text":"x"}])";
  const std::string refused = batch_in(t.path("many"), "{\"atomic\":true,\"edits\":" + stale + "}");
  EXPECT_EQ(refused.substr(0, refused.find("\"errors\"")), "{\"success\":false,\"files_modified\":0,\"total_edits\":276,");
  EXPECT_NE(refused.find("Text of lines 9-9 in 'd3/f45.txt' has changed"), std::string::npos) << refused;
  EXPECT_EQ(tree_files(t.path("many")), before);
}

// A failure anywhere leaves every file as it was and no file beside them;
// without one, every file is changed.
TEST(BatchAtomic, AllFilesOrNone) {
  temp_tree t;
  fill(t, "x");
  const auto before = tree_files(t.path("x"));
  const std::string stale = edits_list().substr(0, edits_list().size() - 1) +
                            R"(,{"file":"d.txt","start_line":2,"old_text":"not m2","new_text":"y"}])";
  const std::string got = batch_in(t.path("x"), "{\"atomic\":true,\"edits\":" + stale + "}");
  EXPECT_EQ(got, "{\"success\":false,\"files_modified\":0,\"total_edits\":9,\"errors\":[\"d.txt: Text of lines 2-2 in "
                 "'d.txt' has changed\"]}");
  EXPECT_EQ(tree_files(t.path("x")), before);

  const std::string missing = batch_in(t.path("x"), "{\"atomic\":true,\"edits\":[" + std::string(kItems[0]) +
                                                        R"(,{"file":"gone.txt","new_text":"x"}]})");
  EXPECT_TRUE(starts_with(missing, "{\"success\":false,\"files_modified\":0,")) << missing;
  EXPECT_EQ(tree_files(t.path("x")), before);

  EXPECT_EQ(batch_in(t.path("x"), "{\"atomic\":true,\"edits\":" + edits_list() + "}"),
            "{\"success\":true,\"files_modified\":6,\"total_edits\":8,\"errors\":[]}");
  fill(t, "y");
  batch_in(t.path("y"), edits_list());
  EXPECT_EQ(tree_files(t.path("x")), tree_files(t.path("y")));
}

// A batch that names one file by two paths in an atomic batch edits it once
// with all its edits, as any batch does.
TEST(BatchAtomic, OneFileByTwoPaths) {
  temp_tree t;
  t.create("x/a.txt", "1\n2\n3\n");
  const std::string got = batch_in(t.path("x"), R"({"atomic":true,"edits":[{"file":"a.txt","new_text":"one"},)"
                                                R"({"file":"./a.txt","start_line":3,"new_text":"three"}]})");
  EXPECT_EQ(got, "{\"success\":true,\"files_modified\":1,\"total_edits\":2,\"errors\":[]}");
  EXPECT_EQ(temp_tree::read(t.path("x/a.txt")), "one\n2\nthree\n");
}

// The undo batch of random batches over files in every encoding gives back
// their bytes; once a file changed after the batch, the undo refuses and
// touches nothing.
TEST(BatchUndo, RoundTripAndRefusalAfterAChange) {
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char *marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    temp_tree t;
    std::string list = "[";
    for (int f = 0; f < 3; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      const int kind = pick(4);
      std::string text;
      const int lines = 1 + pick(20);
      for (int l = 0; l < lines; ++l)
        text += "t" + std::to_string(pick(5)) + (pick(3) ? "\n" : pick(2) ? "\r\n" : "\r");
      if (pick(3) == 0)
        text.pop_back();
      std::string bytes = marks[kind];
      for (const char c : text) {
        if (kind == 2)
          bytes += std::string{c, '\0'};
        else if (kind == 3)
          bytes += std::string{'\0', c};
        else
          bytes += c;
      }
      t.create("x/" + name, bytes);
      for (int at = 1; at <= lines + 1; at += 2 + pick(6))
        list += std::string(list.size() > 1 ? "," : "") + line_item(name, at, at + pick(2) - 1, pick(2) ? "new\n" : "");
      list += ",{\"file\":\"" + name + "\",\"old_text\":\"t" + std::to_string(pick(5)) +
              "\",\"new_text\":\"T\",\"all\":true}";
    }
    list += "]";
    const auto before = tree_files(t.path("x"));
    const std::string got = batch_in(t.path("x"), "{\"undo\":true,\"edits\":" + list + "}");
    const auto undo = member_strings(got, "undo");
    ASSERT_EQ(undo.size(), 1u) << got;
    const auto after = tree_files(t.path("x"));
    // Files whose anchor was not found are refused; the others changed.
    const std::string back = batch_in(t.path("x"), undo[0]);
    ASSERT_TRUE(starts_with(back, "{\"success\":true")) << back;
    EXPECT_EQ(tree_files(t.path("x")), before);
    // Again on the files as the batch left them, one of them changed since.
    for (const auto &[name, bytes] : after)
      t.create("x/" + name, bytes);
    const std::string changed = after.begin()->first;
    if (undo[0].find("\"file\":\"" + changed + "\"") == std::string::npos)
      continue;
    // Changed in its own encoding, by another edit.
    ASSERT_TRUE(starts_with(batch_in(t.path("x"), "[" + line_item(changed, 1, 0, "someone else") + "]"),
                            "{\"success\":true"));
    const auto touched = tree_files(t.path("x"));
    const std::string refused = batch_in(t.path("x"), undo[0]);
    EXPECT_TRUE(starts_with(refused, "{\"success\":false,\"files_modified\":0,")) << refused;
    EXPECT_NE(refused.find("Text of '" + changed + "' has changed"), std::string::npos) << refused;
    EXPECT_EQ(tree_files(t.path("x")), touched);
  }
}

// Root members of the wrong kind refuse the batch before anything is read.
TEST(BatchRoot, MembersOfTheWrongKind) {
  const struct {
    const char *json;
    const char *message;
  } cases[] = {
      {R"({"dry_run":1,"edits":[]})", "'dry_run' must be true or false"},
      {R"({"atomic":"yes","edits":[]})", "'atomic' must be true or false"},
      {R"({"undo":null,"edits":[]})", "'undo' must be true or false"},
      {R"({"within":5,"edits":[]})", "'within' must be the path of a directory"},
      {R"({"within":"","edits":[]})", "'within' must be the path of a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(std::string(grep_batch_replace_json(c.json)),
              std::string("{\"success\":false,\"files_modified\":0,\"total_edits\":0,\"errors\":[\"") + c.message + "\"]}");
    EXPECT_STREQ(grep_last_error(), c.message);
  }
  // false members and an empty batch: the report of a batch with the members.
  EXPECT_STREQ(grep_batch_replace_json(R"({"dry_run":false,"atomic":false,"edits":[]})"),
               "{\"success\":true,\"files_modified\":0,\"total_edits\":0,\"errors\":[]}");
  EXPECT_STREQ(grep_batch_replace_json(R"({"dry_run":true,"undo":true,"edits":[]})"),
               "{\"success\":true,\"files_modified\":0,\"total_edits\":0,\"errors\":[],\"files\":[]}");
  EXPECT_STREQ(grep_batch_replace_json(R"({"undo":true,"edits":[]})"),
               "{\"success\":true,\"files_modified\":0,\"total_edits\":0,\"errors\":[],\"undo\":\"{\\\"atomic\\\":true,\\\"edits\\\":[]}\"}");
}

} // namespace
