// Allocation failure at every point: the Nth heap allocation of one call
// fails, for every N the call reaches, for a three-file batch, a read, a
// search and a stream, and a search with worker threads (where N counts the
// allocations of every thread, so which one fails depends on the moment).
// Linked with the library's objects and with malloc, calloc, realloc, strdup
// and strndup wrapped (-Wl,--wrap), and with operator new replaced, so every
// allocation of the library's own code is counted. Every run must end in a
// clean result (a report or an excerpt, or the documented failure result),
// with each file holding its old or its new content and the report's counts
// matching the files changed; a search report or stream holds only matches
// of the search, in order, and counts at least those it holds; under the
// sanitizer the leak check at exit finds nothing. Exit status 0 when every
// run passed.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <vector>

#include "grep_core/base/json.h"
#include "search_core/search_report.h"
#include "search_core/search_stream.h"
#include "search_core/parallel_search.h"
#include "support/report_text.h"
#include "support/temp_tree.h"
#include "tandrel_grep.h"

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
char *__real_strdup(const char *);
char *__real_strndup(const char *, size_t);
}

namespace {

// Armed: counts allocations and fails the one numbered fail_at. Atomic:
// a search's worker threads allocate too.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> fail_at{0};

bool fail_now() {
  if (!armed)
    return false;
  return ++counted == fail_at;
}

} // namespace

extern "C" {
void *__wrap_malloc(size_t n) { return fail_now() ? nullptr : __real_malloc(n); }
void *__wrap_calloc(size_t n, size_t m) { return fail_now() ? nullptr : __real_calloc(n, m); }
void *__wrap_realloc(void *p, size_t n) { return fail_now() ? nullptr : __real_realloc(p, n); }
char *__wrap_strdup(const char *s) { return fail_now() ? nullptr : __real_strdup(s); }
char *__wrap_strndup(const char *s, size_t n) { return fail_now() ? nullptr : __real_strndup(s, n); }
}

// The replaced operator new allocates with malloc, so delete frees with free.
// Visible to the shared C++ library, which must call these: the build hides
// what it does not mark, and clang (without sized deallocation by default)
// would leave the sized delete hidden, so the sanitizer runtime's delete
// would free blocks of this new.
#define TDG_REPLACED __attribute__((visibility("default")))
TDG_REPLACED void *operator new(size_t n) {
  void *p = fail_now() ? nullptr : __real_malloc(n ? n : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}
TDG_REPLACED void *operator new[](size_t n) { return operator new(n); }
TDG_REPLACED void *operator new(size_t n, const std::nothrow_t &) noexcept {
  return fail_now() ? nullptr : __real_malloc(n ? n : 1);
}
TDG_REPLACED void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
TDG_REPLACED void operator delete(void *p) noexcept { std::free(p); }
TDG_REPLACED void operator delete[](void *p) noexcept { std::free(p); }
TDG_REPLACED void operator delete(void *p, size_t) noexcept { std::free(p); }
TDG_REPLACED void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

int failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL [fail_at=%ld]: %s\n", fail_at.load(), what.c_str());
  ++failures;
}

// Runs `call` with the allocation number n failing; true when the call
// reached n allocations (so a larger n is still worth trying).
template <class Fn> bool with_failing_allocation(long n, Fn call) {
  counted = 0;
  fail_at = n;
  armed = true;
  call();
  armed = false;
  return counted >= n;
}

const std::string kOld = "a\nb\nc\nd\ne\n";

long sweep_batch() {
  long n = 1;
  for (;; ++n) {
    temp_tree t;
    const std::string a = t.create("a.txt", kOld);
    const std::string b = t.create("real/b.txt", kOld);
    const std::string blink = t.symlink("real/b.txt", "b.lnk");
    const std::string c = t.create("c.txt", std::string_view("\xFF\xFE" "x\0\n\0", 6)); // UTF-16
    const std::string json = "{\"edits\":[{\"file\":\"" + a + "\",\"start_line\":2,\"end_line\":3,\"new_text\":\"X\\nY\"}," +
                             "{\"file\":\"" + blink + "\",\"start_line\":6,\"end_line\":5,\"new_text\":\"end\"}," +
                             "{\"file\":\"" + c + "\",\"start_line\":1,\"new_text\":\"\\u00e9\"}," +
                             "{\"file\":\"" + t.path("./a.txt") + "\",\"start_line\":5,\"new_text\":\"E\"}]}";
    const std::string news[] = {"a\nX\nY\nd\nE\n", "a\nb\nc\nd\ne\nend\n", std::string("\xFF\xFE\xE9\0\n\0", 6)};
    const std::string olds[] = {kOld, kOld, std::string("\xFF\xFE" "x\0\n\0", 6)};
    const std::string paths[] = {a, b, c};
    const char *report = nullptr;
    const bool reached = with_failing_allocation(n, [&] { report = grep_batch_replace_json(json.c_str()); });
    const std::string got = report;
    int changed = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string now = temp_tree::read(paths[i]);
      if (now == news[i])
        ++changed;
      else if (now != olds[i])
        fail(paths[i] + " is neither old nor new");
    }
    if (!std::filesystem::is_symlink(blink))
      fail("the symlink was replaced");
    for (const auto &e : std::filesystem::recursive_directory_iterator(t.root()))
      if (e.path().filename().string().find(".tdg~") != std::string::npos)
        fail("temporary file left: " + e.path().string());
    const std::string success = "{\"success\":true,\"files_modified\":3,\"total_edits\":4,\"errors\":[]}";
    const std::string head = "{\"success\":false,\"files_modified\":" + std::to_string(changed) + ",\"total_edits\":";
    if (got == success) {
      if (changed != 3)
        fail("success reported, " + std::to_string(changed) + " files changed");
    } else if (got.compare(0, head.size(), head) != 0) {
      fail("report does not match the files changed (" + std::to_string(changed) + "): " + got);
    }
    if (!reached) {
      if (got != success)
        fail("without a failing allocation: " + got);
      break;
    }
  }
  return n;
}

long sweep_read() {
  temp_tree t;
  const std::string path = t.create("r.txt", "\xEF\xBB\xBF" "one\ntwo\r\nthree\n");
  const std::string want = "2: two\n3: three\n";
  long n = 1;
  for (;; ++n) {
    const char *excerpt = nullptr;
    const bool reached = with_failing_allocation(n, [&] { excerpt = grep_read_lines(path.c_str(), 2, 3); });
    const std::string got = excerpt, error = grep_last_error();
    if (got != want && (got != "" || error.empty()))
      fail("read gave '" + got + "' with last error '" + error + "'");
    if (!reached) {
      if (got != want)
        fail("without a failing allocation: " + got);
      break;
    }
  }
  return n;
}

// A tree with a walk to filter (globs, an excluded directory), context lines
// and a line that is not UTF-8, searched with these options.
struct search_fixture {
  temp_tree t;
  std::string root;
  const char *options = R"({"context_lines":1,"include_globs":["*.txt","*.c"],"exclude_dirs":"skip"})";
  search_fixture() {
    t.create("src/a.txt", "hit one\nmiss\nhit two\n");
    t.create("src/sub/b.c", "x hit caf\xE9\n");
    t.create("src/skip/c.txt", "hit\n");
    t.create("src/d.md", "hit\n");
    root = t.path("src");
  }
};

// Each match object of a report, written again as compact text; false when
// the text is not a strict report.
bool report_matches(const std::string &text, std::vector<std::string> *out, int *total) {
  td_json_document doc;
  if (!td_json_parse_strict(doc, text) || !doc.IsObject() || !doc.HasMember("matches") ||
      !doc["matches"].IsArray() || !doc.HasMember("total_matches"))
    return false;
  for (const td_json_value &m : doc["matches"].GetArray()) {
    td_json_buffer buffer;
    td_json_writer writer(buffer);
    m.Accept(writer);
    out->emplace_back(buffer.GetString(), buffer.GetSize());
  }
  *total = doc["total_matches"].GetInt();
  return true;
}

// `part` holds elements of `whole`, in the same order.
bool is_subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
  std::size_t at = 0;
  for (const std::string &p : part) {
    while (at < whole.size() && whole[at] != p)
      ++at;
    if (at == whole.size())
      return false;
    ++at;
  }
  return true;
}

// A file passed over for lack of memory takes its matches with it (their
// count may stay); a report that lost a match object it was given is not
// written at all (the error document).
long sweep_search() {
  search_fixture f;
  const std::string full = zero_duration(grep_search_json(f.root.c_str(), "hit", f.options));
  std::vector<std::string> want;
  int want_total = 0;
  if (!report_matches(full, &want, &want_total) || want.size() != 3 || want_total != 3) {
    fail("unexpected report without a failing allocation: " + full);
    return 0;
  }
  long n = 1;
  for (;; ++n) {
    const char *report = nullptr;
    const bool reached = with_failing_allocation(n, [&] { report = grep_search_json(f.root.c_str(), "hit", f.options); });
    const std::string got = report, error = grep_last_error();
    std::vector<std::string> matches;
    int total = -1;
    if (got.empty() || got.rfind(SEARCH_ERROR_DOC_HEAD, 0) == 0) {
      if (error.empty())
        fail("failure result without a last-error text: " + got);
      td_json_document doc;
      if (!got.empty() && !td_json_parse_strict(doc, got))
        fail("error document is not strict JSON: " + got);
    } else if (!report_matches(got, &matches, &total)) {
      fail("neither a report nor the error document: " + got);
    } else if (!is_subsequence(matches, want) || total < static_cast<int>(matches.size()) ||
               total > want_total) {
      // A file passed over for lack of memory may keep the count of a
      // match whose object it could not raise, never the other way round.
      fail("report holds other matches or counts: " + got);
    }
    if (!reached) {
      if (zero_duration(got) != full)
        fail("without a failing allocation: " + got);
      break;
    }
  }
  return n;
}

std::vector<std::string> *s_streamed = nullptr;

// The host's copy is the host's memory: not counted, never failed.
void keep_streamed(const char *json) {
  const bool was = armed;
  armed = false;
  s_streamed->emplace_back(json);
  armed = was;
}

// A match whose text cannot be built is skipped and stays counted; -1 only
// when the search did not run, so nothing was delivered.
long sweep_stream() {
  search_fixture f;
  std::vector<std::string> want, got;
  s_streamed = &want;
  if (grep_search_stream(f.root.c_str(), "hit", f.options, keep_streamed) != 3 || want.size() != 3) {
    fail("unexpected stream without a failing allocation");
    return 0;
  }
  s_streamed = &got;
  long n = 1;
  for (;; ++n) {
    got.clear();
    int count = 0;
    const bool reached = with_failing_allocation(n, [&] { count = grep_search_stream(f.root.c_str(), "hit", f.options, keep_streamed); });
    const std::string error = grep_last_error();
    if (count == -1) {
      if (error.empty() || !got.empty())
        fail("-1 with last error '" + error + "' after " + std::to_string(got.size()) + " texts");
    } else if (count < static_cast<int>(got.size()) || count > 3 || !is_subsequence(got, want)) {
      fail("returned " + std::to_string(count) + " after " + std::to_string(got.size()) + " texts");
    }
    if (!reached) {
      if (count != 3 || got != want)
        fail("without a failing allocation: " + std::to_string(count));
      break;
    }
  }
  return n;
}

// The report without the digits of its "duration_ms".
std::string timeless(std::string report) {
  static constexpr std::string_view key = "\"duration_ms\":";
  const std::size_t at = report.rfind(key);
  if (at != std::string::npos) {
    const std::size_t from = at + key.size();
    report.erase(from, report.find_first_not_of("0123456789", from) - from);
  }
  return report;
}

std::vector<std::string> *s_texts;
void keep_text(const char *json) { s_texts->emplace_back(json); }


// Picks the match objects of a report's array out of `all`, the full
// search's objects: false unless they are some of them, in order, each once.
bool pick_matches(const std::string &report, const std::vector<std::string> &all,
                  std::vector<std::size_t> *picked) {
  const std::string head = "{\"matches\":[";
  if (report.compare(0, head.size(), head) != 0)
    return false;
  std::size_t p = head.size(), k = 0;
  while (p < report.size() && report[p] != ']') {
    if (!picked->empty() && report[p++] != ',')
      return false;
    while (k < all.size() && report.compare(p, all[k].size(), all[k]) != 0)
      ++k;
    if (k == all.size())
      return false;
    picked->push_back(k);
    p += all[k++].size();
  }
  return p < report.size();
}

// A search with threads where one allocation fails may lose what one
// thread would lose where memory runs out (a directory, the rest of a file),
// and nothing else: the report's objects are the full search's, in order,
// never one twice, or it is the out-of-memory error document; so are the
// streamed texts, and the count is never above the full count. Records a
// worker could not keep are scanned again on the caller's thread, past what
// was already delivered.
long sweep_threaded_search() {
  temp_tree t;
  const int kFiles = 6;
  std::vector<std::string> names;
  for (int f = 0; f < kFiles; ++f) {
    names.push_back("f" + std::to_string(f) + ".txt");
    t.create((f % 2 ? "a/" : "b/") + names.back(), "hit one\nmiss\nhit two\nhit three\n");
  }
  const std::string root = t.path();
  const std::string opts = "{\"context_lines\":1,\"threads\":3}";
  const std::string full = timeless(grep_search_json(root.c_str(), "hit", "{\"context_lines\":1}"));
  std::vector<std::string> all_texts;
  s_texts = &all_texts;
  const int all_count = grep_search_stream(root.c_str(), "hit", "{\"context_lines\":1}", keep_text);
  const std::string error_head = "{\"total_matches\":0,\"files_searched\":0,\"duration_ms\":0,\"matches\":[],\"error\":\"Out of memory";
  long n = 1;
  for (;; ++n) {
    const char *report = nullptr;
    const bool reached_report =
        with_failing_allocation(n, [&] { report = grep_search_json(root.c_str(), "hit", opts.c_str()); });
    const std::string raw = report, got = timeless(raw);
    std::vector<std::size_t> picked;
    const bool fine = raw.compare(0, error_head.size(), error_head) == 0 ||
                      pick_matches(got, all_texts, &picked);
    if (!fine)
      fail("threaded report: " + got);
    std::vector<std::string> texts;
    s_texts = &texts;
    int count = 0;
    const bool reached_stream = with_failing_allocation(
        n, [&] { count = grep_search_stream(root.c_str(), "hit", opts.c_str(), keep_text); });
    std::size_t at = 0;
    for (const std::string &text : texts) {
      while (at < all_texts.size() && all_texts[at] != text)
        ++at;
      if (at == all_texts.size()) {
        fail("threaded stream: a text out of order or twice: " + text);
        break;
      }
      ++at;
    }
    if (count != -1 && count > all_count)
      fail("threaded stream count " + std::to_string(count));
    if (!reached_report && !reached_stream) {
      if (got != full || texts != all_texts)
        fail("threaded search without a failing allocation");
      break;
    }
  }
  return n;
}

// The same through the internals, with every match handed over as a piece
// of its own: a record that fails after some of a file's matches were
// delivered is scanned again past them, so no text comes twice.
long sweep_threaded_pieces() {
  temp_tree t;
  for (int f = 0; f < 3; ++f)
    t.create("f" + std::to_string(f) + ".txt", "hit 1\nhit 2\nhit 3\nhit 4\nhit 5\n");
  const std::string root = t.path();
  const auto search = [&](std::vector<std::string> *texts) {
    search_session session;
    search_open(&session, root.c_str(), "hit", "{}");
    s_texts = texts;
    stream_context sc{keep_text};
    search_tree_parallel(&session, 2, stream_match_handler, stream_written_match, &sc,
                         match_format::json, 1);
    return session.stats.total_matches;
  };
  std::vector<std::string> all_texts;
  const int all_count = search(&all_texts);
  long n = 1;
  for (;; ++n) {
    std::vector<std::string> texts;
    int count = -1;
    const bool reached = with_failing_allocation(n, [&] {
      try {
        count = search(&texts);
      } catch (const std::bad_alloc &) {
        count = -1; // before the search ran
      }
    });
    std::size_t at = 0;
    for (const std::string &text : texts) {
      while (at < all_texts.size() && all_texts[at] != text)
        ++at;
      if (at == all_texts.size()) {
        fail("pieces: a text out of order or twice: " + text);
        break;
      }
      ++at;
    }
    if (count != -1 && count > all_count)
      fail("pieces: count " + std::to_string(count));
    if (!reached) {
      if (texts != all_texts)
        fail("pieces without a failing allocation");
      break;
    }
  }
  return n;
}

} // namespace

int main() {
  const long batch_runs = sweep_batch();
  const long read_runs = sweep_read();
  const long search_runs = sweep_search();
  const long stream_runs = sweep_stream();
  const long threaded_runs = sweep_threaded_search() + sweep_threaded_pieces();
  std::printf("batch: %ld runs, read: %ld runs, search: %ld runs, stream: %ld runs, threaded search: %ld runs, %d failures\n",
              batch_runs, read_runs, search_runs, stream_runs, threaded_runs, failures);
  return failures == 0 ? 0 : 1;
}
