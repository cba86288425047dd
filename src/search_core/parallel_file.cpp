#include "search_core/parallel_file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "grep_core/base/last_error.h"
#include "grep_core/base/ownership.h"
#include "grep_core/text/line_breaks.h"
#include "grep_core/text/text_file.h"
#include "search_core/parallel_search.h"
#include "search_core/skip_handler.h"

namespace {

// Bytes of pending results beyond which a worker waits for the consumer,
// unless its chunk is the one being replayed (as in the threaded walk).
constexpr std::size_t kPendingBytes = std::size_t{32} << 20;
constexpr std::size_t kSniff = 8192; // the binary test's bytes, after a mark of up to 3

bool is_break(char c) { return c == '\n' || c == '\r'; }

struct chunk {
  uint64_t start, end;
  int64_t first_line = 1;
  std::size_t breaks = 0;  // line breaks in [start, end)
  bool ended_at_nul = false; // the text ends in it (written before `done`)
  // Guarded by the mutex:
  std::vector<scan_piece> pieces;
  bool done = false;
  bool failed = false; // its record is incomplete: the consumer scans it again
};

class chunked_scan {
public:
  chunked_scan(search_session *s, int32_t workers, match_handler handler, written_match_handler written,
               void *context, match_format format)
      : s_(s), workers_(static_cast<std::size_t>(workers)), handler_(handler), written_(written),
        context_(context), format_(format), locale_(uselocale(nullptr)) {}
  chunked_scan(const chunked_scan &) = delete;
  chunked_scan &operator=(const chunked_scan &) = delete;
  ~chunked_scan() {
    stop_workers();
    if (map_)
      munmap(map_, size_);
    if (fd_ >= 0)
      close(fd_);
  }

  // Opens and maps the file and places the chunks at line starts. False:
  // the file is not one to split (or cannot be mapped); nothing was raised.
  bool plan(uint64_t chunk_bytes) {
    const char *path = s_->root_path;
    // (A FIFO would block the open until a writer comes: it is not split.)
    fd_ = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0)
      return false;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ < 2 * chunk_bytes || size_ > TD_MAX_FILE_SIZE)
      return false;
    void *m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED)
      return false;
    map_ = static_cast<char *>(m);
    uint64_t mark = 0;
    const int32_t encoding =
        detect_encoding(reinterpret_cast<const unsigned char *>(map_), std::min<uint64_t>(size_, 3 + kSniff), &mark);
    if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE)
      return false;
    if (is_binary_buffer(map_ + mark, size_ - mark))
      return false;
    const uint64_t count = std::min<uint64_t>(size_ / chunk_bytes, 4 * workers_);
    const uint64_t step = size_ / count;
    uint64_t start = mark;
    for (uint64_t k = 1; k < count; ++k) {
      // The first line start at or after the nominal edge.
      uint64_t p = std::max(k * step, start + 1) - 1;
      while (p < size_ && !is_break(map_[p]))
        ++p;
      uint64_t next = p + 1;
      if (p + 1 < size_ && map_[p] == '\r' && map_[p + 1] == '\n')
        ++next;
      if (next >= size_)
        break;
      chunks_.push_back(std::make_unique<chunk>());
      chunks_.back()->start = start;
      chunks_.back()->end = next;
      start = next;
    }
    chunks_.push_back(std::make_unique<chunk>());
    chunks_.back()->start = start;
    chunks_.back()->end = size_;
    live_ = chunks_.size();
    // Counting alone needs no line numbers.
    if (!handler_ && !written_)
      counted_ = chunks_.size();
    return chunks_.size() >= 2;
  }

  // Starts the workers; false when none could be started.
  bool start() {
    const std::size_t n = std::min(workers_, chunks_.size());
    matchers_.reserve(n);
    threads_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        auto m = std::make_unique<search_matcher>();
        m->prefilter = s_->matcher.prefilter;
        search_matcher_prepare(m.get(), s_->pattern, &s_->opts);
        search_matcher *matcher = m.get();
        matchers_.push_back(std::move(m));
        threads_.emplace_back([this, matcher] { worker_main(matcher); });
      } catch (...) {
        break; // go on with those there are
      }
    }
    return !threads_.empty();
  }

  // The consumer's side: the plan of line numbers, then every chunk's
  // results in file order.
  void replay() {
    {
      std::unique_lock lock(mu_);
      plan_cv_.wait(lock, [&] { return counted_ == chunks_.size(); });
      int64_t line = 1;
      for (const std::unique_ptr<chunk> &c : chunks_) {
        c->first_line = line;
        line += static_cast<int64_t>(c->breaks);
      }
      planned_ = true;
    }
    room_cv_.notify_all();
    search_stats &stats = s_->stats;
    if (stats.files_searched < INT32_MAX)
      ++stats.files_searched;
    scan_replay rp{&stats, s_->opts.max_results, written_, context_};
    for (std::size_t k = 0; k < live_ && !stats.stop; ++k) {
      chunk &c = *chunks_[k];
      const int32_t before = rp.replayed;
      bool done = false, failed = false;
      while (!done && !stats.stop) {
        std::vector<scan_piece> pieces;
        {
          std::unique_lock lock(mu_);
          head_cv_.wait(lock, [&] { return c.done || !c.pieces.empty(); });
          pieces.swap(c.pieces);
          done = c.done;
          failed = c.failed;
        }
        std::size_t weight = 0;
        for (const scan_piece &p : pieces) {
          weight += p.weight();
          scan_replay_piece(&rp, s_->root_path, p);
        }
        {
          std::lock_guard lock(mu_);
          pending_ -= weight;
        }
        room_cv_.notify_all();
      }
      if (failed && !stats.stop)
        rescan(c, rp.replayed - before);
      {
        std::lock_guard lock(mu_);
        head_ = k + 1;
        // A NUL past the binary test ends the text: the chunks after it are not the file's.
        if (done && c.ended_at_nul)
          live_ = k + 1;
      }
      room_cv_.notify_all();
    }
  }

private:
  struct worker_state {
    chunked_scan *scan;
    chunk *c;
  };

  void worker_main(search_matcher *matcher) {
    uselocale(locale_);
    // The line breaks of every chunk first: each chunk's first line number.
    for (;;) {
      const std::size_t k = handler_ || written_ ? next_count_.fetch_add(1) : chunks_.size();
      if (k >= chunks_.size())
        break;
      chunk &c = *chunks_[k];
      c.breaks = count_line_breaks(map_ + c.start, static_cast<std::size_t>(c.end - c.start));
      std::lock_guard lock(mu_);
      if (++counted_ == chunks_.size())
        plan_cv_.notify_one();
    }
    search_stats stats{};
    scan_scratch scratch;
    scan_recorder rec;
    rec.render = written_ != nullptr;
    rec.format = format_;
    rec.matcher = matcher;
    rec.cancel = &cancel_flag_;
    rec.hand_over = &hand_over;
    rec.piece_limit = SEARCH_PIECE_BYTES;
    worker_state state{this, nullptr};
    rec.owner = &state;
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lock(mu_);
        // A bounded number of chunks ahead of the one being replayed.
        room_cv_.wait(lock, [&] {
          return cancel_ || (planned_ && (next_scan_ >= live_ || next_scan_ < head_ + 2 * threads_.size()));
        });
        if (cancel_ || next_scan_ >= live_)
          return;
        k = next_scan_++;
      }
      chunk &c = *chunks_[k];
      state.c = &c;
      stats = search_stats{};
      stats.deadline_ms = s_->stats.deadline_ms;
      stats.timeout_ms = s_->stats.timeout_ms;
      stats.cancel_fd = s_->stats.cancel_fd;
      scan_recorder_begin(&rec, &stats);
      try {
        // A descriptor of its own: the plan's is the consumer's.
        const int fd = open(s_->root_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
          throw std::bad_alloc();
        const fd_guard own(fd);
        c.ended_at_nul = scan_range(fd, c, matcher, &stats, scan_record_handler, &rec, &scratch);
      } catch (...) {
        rec.failed = true;
      }
      scan_recorder_end(&rec);
      {
        std::lock_guard lock(mu_);
        if (rec.failed) {
          c.failed = true;
        } else {
          rec.piece.last = true;
          try {
            pending_ += rec.piece.weight();
            c.pieces.push_back(std::move(rec.piece));
          } catch (const std::bad_alloc &) {
            c.failed = true;
          }
        }
        c.done = true;
      }
      head_cv_.notify_one();
    }
  }

  // Scans the chunk from `fd`, which only this thread moves.
  bool scan_range(int fd, const chunk &c, search_matcher *matcher, search_stats *stats,
                  match_handler handler, void *context, scan_scratch *scratch) {
    if (lseek(fd, static_cast<off_t>(c.start), SEEK_SET) < 0)
      throw std::bad_alloc(); // taken as an incomplete record: scanned again by the consumer
    return search_file_range(fd, c.end - c.start, c.first_line, s_->root_path, matcher, stats, handler, context,
                      scratch);
  }

  // scan_recorder::hand_over: a piece of a chunk still being scanned. Only
  // the chunk being replayed may go past the pending bytes.
  static bool hand_over(void *owner, scan_piece &&piece) {
    auto *st = static_cast<worker_state *>(owner);
    chunked_scan *w = st->scan;
    const std::size_t weight = piece.weight();
    {
      std::unique_lock lock(w->mu_);
      w->room_cv_.wait(lock, [&] {
        return w->cancel_ || w->chunks_[w->head_ < w->live_ ? w->head_ : 0].get() == st->c ||
               w->pending_ + weight <= kPendingBytes;
      });
      if (w->cancel_)
        return false;
      st->c->pieces.push_back(std::move(piece));
      w->pending_ += weight;
    }
    w->head_cv_.notify_one();
    return true;
  }

  // The chunk's record was incomplete: scan it here, delivering only the
  // matches after the `delivered` already handed over, as the one-thread
  // scan would.
  void rescan(chunk &c, int32_t delivered) {
    search_stats &stats = s_->stats;
    stats.total_matches -= delivered;
    skip_context skip{handler_, context_, delivered};
    try {
      c.ended_at_nul = scan_range(fd_, c, &s_->matcher, &stats, handler_ ? skip_handler : nullptr, &skip,
                                  &scratch_);
    } catch (const std::bad_alloc &) {
      td_grep_set_last_error("Cannot read file '%s'", s_->root_path);
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mu_);
      cancel_ = true;
      cancel_flag_.store(true, std::memory_order_relaxed);
      planned_ = true;
    }
    room_cv_.notify_all();
    for (std::thread &t : threads_)
      if (t.joinable())
        t.join();
  }

  search_session *s_;
  std::size_t workers_;
  match_handler handler_;
  written_match_handler written_;
  void *context_;
  match_format format_;
  locale_t locale_;
  int fd_ = -1;
  char *map_ = nullptr;
  uint64_t size_ = 0;
  scan_scratch scratch_; // for a chunk the consumer scans again
  std::vector<std::unique_ptr<chunk>> chunks_;
  std::atomic<std::size_t> next_count_{0};

  std::mutex mu_;
  std::condition_variable plan_cv_; // consumer: every chunk's breaks are counted
  std::condition_variable head_cv_; // consumer: a chunk has a piece or is done
  std::condition_variable room_cv_; // workers: the plan is made, a chunk may start, room for a piece
  std::size_t counted_ = 0;
  bool planned_ = false;
  std::size_t live_ = 0;      // chunks before the text's end
  std::size_t next_scan_ = 0; // the next chunk a worker takes
  std::size_t head_ = 0;      // the chunk being replayed
  std::size_t pending_ = 0;   // bytes of pieces not yet replayed
  bool cancel_ = false;
  std::atomic<bool> cancel_flag_{false};
  std::vector<std::unique_ptr<search_matcher>> matchers_;
  std::vector<std::thread> threads_;
};

} // namespace

void search_file_parallel(search_session *s, int32_t workers, match_handler handler,
                          written_match_handler written, void *context, match_format format,
                          uint64_t chunk_bytes) {
  if (search_file_range_fits(&s->matcher) && !s->stats.stop && !search_deadline_passed(&s->stats)) {
    std::optional<chunked_scan> scan;
    try {
      scan.emplace(s, workers, handler, written, context, format);
      if (scan->plan(chunk_bytes) && scan->start()) {
        scan->replay();
        return;
      }
    } catch (const std::bad_alloc &) {
      // As one thread does, below.
    }
  }
  search_file_content(s->root_path, &s->matcher, &s->stats, handler, context);
}
