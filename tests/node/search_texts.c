/* The C exports' own texts for the Node package's tests: grep_search_json's
 * report on the first line, then each grep_search_stream text on a line of
 * its own, then the stream's return value. Usage: search_texts ROOT PATTERN
 * [OPTIONS_JSON]; or search_texts --batch INSTRUCTIONS_JSON, which prints
 * grep_batch_replace_json's report. */
#include <stdio.h>
#include <string.h>

#include <tandrel_grep.h>

static void print_match(const char *match_json) { printf("%s\n", match_json); }

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--batch") == 0) {
    printf("%s\n", grep_batch_replace_json(argv[2]));
    return 0;
  }
  if (argc < 3 || argc > 4) return 2;
  const char *options = argc == 4 ? argv[3] : NULL;
  printf("%s\n", grep_search_json(argv[1], argv[2], options));
  const int count = grep_search_stream(argv[1], argv[2], options, print_match);
  printf("%d\n", count);
  return count < 0 ? 1 : 0;
}
