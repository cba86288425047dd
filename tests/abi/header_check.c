/* Compiled as strict C99: the public header must need nothing more. */
#include "tandrel_grep.h"

/* Compiling is the check: two callbacks such as a host might write, and one pointer per library
   function, declared with the type that function should have. Nothing here calls the library. A
   changed parameter or return type makes an initialiser incompatible, which the compiler reports. */
static void on_match(const char *match_json) { (void)match_json; }

/* A host that reads a member only when the library filled it. */
static int on_each(const struct grep_match *m, void *user_data) {
  size_t *total = (size_t *)user_data;
  /* context_match is an index into context, so it is used only when context_count is not zero. */
  const struct grep_line *line = m->context_count ? &m->context[m->context_match] : 0;
  const struct grep_submatch *first = m->submatch_count ? &m->submatches[0] : 0;
  if (m->size < offsetof(struct grep_match, submatch_count) + sizeof m->submatch_count)
    return 1;
  *total += m->file_length + m->text_length + (size_t)m->line + (size_t)m->col +
            (size_t)m->match_length + (line ? line->length : 0) + (first ? (size_t)first->len : 0);
  return 0;
}

/* Each declaration, taken with its exact type. */
const char *(*const check_version)(void) = grep_version;
const char *(*const check_last_error)(void) = grep_last_error;
const char *(*const check_search_json)(const char *, const char *, const char *) = grep_search_json;
int (*const check_search_stream)(const char *, const char *, const char *, stream_callback) =
    grep_search_stream;
int (*const check_replace_lines)(const char *, int, int, const char *) = grep_replace_lines;
const char *(*const check_batch)(const char *) = grep_batch_replace_json;
const char *(*const check_read_lines)(const char *, int, int) = grep_read_lines;
const stream_callback check_callback = on_match;
int64_t (*const check_search_each)(const char *, const char *, const char *, grep_match_fn,
                                   void *) = grep_search_each;
const grep_match_fn check_each_callback = on_each;
/* An array can be initialised this way only from a string literal, so the macro must expand to
   one. */
const char check_version_text[] = TANDREL_GREP_VERSION;
/* A file-scope initialiser in C must be a constant expression, which rules out a macro that
   expands to a call. */
const int check_version_major = TANDREL_GREP_VERSION_MAJOR;
