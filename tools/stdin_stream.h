// Standard input searched as it arrives: runs of complete lines are handed
// to the library one at a time through a memory file, so `tail -f log |
// tandrel-grep --line-buffered ERROR` prints each matching line once its
// line is complete, and a pipe is never held whole in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class stdin_stream {
public:
  using clock = std::chrono::steady_clock;

  stdin_stream() = default;
  stdin_stream(const stdin_stream &) = delete;
  stdin_stream &operator=(const stdin_stream &) = delete;
  ~stdin_stream();

  // True when standard input is a pipe, socket or terminal and a memory
  // file the library can open by name could be made; else the caller reads
  // standard input whole.
  bool open();
  // The name the library opens the current run by.
  const std::string &path() const { return path_; }

  // Waits for the next run of complete lines (at the end, what is left),
  // then takes what more is there at once, up to about 1 MiB, and puts it
  // in the memory file after the lines kept from the run before. False at
  // the end of input with nothing left, on a read or write error (`*err`
  // set), or when the deadline passed while waiting (timed_out()).
  bool next(int *err);
  // How many lines come before the run's first line (the kept ones
  // included), and how many the run holds: kept ones, then new ones. Lines
  // are counted as the library counts them (LF, CR LF and a lone CR each
  // end one); a last line without a break is not counted.
  int64_t first_line() const { return first_line_; }
  int64_t carried() const { return carried_; }
  int64_t lines() const { return lines_; }
  // The next run begins with the lines of this one from the 0-based input
  // line `line` on (none when that is past its end), for matches that need
  // lines the run before held. When those lines are more than a bound of
  // memory allows, from `fallback` (> `line`) instead.
  void keep_from(int64_t line, int64_t fallback);
  // The run just put in the file is the last.
  bool at_end() const { return ended_ && pending_.empty(); }

  // Waiting for input ends at `deadline`.
  void set_deadline(clock::time_point deadline) {
    deadline_ = deadline;
    has_deadline_ = true;
  }
  bool timed_out() const { return timed_out_; }
  // Reads no more: what has not formed a run yet is dropped, and the next
  // run is the kept lines alone, as at the end of input.
  void stop_reading();

private:
  bool fill(bool wait, int *err);
  bool put_run(std::string_view run, int *err);

  int fd_ = -1;
  std::string path_;
  std::string pending_; // read, not yet handed over
  bool ended_ = false;
  bool first_ = true;
  int64_t first_line_ = 0;
  int64_t lines_ = 0;
  int64_t carried_ = 0;
  std::string run_;        // the run in the memory file
  std::string carry_;      // the lines of it the next run begins with
  int64_t carry_line_ = 0; // the input line carry_ begins at
  bool last_done_ = false; // the run that ends the input was handed over
  clock::time_point deadline_{};
  bool has_deadline_ = false;
  bool timed_out_ = false;
};
