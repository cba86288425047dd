// Loading a whole file as UTF-8 text with its encoding and line-ending
// kinds, and storing UTF-8 text back in a given encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grep_core/base/ownership.h"
#include "grep_core/text/line_ending.h"

enum text_encoding : int32_t {
  TEXT_ENC_UTF8 = 0,      // no mark; taken as UTF-8 without any check
  TEXT_ENC_UTF8_BOM = 1,  // EF BB BF
  TEXT_ENC_UTF16LE = 2,   // FF FE
  TEXT_ENC_UTF16BE = 3,   // FE FF
};

// Files above this many bytes are refused; a file of exactly this size loads.
inline constexpr uint64_t TD_MAX_FILE_SIZE = 268435456;

// The whole file as heap UTF-8 without its byte-order mark, NUL-terminated
// (the content itself may hold NULs; *out_len counts them). The caller frees
// it. NULL with the last-error text set on failure. Out pointers may be NULL.
// A file whose size says 0 (those of /proc and /sys) is read to its end,
// within the same limit.
// A read error part-way gives the shorter text, which is fine for reading.
char *read_file_to_utf8(const char *path, uint64_t *out_len, int32_t *out_encoding,
                        int32_t *out_line_ending);

// The same load for a text that will be stored back: a read error, a read
// that ends before the file's size or a file that grows while it is read
// fails ("Cannot read file '%s': %s"), and so does a UTF-16 file with an odd
// last byte, which the text cannot carry.
char *read_file_to_utf8_whole(const char *path, uint64_t *out_len, int32_t *out_encoding,
                              int32_t *out_line_ending);

// Opens `name` (relative to `dir_fd`, or AT_FDCWD) for reading as the
// loader does and, unless `out_size` is NULL, checks it with
// check_text_file: a descriptor the caller closes, or -1 with the loader's
// last-error text for `path`.
int open_text_file_at(int dir_fd, const char *name, const char *path, uint64_t *out_size,
                      uint64_t limit = TD_MAX_FILE_SIZE);

// The loader's test of an open file: false with its message for `path` for
// a directory, anything not a regular file, or a file above
// TD_MAX_FILE_SIZE (a search may raise that `limit`); else its size.
bool check_text_file(int fd, const char *path, uint64_t *out_size, uint64_t limit = TD_MAX_FILE_SIZE);

// Stores `text` (up to its NUL; NULL is empty) in `encoding`, with its mark.
// The complete content is prepared first and then replaces the file by
// rename of a temporary ".NAME.tdg~XXXXXX" beside it, so a failure leaves the
// original untouched. Files a rename would change (hard links, no place for a
// temporary file) are written in place with their size reserved first and
// their original bytes written back on failure. Content of more than
// TD_MAX_FILE_SIZE bytes (mark included) is refused before anything is
// touched. False with the last-error text set on failure.
bool write_file_from_utf8(const char *path, const char *text, int32_t encoding);

// The directories whose entries a store renamed, for a caller that stores
// many files and syncs each directory once at the end, so that the new
// names survive a power cut. Without one, a store syncs its directory itself.
struct dir_sync_set {
  std::vector<std::string> dirs;
};

// write_file_from_utf8 that notes the directory of a rename in `renamed`
// (may be NULL: synced at once) instead of syncing it. A sync that fails
// after the rename fails the store with "Cannot sync directory '%s': %s
// (after writing '%s')": the file holds its new content, which a power cut
// may take back.
// `no_follow`: the caller resolved `path` to a file; a link found there now
// fails the store instead of being followed.
bool write_file_from_utf8_deferred(const char *path, const char *text, int32_t encoding,
                                   dir_sync_set *renamed, bool no_follow = false);

// Syncs every directory of the set once and empties it. False with the
// last-error text ("Cannot sync directory '%s': %s") and *failed_dir (may be
// NULL) for the first that failed; the others are still synced.
bool sync_directories(dir_sync_set *renamed, std::string *failed_dir = nullptr);

// A file stored in two steps, for batches that change all their files or
// none: stage_file_from_utf8 writes the complete new content to a synced
// temporary file beside the file (".NAME.tdg~XXXXXX", as a store does) and
// changes nothing else; staged_file_commit keeps the original under a
// second name (".NAME.tdg~XXXXXX" as well), a hard link, and renames the
// temporary over the file; staged_file_revert puts the original back;
// staged_file_finish removes what is left (the temporary when never
// committed, the kept original once committed). Files a rename would change
// (hard links, no place for a temporary) are staged `in_place`: nothing is
// written before the commit, which then stores in place.
struct staged_file {
  std::string path;    // as the caller named it, for messages
  std::string target;  // the file a rename replaces (a link's target)
  std::string temp;    // the staged content; empty once renamed
  std::string kept;    // the original's second name once committed
  bool in_place = false;
  bool committed = false;
  std::string text;    // in place only: the content the commit writes
  int32_t encoding = 0;
  bool no_follow = false;
};

bool stage_file_from_utf8(const char *path, const char *text, int32_t encoding, staged_file *out,
                          bool no_follow = false);
// Keeps the original under its second name now (commit does it otherwise),
// so that a batch can do it for many files side by side before the renames;
// staged_file_finish removes that name again. True for an in-place file.
bool staged_file_keep(staged_file *f);
bool staged_file_commit(staged_file *f, dir_sync_set *renamed);
bool staged_file_revert(staged_file *f, dir_sync_set *renamed);
void staged_file_finish(staged_file *f);

// Always writes *out_mark_len.
int32_t detect_encoding(const unsigned char *bytes, uint64_t count, uint64_t *out_mark_len);

// The bytes at the start of a text that the binary test looks at.
inline constexpr uint64_t BINARY_SNIFF_SIZE = 8192;
// True when a NUL occurs among the first min(count, BINARY_SNIFF_SIZE) bytes.
bool is_binary_buffer(const char *bytes, uint64_t count);
