/* Compiled as strict C99: the public header must need nothing more. */
#include "tandrel_grep.h"

static void on_match(const char *match_json) { (void)match_json; }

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
const char check_version_text[] = TANDREL_GREP_VERSION;
const int check_version_major = TANDREL_GREP_VERSION_MAJOR;
