// Allocation failure at every point: the Nth heap allocation of one call
// fails, for every N the call reaches, for a three-file batch and a read.
// Linked with the library's objects and with malloc, calloc, realloc, strdup
// and strndup wrapped (-Wl,--wrap), and with operator new replaced, so every
// allocation of the library's own code is counted. Every run must end in a
// clean result (a report or an excerpt, or the documented failure result),
// with each file holding its old or its new content and the report's counts
// matching the files changed; under the sanitizer the leak check at exit
// finds nothing. Exit status 0 when every run passed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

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

// Armed: counts allocations and fails the one numbered fail_at.
bool armed = false;
long counted = 0;
long fail_at = 0;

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
void *operator new(size_t n) {
  void *p = fail_now() ? nullptr : __real_malloc(n ? n : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  return fail_now() ? nullptr : __real_malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

int failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL [fail_at=%ld]: %s\n", fail_at, what.c_str());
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

} // namespace

int main() {
  const long batch_runs = sweep_batch();
  const long read_runs = sweep_read();
  std::printf("batch: %ld runs, read: %ld runs, %d failures\n", batch_runs, read_runs, failures);
  return failures == 0 ? 0 : 1;
}
