/*
 * tandrel-grep: grep-style search, line edits and numbered excerpts over
 * project trees, for host programs.
 *
 * Threads: the library creates no threads and takes no locks between
 * calls, unless a search asks for worker threads with the option "threads"
 * (see grep_search_json()). Every function runs on the calling thread, and
 * everything that outlives a call (the last-error text and the returned
 * texts) is kept per thread, so any number of host threads may call any
 * function at the same time. Edits of one file take turns, in threads and
 * processes alike: see grep_replace_lines().
 *
 * Ownership: every text returned by the library belongs to the library. The
 * host never frees one. Each function below says how long its text lives.
 *
 * Errors: a function that reports failure (-1, an empty text, an error
 * document or report) has set this thread's last-error text, which
 * grep_last_error() returns. Read it right after the failing call: no call
 * clears it, so after a call that succeeded it may contain stale information
 * from an earlier failure.
 *
 * Texts passed in are NUL-terminated and expected to hold UTF-8. Line
 * numbers are 1-based; columns are 1-based byte offsets into UTF-8 lines.
 *
 * File contents and names are bytes. Where the "file", "text" or "context"
 * strings of a match are not valid UTF-8, each maximal invalid sequence is
 * written as U+FFFD (the Unicode standard's substitution of maximal
 * subparts, as WHATWG decoders do); "col" stays the byte column of the line
 * as it is in the file, and valid text is written unchanged.
 */
#ifndef TANDREL_GREP_H
#define TANDREL_GREP_H

#define TANDREL_GREP_VERSION_MAJOR 1
#define TANDREL_GREP_VERSION_MINOR 0
#define TANDREL_GREP_VERSION_PATCH 0
/* The same text that grep_version() returns. */
#define TANDREL_GREP_VERSION "1.0.0"

#include <stddef.h>
#include <stdint.h>

#if defined(TANDREL_GREP_BUILDING)
#define TANDREL_GREP_EXTERN __attribute__((visibility("default")))
#else
#define TANDREL_GREP_EXTERN
#endif

#if defined(__cplusplus)
#define TANDREL_GREP_NOEXCEPT noexcept
extern "C" {
#else
#define TANDREL_GREP_NOEXCEPT
#endif

/*
 * Receives one match of grep_search_stream(): a compact JSON object with the
 * members "file", "line", "col", "text" and "context" ("submatches" after
 * "col" when asked for; see grep_search_json). The text belongs to
 * the library and is valid only during the call; copy what you need.
 */
typedef void (*stream_callback)(const char *match_json);

/* The library's version text, "1.0.0". Static; the same pointer each call. */
TANDREL_GREP_EXTERN const char *grep_version(void) TANDREL_GREP_NOEXCEPT;

/*
 * This thread's last-error text; empty if nothing has failed on this thread.
 * The pointer stays valid for the life of the thread; its content changes
 * whenever a later call on this thread fails. It is meaningful right after a
 * call that reported failure and may contain stale information otherwise.
 */
TANDREL_GREP_EXTERN const char *grep_last_error(void) TANDREL_GREP_NOEXCEPT;

/*
 * Searches root_path (a file, or a directory walked recursively, following
 * links, each directory entered once under the first path that reaches it)
 * for pattern, a literal or, with "regex": true, a pattern of the library's
 * own language.
 * options_json may be NULL or "" for the defaults; keys: "regex",
 * "case_sensitive", "case_insensitive", "ignore_case", "whole_word",
 * "max_results", "context_lines", "include_globs", "exclude_globs",
 * "exclude_dirs", "submatches", "gitignore", "hidden", "builtin_excludes",
 * "timeout_ms", "cancel_fd", "threads", "engine", "multiline", and grep's other
 * questions below.
 *
 * Each match object is {"file","line","col","text","context"}: one per
 * matching line, "col" the 1-based byte column of its first match. With
 * "submatches": true (off by default) a member "submatches" follows "col":
 * [{"col":C,"len":L},...], every non-overlapping match in the line,
 * leftmost first, each search resuming where the previous match ended (one
 * byte further after an empty match), with the matcher's own columns and
 * byte lengths; the first entry is the match "col" reports.
 *
 * The walk's extensions, all off by default:
 *   "gitignore": true   the walk leaves out what ignore files exclude, read as
 *                       git reads them: .gitignore in each directory from the
 *                       root down and, inside a git work tree, in the root's
 *                       parents up to the top; the work tree's info/exclude;
 *                       .ignore files (same syntax, before any .gitignore).
 *                       The globs and built-in exclusions still apply.
 *   "hidden": true      dot files and dot directories are searched (.git never)
 *   "builtin_excludes": false   node_modules, bin, obj, target, dist, build and
 *                       __pycache__ are entered like any other directory
 *   "timeout_ms": N     with N > 0, the search stops once N milliseconds have
 *                       passed (checked between files and every 64 lines
 *                       tried); the last-error text then says "Search stopped
 *                       after N ms".
 *   "cancel_fd": FD     a file descriptor the host owns and keeps open until
 *                       the call returns (a pipe's read end, an eventfd); the
 *                       library never reads, writes or closes it. Once it is
 *                       readable (or at its end: every write end closed), the
 *                       search stops as "timeout_ms" stops it (looked at with
 *                       poll() at most every 2 ms; worker threads look too),
 *                       with what was found until then, a prefix of the full
 *                       search's matches; the last-error text then says
 *                       "Search cancelled". Another host thread stops the
 *                       search by writing to it. Unlike the other keys, a
 *                       value that is not a non-negative integer fails the
 *                       search with "Invalid cancel_fd in options: not a file
 *                       descriptor (a non-negative integer)", and one that is
 *                       not open with "Invalid cancel_fd in options: N is not
 *                       an open file descriptor".
 * Keys with values of another type are ignored, as for the others.
 *
 * grep's other questions, all off by default (docs/json.md has the details):
 *   "invert": true      the lines that do not match are the results: match
 *                       objects with "col": 0 and no "submatches"; context,
 *                       max_results and the counts treat them as matches
 *   "line_match": true  a line matches only when the whole line does
 *   "patterns": [...]   more patterns; a line matches when any does, "col"
 *                       where the first occurrence of any starts; the pattern
 *                       argument is one more unless it is empty. Literals are
 *                       searched in one pass whatever their number; engines
 *                       take them as one alternation
 *   "max_per_file": N   each file stops after N results (max_results: the
 *                       whole search)
 *   "files_without_match": true   the report's "matches" stays empty and
 *                       "files": [{"file":..},...] follows it, the files
 *                       searched without a match, in walk order; the stream
 *                       hands each {"file":..} to on_match. The counts are
 *                       those of the matching lines (one per matching file)
 *   "max_depth": N      directories deeper than N are not entered (0: only
 *                       the root's own entries)
 *   "max_filesize": B   files bigger than B bytes are passed over, counted
 *                       nowhere; B above 256 MiB raises the search's limit
 *   "follow_links": false   links met in the walk are not followed (a root
 *                       that is a link still is)
 *   "binary": "text"    files holding NUL bytes are searched too; a NUL is a
 *                       byte of its line, written as \u0000 in the texts
 *   "types": [...], "types_not": [...]   file type names (75 built in, as
 *                       ripgrep names them; "Unknown file type: %s" fails
 *                       the search)
 *   "report_errors": true   what could not be opened, read or walked is
 *                       reported in walk order with the last-error text's
 *                       message: the report gains "errors": [{"path",
 *                       "message"},...] after "matches" (and "files"); the
 *                       stream hands {"error":{"path","message"}} texts to
 *                       on_match in their place among the matches
 *
 * The walk's limits: directories are entered down to depth 64 (the root is
 * depth 0; a "max_depth" above 64 raises that limit to itself, up to 4096),
 * and a path is at most 4,095 bytes: a deeper directory is not entered and
 * an entry whose path would be longer is neither entered nor scanned (never
 * cut). A link back to a directory on the current path (a loop) is not
 * entered, and a directory reached by a second path is not entered again.
 * With "report_errors" each of these is listed where the walk met it:
 * "Depth limit reached at '%s'" (the directory not entered), "Path too
 * long: '%s'", "Recursive directory loop at '%s'", and a link whose target
 * is missing as "Cannot open file '%s': %s". The walk holds at most one
 * directory open at a time, so a tight descriptor limit costs it nothing; a
 * directory that still cannot be opened for lack of descriptors or memory
 * sets "Cannot open directory '%s': %s" whether or not "report_errors" was
 * asked for.
 *
 * "threads": N (2 to 64; more is taken as 64) reads the directories and
 * scans the files of a directory walk on up to N worker threads, -1 on one
 * per online CPU; absent, 0, 1 or any other value keeps the whole search on
 * the calling thread. A root that is a file is searched there too, unless
 * it is a text file (one that passes the binary test, with "binary":
 * "text" too) of at least 16 MiB searched without context lines,
 * "invert", "files_without_match", "max_per_file", "max_filesize" or an
 * "engine": it is then split into runs of lines
 * scanned on the workers (each run's line numbers taken from the line
 * breaks before it). The results are the same as on
 * one thread, byte for byte apart from "duration_ms": the same matches in
 * the same walk order (depth first, in directory order), the same counts,
 * the same max_results stop and the same last-error text left on the
 * calling thread. The workers exist only during the call and are all joined
 * before it returns; they never call into the host and never touch the
 * calling thread's texts, and they fold case in the calling thread's
 * locale. They run ahead of the host's consumer only within a bounded
 * window (4096 files, 32 MiB of pending matches, 32768 directory entries
 * read ahead; a directory being read is read whole). A thread that cannot be
 * created is done without, down to the calling thread alone. Each worker
 * works on a descriptor table of its own, made as a copy of the process's
 * and emptied of all but the standard streams as the worker starts (what a
 * descriptor that another host thread closes meanwhile refers to stays open
 * for that moment only), so the workers need no room among the host's
 * descriptors; a file or directory a worker cannot open for lack of
 * descriptors or memory is tried again on the calling thread, whose result
 * is then the one reported. (Where the system refuses a table of its own,
 * the workers share the process's and compete with the calling thread for
 * its descriptors: under a tight limit the results may then fall short.)
 * A host that forks during such a call (from another thread, or
 * from on_match) owns the consequences: the child has none of the call's
 * workers, and a copy of the call would wait for them forever, so the child
 * must not go on with the library before it execs.
 *
 * Returns the report {"matches":[...],"total_matches":N,"files_searched":N,
 * "duration_ms":N}, which ends with ,"timed_out":true only when "timeout_ms"
 * stopped the search, and with ,"cancelled":true only when "cancel_fd" did
 * (the report holds what was found until then). On
 * failure returns a document of the same outer shape with zero counts and an
 * "error" member carrying the last-error text, or ""
 * if even that cannot be allocated. The text is valid until the next
 * grep_search_json() call on the same thread; results of the other functions
 * do not disturb it.
 */
TANDREL_GREP_EXTERN const char *grep_search_json(const char *root_path, const char *pattern,
                                                 const char *options_json) TANDREL_GREP_NOEXCEPT;

/*
 * The same search, handing each match to on_match as it is found, on the
 * calling thread, before this function returns, one call at a time and in
 * walk order, "threads" or not (with threads, a match reaches on_match once
 * the files before it are done). on_match may be NULL to count only. Returns
 * the number of matching lines (a match whose text cannot be built for lack
 * of memory is counted but not delivered; when "timeout_ms" or "cancel_fd"
 * stopped the search, those found until then), or -1 when the search did not run
 * (missing argument, invalid options).
 */
TANDREL_GREP_EXTERN int grep_search_stream(const char *root_path, const char *pattern,
                                           const char *options_json,
                                           stream_callback on_match) TANDREL_GREP_NOEXCEPT;

/*
 * One line of a match's context: its bytes as they are in the file (a
 * UTF-16 file's decoded to UTF-8), without the line break.
 */
struct grep_line {
  const char *text; /* not NUL-terminated: read `length` bytes */
  size_t length;
};

/* One match inside a line: 1-based byte column and byte length (may be 0). */
struct grep_submatch {
  int32_t col;
  int32_t len;
};

/*
 * One match of grep_search_each(): the fields of the match object of
 * grep_search_stream(), unencoded. Every pointer belongs to the library and
 * is valid only during the callback; copy what you need.
 *
 * The structure grows only at its end, and `size` says how much of it this
 * library filled: a host built against a later header reads a member only
 * when size >= offsetof(member) + sizeof(member).
 *
 * The texts are the file's bytes, not the JSON texts' replacements: a path
 * or a line that is not valid UTF-8 is handed over as it is (the stream
 * writes each maximal invalid sequence as U+FFFD instead). A line stops at
 * its first NUL byte, as the matcher sees it.
 */
struct grep_match {
  size_t size;              /* sizeof(struct grep_match) of the library */
  const char *file;         /* the path as the stream's "file" (NUL-terminated too) */
  size_t file_length;
  int32_t line;             /* 1-based line number */
  int32_t col;              /* 1-based byte column of the line's first match */
  int32_t match_length;     /* byte length of that match (0 for an empty match) */
  const char *text;         /* the matching line, without its break (NUL-terminated too) */
  size_t text_length;
  /* The stream's "context": with "context_lines" N > 0, up to N lines before
   * the match, the matching line itself, and up to N after it, in file order;
   * the matching line is context[context_match]. NULL and 0 otherwise. */
  const struct grep_line *context;
  size_t context_count;
  size_t context_match;
  /* The stream's "submatches": with "submatches": true, every match of the
   * line (the first one is col and match_length); NULL and 0 otherwise. */
  const struct grep_submatch *submatches;
  size_t submatch_count;
  /* The stream's "end_line" and "end_col": with "multiline", where the match
   * ends (the 1-based line and byte column just past its last byte); 0 and 0
   * otherwise. */
  int32_t end_line;
  int32_t end_col;
  /* What this call hands over: GREP_EVENT_MATCH (everything above), or,
   * only when the options ask for them, GREP_EVENT_FILE ("files_without_match":
   * a file searched that holds no match; only `file` is set) or
   * GREP_EVENT_ERROR ("report_errors": a file or directory that could not be
   * read, in `file`; `message` is the text grep_last_error() would give),
   * or, with "summary", GREP_EVENT_SUMMARY (see grep_search_each). */
  int32_t event;
  const char *message; /* GREP_EVENT_ERROR only (NUL-terminated too); NULL otherwise */
  size_t message_length;
  /* GREP_EVENT_MATCH: 1 when the file failed the binary test (a NUL in the
   * first 8 KiB of its text) and was searched only because "binary" is
   * "text"; 0 otherwise. grep says "binary file matches" for such a file. */
  int32_t binary_file;
};

#define GREP_EVENT_MATCH 0
#define GREP_EVENT_FILE 1
#define GREP_EVENT_ERROR 2
#define GREP_EVENT_SUMMARY 3

/*
 * Receives one match of grep_search_each() with the host's user_data. Returns
 * 0 to go on, anything else to stop the search after this match.
 */
typedef int (*grep_match_fn)(const struct grep_match *match, void *user_data);

/*
 * The search of grep_search_stream(), handing each match to fn as a
 * structure instead of a JSON text: the same options, the same matches in
 * the same order, on the calling thread, one call at a time, "threads" or
 * not, and the same counts and last-error texts. fn may be NULL to count
 * only. When fn returns non-zero the search stops there (the workers of a
 * threaded search are all joined before this function returns).
 *
 * With "files_without_match" the calls are GREP_EVENT_FILE ones, one per such
 * file, and the count is theirs; with "report_errors" GREP_EVENT_ERROR calls
 * come among the others, in walk order. With "summary": true (off by
 * default; the other searches ignore it), a search that ran to its end
 * (fn never answered non-zero) makes one last call, GREP_EVENT_SUMMARY, whose
 * `message` is the closing counters of grep_search_json's report as a JSON
 * object, {"total_matches":N,"files_searched":N,"duration_ms":N} with
 * ,"timed_out":true at its end only when "timeout_ms" stopped the search
 * (,"cancelled":true only when "cancel_fd" did);
 * `file` is "" and fn's answer is not read. A host can so build the
 * collected report from the calls.
 *
 * Returns the number of matching lines (when fn stopped the search, those
 * counted up to and with the match it stopped at; when "timeout_ms" or
 * "cancel_fd" stopped it, those found until then; a match that cannot be
 * handed over for lack of memory is counted but not delivered), or -1 when
 * the search did not run (missing argument, invalid options).
 */
TANDREL_GREP_EXTERN int64_t grep_search_each(const char *root_path, const char *pattern,
                                             const char *options_json, grep_match_fn fn,
                                             void *user_data) TANDREL_GREP_NOEXCEPT;

/*
 * Replaces lines start_line..end_line (inclusive) of file_path by the lines
 * of new_text (NULL is taken as ""; "" deletes the range). When end_line is
 * below start_line, nothing is removed and the lines of new_text are inserted
 * before start_line. The file keeps its encoding, byte-order mark and
 * dominant line ending; every line, the last one too, ends with it. Returns 0
 * on success, -1 on failure with the file left untouched.
 *
 * A file is edited only when it was read whole: a read error, or a file that
 * shrinks or grows while it is read, fails with "Cannot read file ...". A
 * UTF-16 file whose last byte is an incomplete code unit is refused, as that
 * byte could not be written back. Files above 256 MiB (268,435,456 bytes)
 * are refused as they are for searches and excerpts, and so is an edit
 * whose result, byte-order mark included, would be larger: "Result of
 * editing '%s' would exceed maximum size limit (256MB)".
 *
 * How the file is replaced: the new content is written to a temporary file
 * in the file's own directory (the directory of a symlink's target), named
 * ".NAME.tdg~XXXXXX" (NAME the file's name cut to 200 bytes, X random), which
 * takes over the file's owner, mode and extended attributes (ACLs, security
 * labels and user attributes, where the file system and the caller's rights
 * allow; file capabilities are not carried over) and is then renamed over
 * it. A symlink stays a symlink, its target is replaced. A process killed
 * during an edit may leave such a temporary file behind, never a damaged
 * file. Where a rename would change what the file is, the file is written in
 * place instead: a file with several hard links, a link whose target has no
 * name short enough to resolve, and a directory where the caller may not
 * create the temporary file or give it the file's owner (no permission; a
 * full disk or a read-only file system fails the edit). In place, the final size is reserved first and the
 * original bytes are kept in memory: a failure once writing has begun writes
 * them back and the edit fails (naming both failures if that fails too). A
 * process killed during an in-place write can still leave a file that is
 * part old, part new.
 *
 * Concurrent edits: from before it reads the file until its new content is
 * stored, an edit holds an exclusive open-file-description lock
 * (F_OFD_SETLKW, whole file) on the file the path names, links followed; an
 * edit that finds the file replaced by another's rename while it waited
 * locks the new file instead. So edits of one file through the library, by
 * any thread or process, under any of its names, take turns: each one
 * loads what the one before stored, the last one stored wins, and no
 * version is a mix of two. An edit waits as long as another program holds
 * a POSIX or open-file-description lock on the file. The lock binds only
 * those who take it: a reader that takes none (including the library's own
 * searches and excerpts) can still see a file being written in place
 * part-way; one that takes a read lock with fcntl() reads whole versions.
 * A file the caller may not open for writing, and a file system without
 * these locks, are edited without the lock (the first then fails when it
 * is stored, as before).
 */
TANDREL_GREP_EXTERN int grep_replace_lines(const char *file_path, int start_line, int end_line,
                                           const char *new_text) TANDREL_GREP_NOEXCEPT;

/*
 * Applies a JSON batch of edits: a root array of items, or an object with an
 * "edits" array. Each item has "file" (or "file_path"), "start_line",
 * "end_line" and "new_text"; end_line below start_line inserts before
 * start_line, as in grep_replace_lines(). Edits are grouped per file; each
 * file is changed all or nothing, independently of the others. Each file is
 * locked from its load to the end of its store, as grep_replace_lines()
 * describes; a batch whose files change all together holds the locks of
 * all its files until it ends, taken in the order of their device and inode
 * numbers so that two such batches never wait for each other.
 *
 * A file is one group however the items name it (a.txt, ./a.txt, a symlink
 * or a hard link to it: its device and inode, links followed, decide): its
 * edits are checked for overlaps together, it is written once, counted once
 * in "files_modified", and its error entry names it by the path of its first
 * item. A "start_line" or "end_line" that is present but not an integer from
 * -2147483648 to 2147483647 (2.5, 2.0, "2", 4294967299, true) refuses that
 * item's file with an entry naming the member and its value; an absent or
 * null member takes its default.
 *
 * Returns {"success":B,"files_modified":N,"total_edits":N,"errors":[...]},
 * valid until the next grep_batch_replace_json() call on the same thread, or
 * an out-of-memory report of the same shape whose counts say how many files
 * were changed before memory ran out (valid until the next call on the same
 * thread).
 */
TANDREL_GREP_EXTERN const char *grep_batch_replace_json(const char *instructions_json)
    TANDREL_GREP_NOEXCEPT;

/*
 * Returns lines start_line..end_line of file_path, each as "N: text\n".
 * Lines break at LF, CR LF and a lone CR, as in searches and edits, so the
 * numbers shown are those grep_replace_lines() takes.
 * A bound of 0 or less is absent: start_line <= 0 selects the whole file,
 * end_line <= 0 reads to the end. Returns "" on failure and also for an
 * excerpt that selects no lines; only the last-error text tells them apart.
 * The text is valid until the next grep_read_lines() call on the same thread.
 */
TANDREL_GREP_EXTERN const char *grep_read_lines(const char *file_path, int start_line,
                                                int end_line) TANDREL_GREP_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* TANDREL_GREP_H */
