/*
 * A C host of libtandrel-grep: a collected search, a streamed search, a
 * batch edit, an excerpt and a failure.
 *
 * Usage: c_host ROOT      (edits ROOT/src/main.c: run it on a copy of
 *                          examples/sample)
 * Build: cc c_host.c $(pkg-config --cflags --libs tandrel-grep) -o c_host
 */
#include <stdio.h>
#include <string.h>

#include <tandrel_grep.h>

/* Called on the searching thread, once per match; the text is the library's
 * and lives only during the call, so copy what you keep. */
static void on_match(const char *match_json) {
  printf("match: %s\n", match_json);
}

/* Writes text as the inside of a JSON string: a path may hold a quotation
 * mark, a backslash or a control character. Returns 0 when it does not fit. */
static int json_escape(char *out, size_t size, const char *text) {
  size_t n = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    char piece[8];
    if (*p == '"' || *p == '\\')
      snprintf(piece, sizeof piece, "\\%c", *p);
    else if (*p < 0x20)
      snprintf(piece, sizeof piece, "\\u%04x", *p);
    else
      snprintf(piece, sizeof piece, "%c", *p);
    size_t len = strlen(piece);
    if (n + len >= size) return 0;
    memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = '\0';
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  const char *root = argv[1];
  printf("version: %s\n", grep_version());

  /* The report, or the error document, which starts otherwise. The text
   * stays valid until this thread's next grep_search_json call. */
  const char *report =
      grep_search_json(root, "TODO", "{\"include_globs\":[\"*.c\",\"*.h\"],\"context_lines\":1}");
  if (strncmp(report, "{\"matches\":", 11) != 0) {
    fprintf(stderr, "search failed: %s\n", grep_last_error());
    return 1;
  }
  printf("report: %s\n", report);

  int count = grep_search_stream(root, "todo", "{\"ignore_case\":true,\"include_globs\":\"*.c\"}",
                                 on_match);
  if (count < 0) {
    fprintf(stderr, "stream failed: %s\n", grep_last_error());
    return 1;
  }
  printf("streamed: %d\n", count);

  /* Two edits of one file, applied together or not at all: line 4 is
   * replaced, and a line is inserted before line 6 (end below start). */
  char path[2048], escaped[4096], instructions[16384];
  snprintf(path, sizeof path, "%s/src/main.c", root);
  if (!json_escape(escaped, sizeof escaped, path)) return 1;
  snprintf(instructions, sizeof instructions,
           "{\"edits\":["
           "{\"file\":\"%s\",\"start_line\":4,\"end_line\":4,"
           "\"new_text\":\"    /* the options are read by run() */\"},"
           "{\"file\":\"%s\",\"start_line\":6,\"end_line\":5,"
           "\"new_text\":\"    /* unreachable */\\n\"}]}",
           escaped, escaped);
  const char *batch = grep_batch_replace_json(instructions);
  printf("batch: %s\n", batch);
  if (strncmp(batch, "{\"success\":true", 15) != 0) return 1;

  printf("excerpt:\n%s", grep_read_lines(path, 3, 0));

  /* "" is both a failure and an empty excerpt; a start past the end is a
   * failure, and the last-error text says why. */
  if (*grep_read_lines(path, 99, 0) == '\0') printf("error: %s\n", grep_last_error());
  return 0;
}
