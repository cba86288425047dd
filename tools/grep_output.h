// Turns the library's matches into grep's human output: match lines,
// context lines, group separators, -l and -c, in grep's colours (GREP_COLORS).
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grep_colors.h"
#include "output_buffer.h"
#include "tandrel_grep.h"

struct output_format {
  bool with_filename = false;
  bool line_number = true;
  bool column = false;
  bool color = false;
  grep_colors colors; // used when `color` is on
  bool null_after_name = false; // -Z
  bool line_buffered = false;
  bool files_with_matches = false; // -l
  bool count = false;              // -c
  bool only_matching = false;      // -o: each match on a line of its own
  int after = 0;                   // lines of context asked for after a match
  int before = 0;                  // and before it
  int window = 0;                  // the symmetric window the library was asked for
  bool group_separator = true;
  std::string separator_text = "--";
  // The library was asked to search binary files too: for one that
  // matches, grep's "binary file matches" takes the place of its lines
  // (on standard error, -s or not); -c and -l count and name it as any file.
  bool binary_matches = false;
};

class grep_output {
public:
  // Writes to `out`, which must outlive it.
  grep_output(const output_format &format, output_buffer *out);

  // One path of the command line begins: its matches' paths begin with
  // `shown` where the library says `reported` (standard input, the implicit
  // ".", a root with a trailing slash).
  void begin_root(std::string reported, std::string shown, bool root_is_file);
  // One match as grep_search_each hands it over.
  void on_match(const grep_match &m);
  // A file without a match (-L): its name, as -l prints one.
  void on_file(const grep_match &m);
  // A match printed before, found again in a later run of standard input
  // with more lines after it: those of them its after-context still owes
  // wait to be printed, as if it had just been printed.
  void resume_after(const grep_match &m);
  // Prints the after-context waiting now, when no later match can fall
  // among its lines.
  void flush_context() { flush_after(INT32_MAX); }
  // A path of the library's as the output shows it.
  std::string shown_name(std::string_view file) const { return shown_path(std::string(file)); }
  // Writes what is buffered, before a message goes to standard error.
  void flush_pending() { out_->flush(); }
  // The path of the command line is done: pending context, counts, and
  // the name of a file root under -l. `matches` is the library's own count
  // for the root, which includes lines it could not hand over.
  void end_root(int32_t matches);
  void finish();

  int64_t delivered() const { return delivered_; }

private:
  struct span {
    int32_t col, len;
  };
  // The escape sequences around one part of the output; both empty when
  // colour is off or the part's colour is empty.
  struct paint {
    std::string on, off;
  };
  paint paint_of(const std::string &color) const;
  void put_painted(const paint &p, std::string_view s);
  void flush_after(int32_t below_line);
  void flush_count();
  void print_line(int32_t number, int32_t column, std::string_view text, bool is_match,
                  const std::vector<span> &spans);
  void print_name(std::string_view name);
  void print_sep(char c);
  void print_separator_if_gap(int32_t first_line);
  std::string shown_path(const std::string &file) const;
  void end_line();

  output_format f_;
  output_buffer *out_;
  paint name_, number_, sep_, match_, selected_line_, context_line_;
  std::string reported_, shown_;
  bool root_is_file_ = false;
  std::string raw_file_;    // the library's path of the last match ...
  std::string raw_shown_;   // ... as shown
  bool raw_known_ = false;
  bool raw_binary_ = false; // the file of raw_file_ is binary
  bool binary_told_ = false; // and its message was printed
  std::string file_;        // the file of the last match, as shown
  bool any_line_ = false;   // a line was printed: later gaps get a separator
  int32_t last_printed_ = 0; // in file_
  int32_t file_count_ = 0;   // -c: matches in file_
  // After-context of the last match, not printed yet.
  int32_t pending_first_ = 0;
  std::vector<std::string> pending_;
  int64_t delivered_ = 0;
  std::vector<span> spans_; // reused for every match
};
