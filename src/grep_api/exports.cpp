// The library's whole public face: thin noexcept wrappers that forward to the
// cores, keep returned texts in per-thread slots, and turn every exception
// into the export's failure result, so that none crosses into the host.
#include <cstdlib>
#include <exception>
#include <new>

#include "edit_core/batch_edit.h"
#include "edit_core/line_edit.h"
#include "grep_core/base/last_error.h"
#include "read_core/read_lines.h"
#include "replace_core/tree_replace.h"
#include "search_core/search_each.h"
#include "search_core/search_report.h"
#include "search_core/search_stream.h"
#include "tandrel_grep.h"

namespace {

// A thread's returned texts, released when the thread ends.
struct result_slot {
  // Owned by the slot and passed to free(), so it must hold a malloc block or null, never a
  // literal such as kEmpty.
  char *text = nullptr;
  result_slot() = default;
  // A copy would leave two slots freeing the same block.
  result_slot(const result_slot &) = delete;
  result_slot &operator=(const result_slot &) = delete;
  ~result_slot() { std::free(text); }
  void release() {
    std::free(text);
    // Without this reset, the destructor or the next release() would free the block a second time.
    text = nullptr;
  }
};

// One slot per text-returning export: a read leaves the same thread's last search text valid,
// while a second search frees it.
thread_local result_slot s_search_res;
thread_local result_slot s_batch_res;
thread_local result_slot s_read_res;

constexpr char kEmpty[] = "";

// Runs a core; an exception (memory, or a misuse caught inside the JSON
// library) becomes the export's failure result with a message.
template <class Fn, class R> R guarded(Fn &&core, R failure) noexcept {
  try {
    // R is deduced from `failure` alone and the core's result converts to it, which is why callers
    // spell out the type of their null or -1.
    return core();
  } catch (const std::bad_alloc &) {
    // This handler must come before the std::exception one, which would also catch bad_alloc, its
    // derived class.
    td_grep_set_last_error("Out of memory");
  } catch (const std::exception &e) {
    td_grep_set_last_error("Internal error: %s", e.what());
  } catch (...) {
    td_grep_set_last_error("Internal error");
  }
  return failure;
}

} // namespace

extern "C" {

TANDREL_GREP_EXTERN const char *grep_version(void) noexcept { return TANDREL_GREP_VERSION; }

TANDREL_GREP_EXTERN const char *grep_last_error(void) noexcept { return td_grep_get_last_error(); }

TANDREL_GREP_EXTERN const char *grep_search_json(const char *root_path, const char *pattern,
                                                 const char *options_json) noexcept {
  // The previous text is freed before the core runs, so the caller's old pointer dies even if this
  // call fails, and no argument may point into it.
  s_search_res.release();
  s_search_res.text = guarded([&] { return grep_core_search_json(root_path, pattern, options_json); },
                               static_cast<char *>(nullptr));
  // Null means the core returned it or threw. Building the error document may throw as well, so it
  // is guarded too, with kEmpty as the last resort that needs no memory.
  if (!s_search_res.text)
    s_search_res.text = guarded(build_search_error_document, static_cast<char *>(nullptr));
  return s_search_res.text ? s_search_res.text : kEmpty;
}

TANDREL_GREP_EXTERN int grep_search_stream(const char *root_path, const char *pattern,
                                           const char *options_json,
                                           stream_callback on_match) noexcept {
  return guarded([&] { return grep_core_search_stream(root_path, pattern, options_json, on_match); },
                 -1);
}

TANDREL_GREP_EXTERN int64_t grep_search_each(const char *root_path, const char *pattern,
                                             const char *options_json, grep_match_fn fn,
                                             void *user_data) noexcept {
  // The 64-bit -1 makes R int64_t; a plain -1 would narrow the core's result to int.
  return guarded(
      [&] { return grep_core_search_each(root_path, pattern, options_json, fn, user_data); },
      int64_t{-1});
}

TANDREL_GREP_EXTERN int grep_replace_lines(const char *file_path, int start_line, int end_line,
                                           const char *new_text) noexcept {
  return guarded([&] { return grep_core_replace_lines(file_path, start_line, end_line, new_text); },
                 -1);
}

TANDREL_GREP_EXTERN const char *grep_batch_replace_json(const char *instructions_json) noexcept {
  s_batch_res.release();
  s_batch_res.text = guarded([&] { return grep_core_batch_replace_json(instructions_json, expand_pattern_item); },
                              static_cast<char *>(nullptr));
  // The fallback report is returned without entering the slot, so the next release() does not free
  // it.
  return s_batch_res.text ? s_batch_res.text : grep_core_batch_fallback_report();
}

TANDREL_GREP_EXTERN const char *grep_read_lines(const char *file_path, int start_line,
                                                int end_line) noexcept {
  s_read_res.release();
  s_read_res.text = guarded([&] { return grep_core_read_lines(file_path, start_line, end_line); },
                             static_cast<char *>(nullptr));
  return s_read_res.text ? s_read_res.text : kEmpty;
}

} // extern "C"
