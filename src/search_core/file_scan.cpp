#include "search_core/file_scan.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "grep_core/base/clock.h"
#include "grep_core/base/last_error.h"
#include "grep_core/base/ownership.h"
#include "grep_core/text/line_breaks.h"
#include "grep_core/text/text_file.h"
#include "grep_core/text/utf16.h"
#include "search_core/multiline_scan.h"

namespace {

constexpr std::size_t SNIFF = BINARY_SNIFF_SIZE;
constexpr std::size_t MARK_MAX = 3; // longest byte-order mark
constexpr std::size_t PAGE = 4096;
constexpr uint32_t kCheckEvery = 63; // lines tried between looks at the time and the cancel descriptor, less one
constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX; // not asked of the file yet

bool is_break(char c) { return c == '\n' || c == '\r'; }

void set_out_of_memory(const char *file_path) {
  // Memory ran out while one line was matched or handed on: pass the rest
  // of this file over, as with any file that cannot be searched, rather than
  // fail a search that may have delivered matches.
  td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
}

// One file's scan. The text lives in data_[0, len_): the read buffer, or
// the decoded block of a UTF-16 file. Positions are indices into it, moved
// when the buffer is compacted.
template <line_program Program> class file_scanner {
public:
  file_scanner(Program &program, bool prefilter, const grep_opts &o, scan_scratch &s, search_stats *stats,
               match_handler handler, void *context, const char *path)
      : program_(program), prefilter_(prefilter), opts_(o), scratch_(s), stats_(stats), handler_(handler),
        context_(context), path_(path),
        context_lines_(handler && o.context_lines > 0 ? static_cast<std::size_t>(o.context_lines) : 0),
        per_file_(o.files_without_match ? 1 : o.max_per_file > 0 ? o.max_per_file : 0) {
    // The scan asks about a candidate's line before its buffer changes, and
    // forgets the hit when it fills (see fill).
    if constexpr (std::is_same_v<Program, engine_program>)
      program_.keep_hits_by_address(true);
  }
  ~file_scanner() {
    if constexpr (std::is_same_v<Program, engine_program>)
      program_.keep_hits_by_address(false);
  }
  file_scanner(const file_scanner &) = delete;
  file_scanner &operator=(const file_scanner &) = delete;

  bool counted() const { return counted_file_; }
  bool ended_at_nul() const { return ended_at_nul_; }
  bool found() const { return file_results_ > 0; }

  void run(int fd, uint64_t size) {
    fd_ = fd;
    left_ = size;
    if (!load_start(size))
      return;
    if (is_binary_buffer(data_ + lo_, len_ - lo_)) {
      if (!opts_.binary_text)
        return;
      binary_ = true;
    }
    sniffed_end_ = lo_ + std::min(len_ - lo_, SNIFF); // the binary test found no NUL there
    if (stats_->files_searched < INT32_MAX)
      ++stats_->files_searched;
    counted_file_ = true;
    // The look for a NUL that ends the text waits for the first candidate
    // (see settle_nul): most files have none, and what follows a NUL can
    // only matter to a line that is taken.
    sniffed_ = true;
    nul_pending_ = !opts_.binary_text;
    fused_ = fusable(program_, prefilter_) && !opts_.binary_text && context_lines_ == 0 && !opts_.invert;
    pos_ = counted_ = lo_;
    counted_line_ = 1;
    mark_complete();
    if (opts_.invert) {
      settle_nul(); // every line may be a result
      scan_inverted();
    } else {
      scan();
    }
  }

  // Scans the next `length` bytes of `fd`, a run of whole lines of a text
  // file that another scan began (it tested the encoding and the binary
  // test, counted the file and cut the text at a NUL), whose first line is
  // line `first_line`.
  void run_range(int fd, uint64_t length, int64_t first_line) {
    fd_ = fd;
    left_ = length;
    if (!ensure_buffer(std::max(scratch_.capacity, scan_scratch::MIN_CAPACITY)))
      return;
    sniffed_ = true;
    eof_ = length == 0;
    counted_file_ = true;
    while (!eof_ && len_ < MARK_MAX + SNIFF)
      read_more();
    pos_ = counted_ = lo_ = 0;
    counted_line_ = first_line;
    mark_complete();
    scan();
  }

private:
  // Reads the start of the file: all of it when it fits in one read of
  // size + 1 (which also proves the end), else enough for the mark and the
  // binary test. A UTF-16 file is read whole and decoded.
  bool load_start(uint64_t size) {
    if (!ensure_buffer(std::max(scratch_.capacity, scan_scratch::MIN_CAPACITY)))
      return false;
    // The files of /proc and /sys tell a size of 0 whatever they hold: they
    // are read like a file whose size was not asked, to their end.
    const bool told_zero = size == 0;
    if (size == SIZE_UNKNOWN || told_zero) {
      // A regular file by its directory entry: a read that does not fill the
      // buffer proves its end, and only a larger file needs its size.
      ssize_t r;
      do
        r = ::read(fd_, data_, cap_);
      while (r < 0 && errno == EINTR);
      if (r < 0)
        read_failed(errno);
      // (Not for a size of 0: /proc hands out a page or so per read.)
      if (!told_zero && r >= 0 && static_cast<std::size_t>(r) < cap_) {
        len_ = static_cast<std::size_t>(r);
        eof_ = true;
        size = len_;
      } else {
        if (!told_zero && !check_text_file(fd_, path_, &size))
          return false;
        // A size of 0 says nothing: read on to the end, within the limit.
        if (size == 0)
          size = TD_MAX_FILE_SIZE;
        len_ = r > 0 ? static_cast<std::size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(r))) : 0;
        left_ = size - len_;
        eof_ = left_ == 0 || r <= 0;
        while (!eof_ && len_ < MARK_MAX + SNIFF)
          read_more();
      }
    } else if (size < cap_) {
      len_ = read_some(data_, static_cast<std::size_t>(size) + 1, static_cast<std::size_t>(size));
      eof_ = true;
    } else {
      while (!eof_ && len_ < MARK_MAX + SNIFF)
        read_more();
    }
    uint64_t mark = 0;
    const int32_t encoding = detect_encoding(reinterpret_cast<const unsigned char *>(data_), len_, &mark);
    if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE)
      return decode_utf16(size, encoding == TEXT_ENC_UTF16BE);
    lo_ = static_cast<std::size_t>(mark);
    return true;
  }

  bool decode_utf16(uint64_t size, bool big_endian) {
    // Read the rest after what is there, then decode the whole file.
    td_unique_text raw(static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1)));
    if (!raw) {
      td_grep_set_last_error("Out of memory reading file '%s'", path_);
      return false;
    }
    std::memcpy(raw.get(), data_, len_);
    if (!eof_)
      len_ += read_some(raw.get() + len_, static_cast<std::size_t>(size) - len_, static_cast<std::size_t>(size) - len_);
    uint64_t out = 0;
    decoded_.reset(utf16_to_utf8_portable(reinterpret_cast<const unsigned char *>(raw.get()) + 2, len_ - 2,
                                          big_endian, &out));
    if (!decoded_) {
      td_grep_set_last_error("Failed to decode UTF-16 content in '%s'", path_);
      return false;
    }
    data_ = decoded_.get();
    len_ = static_cast<std::size_t>(out);
    eof_ = true;
    lo_ = 0;
    return true;
  }

  // A read that fails ends the text where it got to, as it always has; a
  // search that reports what it could not read says so.
  void read_failed(int err) {
    if (opts_.report_errors) {
      const td_errno_text why(err);
      td_grep_set_last_error("Cannot read file '%s': %s", path_, why.str);
    }
  }

  // The buffer starts on a page, and reads go to a page boundary: the
  // kernel's copy into a misaligned buffer measured about a third slower.
  bool ensure_buffer(std::size_t want) {
    if (scratch_.buffer_size < want) {
      void *fresh = nullptr;
      if (posix_memalign(&fresh, PAGE, want) != 0) {
        td_grep_set_last_error("Out of memory reading file '%s'", path_);
        return false;
      }
      scratch_.buffer.reset(static_cast<char *>(fresh));
      scratch_.buffer_size = want;
    }
    data_ = scratch_.buffer.get();
    cap_ = scratch_.buffer_size;
    return true;
  }

  // Up to `ask` bytes (at most `keep` of them kept) into `to`, in as many
  // reads as it takes; fewer at the end of the file or on a read error.
  std::size_t read_some(char *to, std::size_t ask, std::size_t keep) {
    std::size_t got = 0;
    while (got < keep) {
      const std::size_t want = std::min(ask - got, scratch_.read_max);
      const ssize_t r = ::read(fd_, to + got, want);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        read_failed(errno);
      if (r <= 0)
        break;
      got += static_cast<std::size_t>(r);
    }
    left_ = 0;
    return std::min(got, keep);
  }

  // One more read into the free end of the buffer. The file is read up to
  // the size it had when opened: later growth is not seen.
  void read_more() {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>({cap_ - len_, scratch_.read_max, left_}));
    if (want == 0) {
      eof_ = true;
      return;
    }
    ssize_t r;
    do
      r = ::read(fd_, data_ + len_, want);
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
      if (r < 0)
        read_failed(errno);
      eof_ = true;
      return;
    }
    const std::size_t from = len_;
    len_ += static_cast<std::size_t>(r);
    left_ -= static_cast<uint64_t>(r);
    if (left_ == 0)
      eof_ = true;
    if (sniffed_ && !fused_)
      cut_at_nul(from);
  }

  // A NUL past the binary test ends the text, as it ended the C text the
  // lines were once split from.
  void cut_at_nul(std::size_t from) {
    sniffed_ = true;
    if (opts_.binary_text)
      return; // a NUL is a byte of the text
    if (const void *nul = std::memchr(data_ + from, '\0', len_ - from)) {
      len_ = static_cast<std::size_t>(static_cast<const char *>(nul) - data_);
      eof_ = true;
      ended_at_nul_ = true;
    }
    nul_clear_ = len_;
  }

  // With the look fused into the literal's pass: the text held has no NUL
  // before `to`, or it ends at the first one (false). The scan passes over
  // the bytes once; only a candidate's line beyond it, and the unfinished
  // line before a fill, are looked at apart.
  bool clear_to(std::size_t to) {
    if (!fused_ || to <= nul_clear_)
      return true;
    if (const void *nul = std::memchr(data_ + nul_clear_, '\0', to - nul_clear_)) {
      end_at(static_cast<std::size_t>(static_cast<const char *>(nul) - data_));
      return false;
    }
    nul_clear_ = to;
    return true;
  }

  // The text ends at the NUL at `at`.
  void end_at(std::size_t at) {
    len_ = nul_clear_ = at;
    eof_ = true;
    ended_at_nul_ = true;
    mark_complete();
  }

  // Makes the look for a NUL that run() put off, over the text held since
  // the start; true when a NUL cut it short. Before a line is taken and
  // before the buffer moves on, so no byte past a NUL is ever searched or
  // handed on and a file is still read no further than its first NUL.
  bool settle_nul() {
    if (!nul_pending_)
      return false;
    nul_pending_ = false;
    cut_at_nul(sniffed_end_); // nothing has moved since the binary test
    if (!ended_at_nul_)
      return false;
    mark_complete();
    return true;
  }

  // Compacts the buffer (keeping the context lines before pos_) and reads
  // more, growing the buffer when what must stay fills it.
  bool fill() {
    if (search_watched(stats_) && search_deadline_passed(stats_))
      return false; // and once per chunk
    if (settle_nul() || !clear_to(len_))
      return true; // the text ends in what is held
    if constexpr (std::is_same_v<Program, engine_program>)
      program_.forget_hit(); // the bytes move
    const std::size_t keep = context_lines_ ? lines_back(pos_, context_lines_) : pos_;
    if (handler_ && counted_ < keep) {
      counted_line_ += count_line_breaks(data_ + counted_, static_cast<std::size_t>(keep - counted_));
      counted_ = keep;
    }
    // What stays goes just below a page boundary, where the next read
    // lands; into a buffer twice the size when it would fill this one.
    const std::size_t kept = len_ - keep;
    const std::size_t shift = (PAGE - kept % PAGE) % PAGE;
    char *base = scratch_.buffer.get();
    if (kept + PAGE > scratch_.buffer_size) {
      void *grown = nullptr;
      if (posix_memalign(&grown, PAGE, scratch_.buffer_size * 2) != 0) {
        td_grep_set_last_error("Out of memory reading file '%s'", path_);
        return false;
      }
      std::memcpy(static_cast<char *>(grown) + shift, data_ + keep, kept);
      scratch_.buffer.reset(static_cast<char *>(grown));
      scratch_.buffer_size *= 2;
      base = scratch_.buffer.get();
    } else {
      std::memmove(base + shift, data_ + keep, kept);
    }
    ++fills_;
    data_ = base + shift;
    cap_ = scratch_.buffer_size - shift;
    len_ = nul_clear_ = kept;
    pos_ -= keep;
    counted_ = counted_ >= keep ? counted_ - keep : 0;
    lo_ = 0; // what stays starts at a line start
    read_more();
    mark_complete();
    return true;
  }

  // complete_ is the end of the lines whose break is known: after the last
  // break in the buffer, a CR at its very end excepted (an LF may follow).
  void mark_complete() {
    nul_from_ = SIZE_MAX; // positions move, and the lines grow
    if (eof_) {
      complete_ = len_;
      return;
    }
    std::size_t end = len_;
    if (end > pos_ && data_[end - 1] == '\r')
      --end;
    const auto *lf = static_cast<const char *>(memrchr(data_ + pos_, '\n', end - pos_));
    const std::size_t after_lf = lf ? static_cast<std::size_t>(lf - data_) + 1 : pos_;
    const auto *cr = static_cast<const char *>(memrchr(data_ + after_lf, '\r', end - after_lf));
    complete_ = cr ? static_cast<std::size_t>(cr - data_) + 1 : after_lf;
  }

  // The first break at or after `from` in the complete lines, or complete_.
  std::size_t line_end(std::size_t from) const {
    return static_cast<std::size_t>(find_line_break(data_ + from, data_ + complete_) - data_);
  }

  // The start of the next line after the line ending at `end`.
  std::size_t after_break(std::size_t end) const {
    if (end >= len_)
      return end;
    return end + (data_[end] == '\r' && end + 1 < len_ && data_[end + 1] == '\n' ? 2 : 1);
  }

  // The start of the line holding `at`, not before pos_. A break belongs
  // to the line it ends.
  std::size_t line_start(std::size_t at) const {
    if (at > pos_ && data_[at] == '\n' && data_[at - 1] == '\r')
      --at;
    return static_cast<std::size_t>(find_line_start(data_ + pos_, data_ + at) - data_);
  }

  // The start of the line `count` lines before the line starting at `at`,
  // or of the first line held.
  std::size_t lines_back(std::size_t at, std::size_t count) const {
    for (; count > 0 && at > lo_; --count) {
      --at; // the last byte of the previous line's break
      if (data_[at] == '\n' && at > lo_ && data_[at - 1] == '\r')
        --at;
      while (at > lo_ && !is_break(data_[at - 1]))
        --at;
    }
    return at;
  }

  void scan() {
    for (;;) {
      if (stats_->stop)
        return;
      // The time budget and the cancel descriptor are looked at every 64
      // lines tried: a line an engine takes milliseconds over must not hold
      // a stop for seconds (the check itself reads the clock, and polls only
      // every few milliseconds).
      if (search_watched(stats_) && (++ticks_ & kCheckEvery) == 0 && search_deadline_passed(stats_))
        return;
      if (pos_ >= complete_) {
        if (eof_ || !fill())
          return;
        continue;
      }
      const char *begin = data_ + pos_;
      const char *end = data_ + complete_;
      const char *candidate = begin;
      int32_t col = 0, len = 0;
      bool hit = false;
      std::size_t start = 0, stop = 0;
      try {
        if (fused_ && !nul_pending_ && nul_clear_ < complete_) {
          candidate = next_candidate_or_nul(begin, end);
          const auto at = static_cast<std::size_t>(candidate - data_);
          if (candidate < end && *candidate == '\0') {
            end_at(at); // no candidate before it
            pos_ = complete_;
            continue;
          }
          nul_clear_ = std::max(nul_clear_, at);
        } else if (prefilter_) {
          candidate = program_.next_candidate(begin, end);
        }
        if (candidate >= end) {
          pos_ = complete_;
          continue;
        }
        if (settle_nul())
          continue; // the text is shorter: look again
        start = line_start(static_cast<std::size_t>(candidate - data_));
        stop = line_end(start);
        if (!clear_to(stop))
          continue; // as above
        hit = line_match(candidate, start, stop, &col, &len);
        if (!hit) {
          pos_ = after_break(stop);
          continue;
        }
      } catch (const std::bad_alloc &) {
        set_out_of_memory(path_);
        return;
      }
      pos_ = start;
      if (!take(col, len, stop))
        return;
    }
  }

  // The lines that do not match, each tested where the program's candidate
  // says a match may be and passed at once before it.
  void scan_inverted() {
    std::size_t next_hit = 0; // the start of the next line that may match
    bool hit_known = false;
    uint64_t fills = fills_;  // a fill (here or for a context window) moves every position
    for (;;) {
      if (fills != fills_) {
        hit_known = false;
        fills = fills_;
      }
      if (stats_->stop)
        return;
      if (search_watched(stats_) && (++ticks_ & kCheckEvery) == 0 && search_deadline_passed(stats_))
        return;
      if (pos_ >= complete_) {
        if (eof_ || !fill())
          return;
        continue;
      }
      const std::size_t stop = line_end(pos_);
      bool hit = false;
      try {
        if (prefilter_ && !hit_known) {
          const char *candidate = program_.next_candidate(data_ + pos_, data_ + complete_);
          next_hit = candidate >= data_ + complete_ ? complete_
                                                    : line_start(static_cast<std::size_t>(candidate - data_));
          hit_known = true;
        }
        if (!prefilter_ || pos_ >= next_hit) {
          int32_t col = 0, len = 0;
          hit = program_.first_match(data_ + pos_, stop - pos_, &col, &len);
          hit_known = false;
        }
      } catch (const std::bad_alloc &) {
        set_out_of_memory(path_);
        return;
      }
      if (hit) {
        pos_ = after_break(stop);
        continue;
      }
      if (!take(0, -1, stop))
        return;
    }
  }

  // The line at pos_, ending at `stop`, is a result (its first match at
  // byte column `col`, `len` bytes; -1: not known): count it, raise its
  // event, move past it and apply the limits. False when this file's scan
  // ends.
  bool take(int32_t col, int32_t len, std::size_t stop) {
    ++file_results_;
    ++stats_->total_matches;
    if (opts_.files_without_match) {
      // The file has a match, which is counted: that is all it needs to know.
      if ((opts_.max_results > 0 && stats_->total_matches >= opts_.max_results) ||
          stats_->total_matches == INT32_MAX)
        stats_->stop = true;
      return false;
    }
    const uint64_t fills = fills_;
    if (handler_ && !deliver(col, len, stop))
      return false;
    // A fill for the context moved every position.
    const std::size_t end = fills == fills_ ? stop : line_end(pos_);
    pos_ = after_break(end);
    // The event counted the lines up to its own; its break is counted here,
    // not again on the way to the next one.
    if (handler_ && end < len_) {
      counted_ = pos_;
      ++counted_line_;
    }
    // The count is a 32-bit value: a search ends before it could overflow.
    if ((opts_.max_results > 0 && stats_->total_matches >= opts_.max_results) ||
        stats_->total_matches == INT32_MAX) {
      stats_->stop = true;
      return false;
    }
    return per_file_ == 0 || file_results_ < per_file_;
  }

  // True when the text [from, from + n) holds no NUL: always so without
  // "binary":"text", where the text ends at its first NUL. The next NUL is
  // remembered: in most files there is none.
  bool holds_no_nul(std::size_t from, std::size_t n) {
    if (!opts_.binary_text)
      return true;
    if (!(nul_from_ <= from && from <= nul_at_)) {
      const void *nul = complete_ > from ? std::memchr(data_ + from, '\0', complete_ - from) : nullptr;
      nul_at_ = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - data_) : complete_;
      nul_from_ = from;
    }
    return from + n <= nul_at_;
  }

  // A line's bytes for the event, which hands lines on as C texts: a NUL of
  // a binary file searched as text goes as the pair C0 80, which no UTF-8
  // text holds, and the match object writes it as \u0000. False when the
  // line held a NUL.
  bool append_line(const char *line, std::size_t n) {
    if (holds_no_nul(static_cast<std::size_t>(line - data_), n)) {
      scratch_.window.append(line, n);
      return true;
    }
    bool plain = true;
    for (const char *nul; (nul = static_cast<const char *>(std::memchr(line, '\0', n))) != nullptr;) {
      plain = false;
      const auto k = static_cast<std::size_t>(nul - line);
      scratch_.window.append(line, k);
      scratch_.window.append("\xC0\x80", 2);
      line += k + 1;
      n -= k + 1;
    }
    scratch_.window.append(line, n);
    return plain;
  }

  // Raises the event of the line at pos_ (see take): its number, and the
  // context lines around it in a line array of their own.
  bool deliver(int32_t col, int32_t len, std::size_t stop) {
    counted_line_ += count_line_breaks(data_ + counted_, static_cast<std::size_t>(pos_ - counted_));
    counted_ = pos_;
    const int64_t line_number = counted_line_;
    // The lines after it must be complete (or the text ends first).
    const uint64_t fills = fills_;
    while (context_lines_ > 0) {
      std::size_t at = after_break(line_end(pos_)), after = 0;
      while (after < context_lines_ && at < complete_) {
        at = after_break(line_end(at));
        ++after;
      }
      if (after == context_lines_ || eof_)
        break;
      if (!fill())
        return false;
    }
    const auto before = static_cast<std::size_t>(std::min<int64_t>(
        line_number - 1, static_cast<int64_t>(std::min<std::size_t>(context_lines_, INT32_MAX))));
    if (fills != fills_)
      stop = line_end(pos_);
    // A line alone, followed by its break, is handed on where it lies: a
    // NUL stands in for the break during the call.
    if (context_lines_ == 0 && stop < len_ && holds_no_nul(pos_, stop - pos_)) {
      struct break_back {
        char *at;
        char byte;
        ~break_back() { *at = byte; }
      } restore{data_ + stop, data_[stop]};
      data_[stop] = '\0';
      char *slot = data_ + pos_;
      const line_array alone{&slot, 1, 1};
      stats_->hint = match_hint{true, binary_, true, len, stop - pos_, path_length()};
      handler_(context_, path_, static_cast<int32_t>(line_number), col, slot, &alone, 0, opts_.context_lines);
      stats_->hint = match_hint{};
      return true;
    }
    std::size_t index = 0;
    line_array window;
    bool plain = true;
    try {
      scratch_.window.clear();
      scratch_.starts.clear();
      std::size_t at = lines_back(pos_, before);
      for (std::size_t k = 0; k <= before + context_lines_ && (k <= before || at < complete_); ++k) {
        const std::size_t end = at == pos_ ? stop : line_end(at);
        scratch_.starts.push_back(scratch_.window.size());
        plain &= append_line(data_ + at, end - at);
        scratch_.window.push_back('\0');
        at = after_break(end);
      }
      scratch_.slots.resize(scratch_.starts.size());
      for (std::size_t k = 0; k < scratch_.starts.size(); ++k)
        scratch_.slots[k] = scratch_.window.data() + scratch_.starts[k];
      index = before;
      window.lines = scratch_.slots.data();
      window.line_count = static_cast<int32_t>(scratch_.slots.size());
      window.capacity = window.line_count;
    } catch (const std::bad_alloc &) {
      set_out_of_memory(path_);
      return false;
    }
    const std::size_t text_end =
        index + 1 < scratch_.starts.size() ? scratch_.starts[index + 1] - 1 : scratch_.window.size() - 1;
    stats_->hint =
        match_hint{true, binary_, plain, plain ? len : -1, text_end - scratch_.starts[index], path_length()};
    handler_(context_, path_, static_cast<int32_t>(line_number), col, window.lines[index], &window,
             static_cast<int32_t>(index), opts_.context_lines);
    stats_->hint = match_hint{};
    return true;
  }

  // Only the literal's pass can look for a NUL on its way.
  static bool fusable(const Program &, bool prefilter) {
    return std::is_same_v<Program, literal_program> && prefilter;
  }
  const char *next_candidate_or_nul(const char *begin, const char *end) const {
    if constexpr (std::is_same_v<Program, literal_program>)
      return program_.next_candidate_or_nul(begin, end);
    else
      return program_.next_candidate(begin, end); // not reached: not fusable
  }

  // Measured at the file's first event, for all of them.
  std::size_t path_length() {
    if (path_length_ == SIZE_MAX)
      path_length_ = std::strlen(path_);
    return path_length_;
  }

  // The literal's candidates are its matches: the text holds a NUL only
  // with "binary":"text", where the program takes NUL as any byte.
  static bool exact(const Program &program, bool prefilter) {
    if constexpr (std::is_same_v<Program, literal_program>)
      return prefilter && program.candidate_is_match();
    else
      return false;
  }

  // The first match of the line [start, stop) that holds `candidate`.
  bool line_match(const char *candidate, std::size_t start, std::size_t stop, int32_t *col, int32_t *len) {
    if constexpr (std::is_same_v<Program, literal_program>) {
      if (exact_candidates_) {
        *col = static_cast<int32_t>(candidate - (data_ + start)) + 1;
        *len = static_cast<int32_t>(program_.size());
        return true;
      }
    }
    return program_.first_match(data_ + start, stop - start, col, len);
  }

  Program &program_;
  const bool prefilter_;
  const grep_opts &opts_;
  scan_scratch &scratch_;
  search_stats *const stats_;
  const match_handler handler_;
  void *const context_;
  const char *const path_;
  std::size_t path_length_ = SIZE_MAX; // not measured yet
  const std::size_t context_lines_; // kept around each match; 0 without a handler
  const bool exact_candidates_ = exact(program_, prefilter_);

  int fd_ = -1;
  uint64_t left_ = 0; // bytes of the file not read yet
  char *data_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool sniffed_ = false;
  bool nul_pending_ = false; // the text held has not been looked at for a NUL
  bool fused_ = false;       // the look for a NUL after the first buffer rides on the literal's pass
  std::size_t nul_clear_ = 0; // fused_: no NUL before here in the text held
  std::size_t sniffed_end_ = 0; // the end of the bytes the binary test looked at
  td_unique_text decoded_; // a UTF-16 file's text
  std::size_t lo_ = 0;       // the first byte held that lines may start at
  std::size_t pos_ = 0;      // start of the next line to look at
  std::size_t complete_ = 0; // end of the lines whose break is known
  std::size_t counted_ = 0;  // line breaks before here are counted:
  int64_t counted_line_ = 1; // the number of the line starting there
  uint32_t ticks_ = 0; // lines tried, for the time budget
  std::size_t nul_from_ = SIZE_MAX, nul_at_ = 0; // "binary":"text": no NUL in [nul_from_, nul_at_)
  const int32_t per_file_;     // results one file may give; 0 no limit
  int32_t file_results_ = 0;   // results of this file so far
  uint64_t fills_ = 0;         // compactions so far
  bool counted_file_ = false;  // loaded and searched (not binary)
  bool binary_ = false;        // failed the binary test, searched as text
  bool ended_at_nul_ = false;  // the text ended at a NUL before the file's end
};

template <class Program>
void run_scanner(Program &program, search_matcher *m, scan_scratch *scratch, search_stats *stats,
                 match_handler handler, void *context, const char *file_path, int fd, uint64_t size) {
  const grep_opts &o = *m->opts;
  file_scanner<Program> scanner(program, m->prefilter, o, *scratch, stats,
                                o.files_without_match ? nullptr : handler, context, file_path);
  scanner.run(fd, size);
  if (!o.files_without_match || !scanner.counted() || scanner.found() || stats->stop)
    return;
  // A file without a match is the result; the counts stay those of the
  // matching lines (one per file that has any).
  if (stats->on_file)
    stats->on_file(stats->event_context, file_path);
}

} // namespace

std::vector<std::string_view> search_patterns(const char *pattern, const grep_opts *opts) {
  std::vector<std::string_view> all;
  if (pattern && (*pattern || !opts->has_patterns || opts->pattern_count == 0))
    all.emplace_back(pattern);
  for (int32_t i = 0; i < opts->pattern_count; ++i)
    all.emplace_back(opts->patterns[i]);
  return all;
}

namespace {

// The patterns as one for an engine, which has groups: any of them, and
// with "line_match" only over the whole line.
std::string engine_pattern(const std::vector<std::string_view> &all, bool whole_line) {
  std::string joined;
  if (all.size() == 1 && !whole_line)
    return std::string(all.front());
  for (std::size_t i = 0; i < all.size(); ++i)
    joined.append(i ? "|(?:" : "(?:").append(all[i]).append(")");
  return whole_line ? "^(?:" + joined + ")$" : joined;
}

} // namespace

bool search_matcher_prepare(search_matcher *m, const char *pattern, const grep_opts *opts,
                            pattern_error *error) {
  m->opts = opts;
  m->literal.reset();
  m->regex.reset();
  m->engine.reset();
  m->literals.reset();
  m->regexes.reset();
  std::vector<std::string_view> all = search_patterns(pattern, opts);
  if (opts->engine != GREP_ENGINE_NONE) {
    pattern_error local;
    pattern_error *e = error ? error : &local;
    if (opts->engine == GREP_ENGINE_UNKNOWN) {
      e->reason = "unknown engine";
      return false;
    }
    engine_flags f;
    f.case_sensitive = opts->case_sensitive;
    f.whole_word = opts->whole_word;
    f.multiline = opts->multiline;
    f.prefilter = m->prefilter;
    m->engine = engine_program::compile(engine_pattern(all, opts->line_match),
                                        static_cast<engine_kind>(opts->engine), f, e);
    return m->engine != nullptr;
  }
  if (!opts->regex) {
    // Words that can match no line leave the set; one left is the plain case.
    std::erase_if(all, [](std::string_view w) { return w.empty() || w.find_first_of("\r\n") != w.npos; });
    if (all.size() > 1) {
      m->literals = std::make_unique<literal_set>(all, opts->case_sensitive, opts->whole_word, opts->line_match);
      m->literals->set_nul_ends_line(!opts->binary_text);
      return true;
    }
  }
  const std::string_view one = all.empty() ? std::string_view() : all.front();
  if (opts->regex) {
    regex_limits limits;
    limits.shortcuts = m->prefilter;
    if (all.size() > 1) {
      m->regexes = std::make_unique<regex_set>(all, opts->case_sensitive, limits);
      m->regexes->set_whole_line(opts->line_match);
      m->regexes->set_nul_ends_line(!opts->binary_text);
    } else {
      m->regex = std::make_unique<regex_program>(one, opts->case_sensitive, limits);
      m->regex->set_whole_line(opts->line_match);
      m->regex->set_nul_ends_line(!opts->binary_text);
    }
  } else {
    m->literal = std::make_unique<literal_program>(one, opts->case_sensitive, opts->whole_word);
    m->literal->set_whole_line(opts->line_match);
    m->literal->set_nul_ends_line(!opts->binary_text);
  }
  return true;
}

const int32_t *multiline_end(const search_matcher *matcher) {
  return matcher && matcher->engine && matcher->opts->multiline && !matcher->opts->invert &&
                 !matcher->opts->files_without_match
             ? matcher->end_line_col
             : nullptr;
}

bool list_line_matches(search_matcher *matcher, const char *line, std::vector<match_span> *out) {
  // A line that does not match has nothing to list.
  if (!matcher || !matcher->opts->submatches || matcher->opts->invert)
    return false;
  try {
    std::string decoded; // a binary file's NULs as they were (see append_line)
    std::size_t length = std::strlen(line);
    if (matcher->opts->binary_text && std::memchr(line, '\xC0', length)) {
      for (std::size_t i = 0; i < length; ++i) {
        if (line[i] == '\xC0' && i + 1 < length && line[i + 1] == '\x80') {
          decoded.push_back('\0');
          ++i;
        } else {
          decoded.push_back(line[i]);
        }
      }
      line = decoded.data();
      length = decoded.size();
    }
    if (matcher->engine)
      line_matches(*matcher->engine, line, length, out);
    else if (matcher->regex)
      line_matches(*matcher->regex, line, length, out);
    else if (matcher->regexes)
      line_matches(*matcher->regexes, line, length, out);
    else if (matcher->literals)
      line_matches(*matcher->literals, line, length, out);
    else
      line_matches(*matcher->literal, line, length, out);
  } catch (const std::bad_alloc &) {
    // What was found stands: a list is no reason to fail the search.
  }
  return true;
}

int32_t line_match_length(search_matcher *matcher, const char *line, int32_t col) {
  if (col <= 0)
    return 0; // a line that does not match ("invert")
  const std::size_t length = std::strlen(line);
  const auto from = static_cast<std::size_t>(col - 1);
  int32_t c = 0, len = 0;
  try {
    // The leftmost match from the event's column is the event's own.
    const bool hit = matcher->engine     ? matcher->engine->match_from(line, length, from, &c, &len)
                     : matcher->regex    ? matcher->regex->match_from(line, length, from, &c, &len)
                     : matcher->regexes  ? matcher->regexes->match_from(line, length, from, &c, &len)
                     : matcher->literals ? matcher->literals->match_from(line, length, from, &c, &len)
                                         : matcher->literal->match_from(line, length, from, &c, &len);
    return hit ? len : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

namespace {

// How often a search looks at its cancel descriptor, at most.
constexpr int64_t kCancelPollMs = 2;

// Readable, at its end (a pipe whose writer is gone), in error or closed:
// each is the host's sign, or leaves no way to receive one.
bool cancel_requested(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

bool search_deadline_passed(search_stats *stats) {
  if (stats->timed_out || stats->cancelled)
    return true;
  if (!search_watched(stats))
    return false;
  const int64_t now = td_time_ms();
  if (stats->deadline_ms > 0 && now >= stats->deadline_ms) {
    stats->stop = true;
    stats->timed_out = true;
    td_grep_set_last_error("Search stopped after %d ms", static_cast<int>(stats->timeout_ms));
    return true;
  }
  if (stats->cancel_fd < 0 || now < stats->next_poll_ms)
    return false;
  stats->next_poll_ms = now + kCancelPollMs;
  if (!cancel_requested(stats->cancel_fd))
    return false;
  stats->stop = true;
  stats->cancelled = true;
  td_grep_set_last_error("Search cancelled");
  return true;
}

namespace {

void scan_one(int dir_fd, const char *name, const char *file_path, search_matcher *matcher,
              search_stats *stats, match_handler handler, void *context, scan_scratch *scratch,
              bool known_regular) {
  const grep_opts &o = *matcher->opts;
  // A size limit needs the size; a limit above the buffer scan's own raises
  // it, as the scan never holds a whole file.
  const bool limited = o.max_filesize >= 0;
  uint64_t size = SIZE_UNKNOWN;
  const fd_guard fd(open_text_file_at(dir_fd, name, file_path, known_regular && !limited ? nullptr : &size,
                                      limited ? UINT64_MAX : TD_MAX_FILE_SIZE));
  if (fd.get() < 0)
    return;
  if (limited && size != SIZE_UNKNOWN && size > static_cast<uint64_t>(o.max_filesize))
    return; // passed over, counted nowhere
  if (matcher->engine && o.multiline && !o.invert) {
    const int64_t found =
        scan_multiline(fd.get(), size, file_path, matcher, stats, o.files_without_match ? nullptr : handler, context);
    if (matcher->engine->take_limit_hit())
      td_grep_set_last_error("Pattern too complex for a line in '%s'", file_path);
    // As the line scan does: a file searched without a match is the result.
    if (o.files_without_match && found == 0 && !stats->stop && stats->on_file)
      stats->on_file(stats->event_context, file_path);
  } else if (matcher->engine) {
    run_scanner(*matcher->engine, matcher, scratch, stats, handler, context, file_path, fd.get(), size);
    // The lines where a limit stopped the engine were taken as no match.
    if (matcher->engine->take_limit_hit())
      td_grep_set_last_error("Pattern too complex for a line in '%s'", file_path);
  } else if (matcher->regex)
    run_scanner(*matcher->regex, matcher, scratch, stats, handler, context, file_path, fd.get(), size);
  else if (matcher->regexes)
    run_scanner(*matcher->regexes, matcher, scratch, stats, handler, context, file_path, fd.get(), size);
  else if (matcher->literals)
    run_scanner(*matcher->literals, matcher, scratch, stats, handler, context, file_path, fd.get(), size);
  else
    run_scanner(*matcher->literal, matcher, scratch, stats, handler, context, file_path, fd.get(), size);
}

} // namespace

void search_file_at(int dir_fd, const char *name, const char *file_path, search_matcher *matcher,
                    search_stats *stats, match_handler handler, void *context, scan_scratch *scratch,
                    bool known_regular) {
  if (stats->stop || search_deadline_passed(stats))
    return;
  const grep_opts &o = *matcher->opts;
  const uint64_t serial = td_grep_last_error_serial();
  scan_one(dir_fd, name, file_path, matcher, stats, handler, context, scratch, known_regular);
  // Whatever this file's scan set, but the time budget's own message, and
  // the refusal of what is not a regular file (a FIFO, a device), which is
  // passed over, not a file that could not be read.
  if (o.report_errors && td_grep_last_error_serial() != serial && !stats->timed_out &&
      !stats->cancelled) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return;
    search_note_error(stats, file_path);
  }
}

bool search_file_range_fits(const search_matcher *matcher) {
  const grep_opts &o = *matcher->opts;
  // (A file that fails the binary test is not split; in one that passes
  // it, "binary":"text" only keeps a late NUL as a byte of its line.)
  return !matcher->engine && !o.invert && !o.files_without_match && o.max_per_file <= 0 &&
         o.context_lines <= 0 && o.max_filesize < 0;
}

bool search_file_range(int fd, uint64_t length, int64_t first_line, const char *file_path,
                       search_matcher *matcher, search_stats *stats, match_handler handler,
                       void *context, scan_scratch *scratch) {
  const grep_opts &o = *matcher->opts;
  const auto run = [&](auto &program) {
    file_scanner<std::remove_reference_t<decltype(program)>> scanner(program, matcher->prefilter, o, *scratch,
                                                                      stats, handler, context, file_path);
    scanner.run_range(fd, length, first_line);
    return scanner.ended_at_nul();
  };
  if (matcher->regex)
    return run(*matcher->regex);
  if (matcher->regexes)
    return run(*matcher->regexes);
  if (matcher->literals)
    return run(*matcher->literals);
  return run(*matcher->literal);
}

void search_note_error(search_stats *stats, const char *path) {
  if (stats->on_error)
    stats->on_error(stats->event_context, path, td_grep_get_last_error());
}

void search_file_content(const char *file_path, search_matcher *matcher, search_stats *stats,
                         match_handler handler, void *context) {
  scan_scratch scratch;
  search_file_at(AT_FDCWD, file_path, file_path, matcher, stats, handler, context, &scratch);
}
