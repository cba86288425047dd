// Standard input searched as it arrives: runs of complete lines are handed
// to the library one at a time through a memory file, so `tail -f log |
// tandrel-grep --line-buffered ERROR` prints each matching line once its
// line is complete, and a pipe is never held whole in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class stdin_stream {
public:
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
  // in the memory file. False at the end of input with nothing left, or on
  // a read or write error (`*err` set).
  bool next(int *err);
  // The number of new lines of the run just put in the file, counted as the
  // library counts them (LF, CR LF and a lone CR each end one), to number
  // the next run's lines.
  int64_t lines() const { return lines_; }
  // With `lines` > 0 each run begins with the last `lines` lines of the run
  // before (for context that reaches back across runs); carried() is how
  // many it begins with.
  void carry(int64_t lines) { carry_want_ = lines; }
  int64_t carried() const { return carried_; }
  // The run just put in the file is the last.
  bool at_end() const { return ended_ && pending_.empty(); }

private:
  bool fill(bool wait, int *err);

  int fd_ = -1;
  std::string path_;
  std::string pending_; // read, not yet handed over
  bool ended_ = false;
  bool first_ = true;
  int64_t lines_ = 0;
  int64_t carry_want_ = 0;
  int64_t carried_ = 0;
  std::string carry_; // the last lines of the run before
  bool last_done_ = false; // the run that ends the input was handed over
};
