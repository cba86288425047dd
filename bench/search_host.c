/*
 * Benchmark host: one library call per process, as a host program makes it.
 *
 *   search_host LIB count  ROOT PATTERN [OPTIONS_JSON]   grep_search_stream, no callback;
 *                                                        prints the returned count
 *   search_host LIB json   ROOT PATTERN [OPTIONS_JSON]   grep_search_json; prints the report
 *   search_host LIB stream ROOT PATTERN [OPTIONS_JSON]   grep_search_stream; prints each
 *                                                        text and "\n"
 *   search_host LIB stream-noop ROOT PATTERN [OPTIONS]   grep_search_stream with a callback that
 *                                                        only counts; prints the count
 *   search_host LIB each   ROOT PATTERN [OPTIONS_JSON]   grep_search_each; prints each match as
 *                                                        "path:line:text\n", as a tool would
 *   search_host LIB each-noop ROOT PATTERN [OPTIONS]     grep_search_each with a function that
 *                                                        only counts; prints the count
 *   search_host LIB batch  INSTRUCTIONS_FILE             grep_batch_replace_json; prints the report
 *
 * LIB is the path of the shared library; it is loaded with dlopen so that one
 * host binary can time any build of it. Exit status 0 on success, 1 when the
 * call reported failure (the last-error text goes to stderr), 2 on a usage or
 * load error.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tandrel_grep.h"

typedef const char *(*search_json_fn)(const char *, const char *, const char *);
typedef int (*search_stream_fn)(const char *, const char *, const char *, stream_callback);
typedef const char *(*batch_fn)(const char *);
typedef const char *(*last_error_fn)(void);

static last_error_fn s_last_error;

/* Output goes to /dev/null or a file while timing: one large buffer keeps the
 * host's own write calls out of the measurement. */
static char s_outbuf[1 << 20];

static void on_match(const char *json) {
  fputs(json, stdout);
  putc('\n', stdout);
}

static long s_seen;
static void count_text(const char *json) { s_seen += json[0] == '{'; }

static int print_match(const struct grep_match *m, void *user_data) {
  (void)user_data;
  fwrite(m->file, 1, m->file_length, stdout);
  fprintf(stdout, ":%d:", (int)m->line);
  fwrite(m->text, 1, m->text_length, stdout);
  putc('\n', stdout);
  return 0;
}

static int count_match(const struct grep_match *m, void *user_data) {
  *(long *)user_data += m->text_length > 0 || m->line > 0;
  return 0;
}

static void *symbol(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "search_host: %s not found: %s\n", name, dlerror());
    exit(2);
  }
  return p;
}

static int fail(void) {
  fprintf(stderr, "search_host: %s\n", s_last_error());
  return 1;
}

static char *read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return NULL;
  }
  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  for (;;) {
    if (!buf)
      break;
    len += fread(buf + len, 1, cap - len - 1, f);
    if (len < cap - 1)
      break;
    char *grown = realloc(buf, cap * 2);
    if (!grown) {
      free(buf);
      buf = NULL;
      break;
    }
    buf = grown;
    cap *= 2;
  }
  if (buf)
    buf[len] = '\0';
  fclose(f);
  return buf;
}

static int usage(void) {
  fputs("usage: search_host LIB count|json|stream ROOT PATTERN [OPTIONS_JSON]\n"
        "       search_host LIB batch INSTRUCTIONS_FILE\n",
        stderr);
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 4)
    return usage();
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "search_host: %s\n", dlerror());
    return 2;
  }
  s_last_error = (last_error_fn)symbol(lib, "grep_last_error");
  setvbuf(stdout, s_outbuf, _IOFBF, sizeof s_outbuf);
  const char *mode = argv[2];

  if (strcmp(mode, "batch") == 0) {
    if (argc != 4)
      return usage();
    batch_fn batch = (batch_fn)symbol(lib, "grep_batch_replace_json");
    char *instructions = read_file(argv[3]);
    if (!instructions)
      return 2;
    const char *report = batch(instructions);
    free(instructions);
    puts(report);
    return strncmp(report, "{\"success\":true", 15) == 0 ? 0 : 1;
  }

  if (argc < 5 || argc > 6)
    return usage();
  const char *root = argv[3], *pattern = argv[4];
  const char *options = argc == 6 ? argv[5] : NULL;
  if (strcmp(mode, "stream-noop") == 0) {
    search_stream_fn stream = (search_stream_fn)symbol(lib, "grep_search_stream");
    if (stream(root, pattern, options, count_text) < 0)
      return fail();
    printf("%ld\n", s_seen);
    return 0;
  }
  if (strcmp(mode, "each") == 0 || strcmp(mode, "each-noop") == 0) {
    typedef int64_t (*each_fn)(const char *, const char *, const char *, grep_match_fn, void *);
    each_fn each = (each_fn)symbol(lib, "grep_search_each");
    long seen = 0;
    const int print = strcmp(mode, "each") == 0;
    if (each(root, pattern, options, print ? print_match : count_match, &seen) < 0)
      return fail();
    if (!print)
      printf("%ld\n", seen);
    return 0;
  }
  if (strcmp(mode, "count") == 0 || strcmp(mode, "stream") == 0) {
    search_stream_fn stream = (search_stream_fn)symbol(lib, "grep_search_stream");
    const int n = stream(root, pattern, options, mode[0] == 'c' ? NULL : on_match);
    if (n < 0)
      return fail();
    if (mode[0] == 'c')
      printf("%d\n", n);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (strcmp(mode, "json") == 0) {
    search_json_fn search = (search_json_fn)symbol(lib, "grep_search_json");
    const char *report = search(root, pattern, options);
    fputs(report, stdout);
    putc('\n', stdout);
    if (fflush(stdout) != 0)
      return 1;
    return strstr(report, "\"error\":") && strncmp(report, "{\"matches\":[]", 13) == 0 ? fail() : 0;
  }
  return usage();
}
