#include "search_core/parallel_search.h"

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "grep_core/base/last_error.h"
#include "search_core/dir_identity.h"
#include "search_core/skip_handler.h"
#include "search_core/tree_walk.h"

namespace {

// Tells the CPU this thread only waits (the spin of a worker below).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

// Files handed out and not yet replayed, and bytes of what they raised,
// beyond which the walk waits for the consumer: a tree with millions of
// matches never piles them up, and a slow consumer holds the workers back.
// Enough files that the workers go on while the caller's thread is off the
// CPU for a while, as it is on a busy machine.
constexpr std::size_t kWindowFiles = 4096;
constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
// Files go to the workers in runs of consecutive files of the walk: taking
// a lock and waking a thread cost more than scanning a small file.
constexpr std::size_t kRunFiles = 16;
// A worker that finds no run waits this long on the CPU before it sleeps:
// the walk hands out a run every few tens of microseconds, and a sleep and a
// wake-up cost more than that (both sides enter the kernel, and the waker
// sends an interrupt to the sleeper's CPU).
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
// More spinning workers would only contend for the next run and the lock.
constexpr int32_t kMaxSpinning = 2;
// Workers a new worker starts at most before it takes any work.
constexpr std::size_t kSpawnFanOut = 2;


// Entries of directories read ahead of the walk and not yet walked, beyond
// which the workers read no more: the walk reads what it reaches itself.
constexpr std::size_t kListedEntries = std::size_t{32} << 10;

// One directory on the walk's current path, for the loop test.
struct walk_level {
  dev_t dev;
  ino_t ino;
  const walk_level *parent;
};

// A directory of the tree, from the moment the reading of its parent meets
// it until the walk has walked it (or passed it over). A worker may read
// it ahead of the walk; the walk decides, in its order, whether to enter it.
struct dir_task {
  enum class state : uint8_t {
    queued,  // waiting to be read
    running, // being read
    listed,  // read
    missed,  // not read: another task reads the same directory, or memory ran out
  };
  std::string path; // joined as the one-thread walk joins it
  std::size_t len;  // for the length test of its entries
  std::string name; // bare name, for its ignore files
  int32_t depth;
  std::optional<ignore_stack> parent_rules; // "gitignore"
  walk_parent_fs parent_fs;
  walk_dir_listing listing;
  std::vector<std::shared_ptr<dir_task>> children; // per directory entry; NULL past the depth limit
  // Guarded by the mutex of the walk:
  state st = state::queued;
  bool abandoned = false;     // the walk will not walk it: no need to read it or its children
  std::size_t counted = 0;    // entries counted in listed_entries_
  std::atomic<bool> read_ended{false}; // st has left `running` (for the walk's spin)
};

// A run of consecutive files of the walk, from the moment the walk meets
// them until the caller's thread has replayed them.
struct file_job {
  std::string paths;           // each path followed by a NUL; or the message
  std::vector<uint32_t> starts; // where each path begins
  std::vector<char> regular;    // per file: known to be a regular file (search_file_at)
  bool is_message = false;     // a last-error text the walk itself set, replayed in its place
  std::string error_path;      // and the directory it could not read, when one is reported
  // Per file: its record is incomplete, so the caller scans it again.
  // Written by the worker before it hands over anything of a later file or
  // the end of the run, read by the caller only after that.
  std::vector<char> failed;
  // Guarded by the mutex of the walk:
  std::vector<scan_piece> pieces; // handed over, not yet replayed, in order
  bool done = false;              // the worker has handed over everything
  // The caller's thread scans the rest of the run itself: its worker was
  // late. The worker hands over nothing more and stops at its next file.
  std::atomic<bool> taken_over{false};
  std::atomic<uint32_t> scanned{0}; // files the worker has finished, for the caller's patience
  clockid_t worker_clock{};          // the CPU time of the worker on it (under the mutex)
  bool clocked = false;

  std::size_t file_count() const { return starts.size(); }
  const char *path(std::size_t i) const { return paths.data() + starts[i]; }
};

// Moves every piece of `from` to the end of `to`.
void append_pieces(std::vector<scan_piece> &to, std::vector<scan_piece> &from) {
  if (to.empty()) {
    to.swap(from);
  } else {
    to.reserve(to.size() + from.size());
    for (scan_piece &p : from)
      to.push_back(std::move(p));
  }
  from.clear();
}

// The copy of the host's descriptors a worker's own table holds is closed
// before the worker ends, so that none outlives the call (a thread's table
// goes only after its join has returned). Only a table this thread owns
// alone may be closed whole.
// A worker it started shares its table until that worker has taken its own
// copy (`copying` counts the threads started and not yet that far), so the
// table is closed only once none is left copying it.
struct private_descriptors {
  private_descriptors(bool owned, const std::atomic<int32_t> *copying) : owned(owned), copying(copying) {}
  private_descriptors(const private_descriptors &) = delete;
  private_descriptors &operator=(const private_descriptors &) = delete;
  ~private_descriptors() {
    if (!owned)
      return;
    while (copying->load() > 0)
      sched_yield();
    close_range(0, ~0U, 0);
  }
  const bool owned;
  const std::atomic<int32_t> *copying;
};

// Empties a worker's own table but for the standard streams and the host's
// cancel descriptor, which the worker's scans look at (its copy refers to
// the same pipe or eventfd).
void keep_only_cancel_fd(int cancel_fd) {
  if (cancel_fd < 3) {
    close_range(3, ~0U, 0);
    return;
  }
  close_range(3, static_cast<unsigned>(cancel_fd) - 1, 0);
  close_range(static_cast<unsigned>(cancel_fd) + 1, ~0U, 0);
}

bool is_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// True for the scan's message of a file it could not open for lack of
// descriptors or memory.
bool opened_for_lack(std::string_view message) {
  if (!message.starts_with("Cannot open file '"))
    return false;
  for (const int err : {EMFILE, ENFILE, ENOMEM}) {
    const td_errno_text why(err);
    if (message.ends_with(std::string("': ") + why.str))
      return true;
  }
  return false;
}

// The directory a worker opens its files in, held open while its files
// follow one another. No descriptor at all (AT_FDCWD: open by full path)
// once one was missing for a file, so that a worker under a tight
// descriptor limit needs no more descriptors than one file's.
class worker_dir {
public:
  worker_dir() = default;
  worker_dir(const worker_dir &) = delete;
  worker_dir &operator=(const worker_dir &) = delete;
  ~worker_dir() { close_fd(); }

  // A descriptor of `dir` (its path with the last slash), or AT_FDCWD.
  int open(std::string_view dir) {
    if (fd_ >= 0 && dir == path_)
      return fd_;
    close_fd();
    if (given_up_)
      return AT_FDCWD;
    try {
      path_.assign(dir);
    } catch (const std::bad_alloc &) {
      return AT_FDCWD;
    }
    fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0 ? fd_ : AT_FDCWD;
  }

  void give_up() {
    close_fd();
    given_up_ = true;
  }

private:
  void close_fd() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool given_up_ = false;
  std::string path_;
};

// The workers' stacks, from one mapping made before the first of them
// starts and unmapped after the joins. A stack glibc maps for a thread is
// mapped and protected as the thread starts and released or unmapped as it
// ends; each such change of the address space makes the search's running
// threads wait (their page faults) or stop (a TLB flush on every CPU).
class worker_stacks {
public:
  worker_stacks() = default;
  worker_stacks(const worker_stacks &) = delete;
  worker_stacks &operator=(const worker_stacks &) = delete;
  ~worker_stacks() {
    if (base_)
      munmap(base_, slot_ * count_);
  }

  // Room for `count` stacks of the size glibc gives a thread, each above a
  // guard of its own. False where there is none: glibc's stacks serve.
  bool map(std::size_t count) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0)
      return false;
    std::size_t size = 0, guard = 0;
    const bool sized = pthread_attr_getstacksize(&attr, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
    pthread_attr_destroy(&attr);
    const long page = sysconf(_SC_PAGESIZE);
    if (!sized || page <= 0)
      return false;
    const auto round = [&](std::size_t n) { return (n + static_cast<std::size_t>(page) - 1) / page * page; };
    size = round(std::max<std::size_t>(size, PTHREAD_STACK_MIN));
    guard = round(std::max<std::size_t>(guard, 1));
    void *base = mmap(nullptr, (size + guard) * count, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
      return false;
    base_ = static_cast<char *>(base);
    slot_ = size + guard;
    count_ = count;
    size_ = size;
    guard_ = guard;
    // All at once, before any worker runs whose page faults would wait.
    for (std::size_t i = 0; i < count; ++i)
      if (mprotect(base_ + i * slot_ + guard_, size_, PROT_READ | PROT_WRITE) != 0) {
        usable_ = i;
        return i > 0;
      }
    usable_ = count;
    return true;
  }

  // The next stack, for pthread_attr_setstack; false when none is left.
  bool take(void **low, std::size_t *size) {
    if (taken_ >= usable_)
      return false;
    *low = base_ + taken_++ * slot_ + guard_;
    *size = size_;
    return true;
  }

private:
  char *base_ = nullptr;
  std::size_t slot_ = 0, count_ = 0, size_ = 0, guard_ = 0;
  std::size_t usable_ = 0, taken_ = 0;
};

class parallel_walk {
public:
  parallel_walk(search_session *s, int32_t max_workers, match_handler handler,
                written_match_handler written, void *context, match_format format,
                std::size_t piece_bytes, std::chrono::microseconds head_patience)
      : s_(s), handler_(handler), written_(written), context_(context), format_(format),
        piece_bytes_(piece_bytes), head_patience_(head_patience),
        max_workers_(static_cast<std::size_t>(max_workers)), deadline_ms_(s->stats.deadline_ms),
        timeout_ms_(s->stats.timeout_ms), locale_(uselocale(nullptr)),
        caller_serial_(td_grep_last_error_serial()) {
    // Reserved now, so that keeping a started thread cannot fail.
    matchers_.reserve(max_workers_);
    scratches_.reserve(max_workers_);
    starts_.reserve(max_workers_);
    threads_.reserve(max_workers_);
    cpus_known_ = sched_getaffinity(0, sizeof cpus_, &cpus_) == 0;
  }
  parallel_walk(const parallel_walk &) = delete;
  parallel_walk &operator=(const parallel_walk &) = delete;
  ~parallel_walk() { stop_workers(true); }

  // The walk's visitor: adds the file to the run being gathered, and hands
  // the run to the workers once it is full.
  void visit(int dir_fd, const char *name, const char *path, bool known_regular) {
    if (s_->stats.stop || search_deadline_passed(&s_->stats))
      return;
    note_walk_message();
    if (spawned_.load() == 0 && !spawn_first()) {
      scan_here(dir_fd, name, path, known_regular);
      return;
    }
    try {
      if (!gathering_) {
        gathering_ = std::make_unique<file_job>();
        gathering_->starts.reserve(kRunFiles);
        gathering_->regular.reserve(kRunFiles);
      }
      file_job &job = *gathering_;
      const std::size_t size = job.paths.size();
      try {
        job.paths.append(path);
        job.paths.push_back('\0');
        job.starts.push_back(static_cast<uint32_t>(size)); // reserved: cannot fail
        job.regular.push_back(known_regular);
      } catch (...) {
        job.paths.resize(size);
        throw;
      }
    } catch (const std::bad_alloc &) {
      // No room to hand it out: deliver what is pending, then scan it here.
      drain();
      scan_here(dir_fd, name, path, known_regular);
      return;
    }
    if (gathering_->file_count() >= kRunFiles)
      hand_out();
  }

  // The walk itself, in the one-thread walk's order: the directories are
  // read on the workers where they are ahead, and walked here.
  void walk_tree() {
    auto root = std::make_shared<dir_task>();
    root->path = s_->root_path;
    root->len = std::min(root->path.size(), SEARCH_PATH_SIZE);
    root->depth = 0;
    if (s_->opts.gitignore) {
      root->parent_rules.emplace();
      root->parent_rules->begin(s_->root_path);
    }
    walk_dir_task(*root, nullptr);
  }

  // Replays everything still pending, then ends the workers.
  void finish() {
    note_walk_message();
    hand_out();
    {
      // Nothing more comes: a worker with nothing left ends now, while
      // the others finish, rather than all of them at the joins (a
      // thread's end unmaps its stack, which stops the other CPUs).
      std::lock_guard lock(mu_);
      closing_ = true;
      ending_.store(true);
    }
    work_cv_.notify_all();
    drain();
    stop_workers(s_->stats.stop);
  }

private:
  // What a worker thread is started with.
  struct worker_start {
    worker_start(parallel_walk *walk, search_matcher *matcher, scan_scratch *scratch)
        : walk(walk), matcher(matcher), scratch(scratch) {}
    parallel_walk *walk;
    search_matcher *matcher;
    scan_scratch *scratch;
    bool narrowed = false; // started on fewer CPUs than the caller's thread may use
  };

  struct worker_state {
    parallel_walk *walk;
    file_job *job = nullptr;
    std::vector<scan_piece> ready; // finished files of the job, not yet handed over
    worker_dir dir;                // where its files are opened
    bool prepared = true;          // its matcher is ready: else its files fail
    clockid_t clock{};             // its CPU time, for the caller's patience
    bool clocked = false;
  };

  // Hands the gathered run to the workers, then replays what is ready,
  // waiting only when the window is full.
  void hand_out() {
    std::unique_ptr<file_job> job = std::move(gathering_);
    if (!job || job->file_count() == 0)
      return;
    const std::size_t files = job->file_count();
    bool wake = false, spawn = false;
    try {
      job->failed.assign(files, 0);
      std::lock_guard lock(mu_);
      window_.push_back(std::move(job));
      try {
        queued_.push_back(window_.back().get());
        queued_count_.store(queued_.size());
      } catch (...) {
        job = std::move(window_.back());
        window_.pop_back();
        throw;
      }
      window_files_ += files;
      // Waking a worker costs this thread more than walking a run of small
      // files, so it wakes one only when every worker sleeps, or when runs
      // pile up beyond what the spinning ones take and no wake-up is on its
      // way; the workers wake one another while runs remain (worker_main).
      // A worker starting is awake already, and starts the next one when
      // runs are still waiting (worker_main): starting a thread costs more
      // than walking many files, so the walk starts only the first.
      const auto awake = static_cast<int32_t>(spawned_.load()) - idle_;
      const auto queued = static_cast<int32_t>(queued_.size());
      if (awake == 0 || (queued >= 2 + spinning_.load() && waking_ == 0)) {
        wake = idle_ > waking_;
        spawn = !wake && starting_ == 0;
        starting_ += spawn;
        waking_ += wake;
      }
    } catch (const std::bad_alloc &) {
      // Deliver what is pending, then scan the run here.
      drain();
      for (std::size_t i = 0; i < files && !s_->stats.stop; ++i)
        scan_here(AT_FDCWD, job->path(i), job->path(i), job->regular[i]);
      return;
    }
    if (wake)
      work_cv_.notify_one();
    else if (spawn)
      try_spawn();
    while (advance_head(false)) {
    }
    while (!s_->stats.stop && window_full())
      advance_head(true);
  }

  bool window_full() {
    std::lock_guard lock(mu_);
    return window_files_ >= kWindowFiles || pending_bytes_ >= kWindowBytes;
  }

  // Starts a thread for a worker, kept in threads_ (reserved). Where it
  // can, away from the CPU of the thread that starts it: the scheduler
  // tends to queue a new thread on its starter's CPU, where it waits until
  // the starter sleeps or its time slice ends, milliseconds later, however
  // many CPUs are idle. The worker widens its CPUs again as it starts.
  bool start_thread(worker_start &w) {
    // First with a stack of our own and away from this CPU; where that is
    // refused (a stack too small for the thread's TLS under a tight stack
    // limit, CPUs the kernel will not give), as glibc would start it.
    for (const bool plain : {false, true}) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0)
        return false;
      bool extras = false;
      w.narrowed = false;
      void *stack = nullptr;
      std::size_t stack_size = 0;
      if (!plain && stacks_.take(&stack, &stack_size))
        extras = pthread_attr_setstack(&attr, stack, stack_size) == 0; // else a slot lost, no harm
      const int cpu = !plain && cpus_known_ ? sched_getcpu() : -1;
      if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &cpus_) && CPU_COUNT(&cpus_) > 1) {
        cpu_set_t others = cpus_;
        CPU_CLR(cpu, &others);
        w.narrowed = pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
        extras = extras || w.narrowed;
      }
      pthread_t t;
      const int rc = pthread_create(&t, &attr, worker_entry, &w);
      pthread_attr_destroy(&attr);
      if (rc == 0) {
        threads_.push_back(t); // reserved: cannot fail
        return true;
      }
      if (!extras)
        return false;
    }
    return false;
  }

  static void *worker_entry(void *arg) {
    auto *w = static_cast<worker_start *>(arg);
    w->walk->worker_main(*w);
    return nullptr;
  }

  // Starts one more worker, from the caller's thread or a worker's. A
  // worker scans with a matcher of its own (a prepared pattern is not
  // thread-safe), which it prepares itself.
  bool try_spawn() {
    bool started = false;
    {
      std::lock_guard spawn_lock(spawn_mu_);
      if (!spawn_closed_ && !spawn_failed_.load() && threads_.size() < max_workers_) {
        if (!stacks_mapped_) {
          stacks_mapped_ = true;
          stacks_.map(max_workers_);
        }
        try {
          matchers_.push_back(std::make_unique<search_matcher>()); // reserved: cannot fail
          search_matcher *matcher = matchers_.back().get();
          try {
            scratches_.push_back(std::make_unique<scan_scratch>()); // reserved
            scan_scratch *scratch = scratches_.back().get();
            copying_.fetch_add(1);
            try {
              starts_.push_back(std::make_unique<worker_start>(this, matcher, scratch)); // reserved
              if (!start_thread(*starts_.back())) {
                starts_.pop_back();
                throw std::runtime_error("no thread");
              }
            } catch (...) {
              copying_.fetch_sub(1);
              scratches_.pop_back();
              throw;
            }
          } catch (...) {
            matchers_.pop_back();
            throw;
          }
          spawned_.store(threads_.size());
          started = true;
        } catch (...) {
          // No memory or no thread: go on with those there are.
          spawn_failed_.store(true);
        }
      }
    }
    if (!started) {
      std::lock_guard lock(mu_);
      --starting_;
    }
    return started;
  }

  bool spawn_first() {
    {
      std::lock_guard lock(mu_);
      ++starting_;
    }
    return try_spawn();
  }

  // Under mu_: how many more workers the runs and directories waiting
  // need, beyond those awake to take them, up to `most`; counted as
  // starting.
  std::size_t spawn_wanted(std::size_t most) {
    if (idle_ > waking_)
      return 0;
    const std::size_t waiting = queued_.size() + (listing_ready() ? listings_.size() : 0);
    const std::size_t takers = static_cast<std::size_t>(spinning_.load() + starting_);
    const std::size_t room = max_workers_ - std::min(max_workers_, spawned_.load() + starting_);
    const std::size_t n = std::min({most, room, waiting > takers ? waiting - takers : 0});
    starting_ += static_cast<int32_t>(n);
    return n;
  }

  void spawn_some(std::size_t n) {
    for (; n > 0; --n)
      if (!try_spawn()) {
        std::lock_guard lock(mu_);
        starting_ -= static_cast<int32_t>(n - 1);
        return;
      }
  }

  void worker_main(const worker_start &start) {
    search_matcher *matcher = start.matcher;
    scan_scratch *scratch = start.scratch;
    // A descriptor table of its own: every open and close takes the lock of
    // the table, and workers sharing one spent most of their time waiting
    // for it on trees of small files. Where the call is refused, the shared
    // table serves. (Not under ThreadSanitizer: it keeps one table per
    // process and would take one number open in two tables for a race.)
    // Taken before anything else: this thread's first allocation makes
    // the allocator open a file, which in the caller's table would take
    // one of the few descriptors a tight limit leaves the walk.
    const private_descriptors own_table(!kThreadSanitizer && unshare(CLONE_FILES) == 0, &copying_);
    copying_.fetch_sub(1);
    if (start.narrowed)
      sched_setaffinity(0, sizeof cpus_, &cpus_); // the CPUs of the caller's thread
    // The copy holds the caller's descriptors, the walk's open directories
    // among them, none of which a worker uses: with them gone, a worker
    // under a tight descriptor limit still has room for its files.
    if (own_table.owned)
      keep_only_cancel_fd(s_->stats.cancel_fd);
    {
      // Starting a thread takes the starter tens of microseconds, more on
      // a busy machine: the walk, which every worker waits for, starts
      // only the first, and a new worker starts those the waiting work
      // needs before it takes any, so that the first runs go to the
      // workers already there.
      // Two at most: the workers then double at each step, where one
      // starting them all, or each starting the next, would take as many
      // steps as there are workers.
      std::size_t more;
      {
        std::lock_guard lock(mu_);
        --starting_;
        more = closing_ ? 0 : spawn_wanted(kSpawnFanOut);
      }
      spawn_some(more);
    }
    // Case folding and character classes as on the caller's thread.
    uselocale(locale_);
    // Prepared here rather than on the caller's thread, which every
    // worker waits for. Without it, the caller's thread scans this
    // worker's files again.
    bool prepared = false;
    try {
      matcher->prefilter = s_->matcher.prefilter;
      prepared = search_matcher_prepare(matcher, s_->pattern, &s_->opts);
    } catch (const std::bad_alloc &) {
    }
    search_stats stats{};
    scan_recorder rec;
    rec.render = written_ != nullptr;
    rec.format = format_;
    rec.matcher = matcher;
    rec.cancel = &cancel_flag_;
    rec.hand_over = &hand_over;
    rec.piece_limit = piece_bytes_;
    worker_state state{this, nullptr, {}, {}, prepared};
    state.clocked = pthread_getcpuclockid(pthread_self(), &state.clock) == 0;
    rec.owner = &state;
    std::unique_lock lock(mu_);
    for (;;) {
      if (queued_.empty() && !listing_ready() && !cancel_ && !closing_) {
        lock.unlock();
        spin_for_run();
        lock.lock();
      }
      ++idle_;
      work_cv_.wait(lock, [&] { return cancel_ || closing_ || !queued_.empty() || listing_ready(); });
      --idle_;
      if (waking_ > 0)
        --waking_; // most likely this worker's own

      if (cancel_)
        return;
      if (queued_.empty() || listing_ready()) {
        // Directories first: the walk waits for them, and the runs it
        // hands out come from them; reading one takes a worker a few
        // tens of microseconds.
        if (std::shared_ptr<dir_task> task = take_listing()) {
          // More directories waiting than workers to read them: one more.
          const std::size_t more = spawn_wanted(1);
          lock.unlock();
          spawn_some(more);
          const bool read = read_task(*task, true);
          lock.lock();
          end_read(*task, read);
          continue;
        }
        if (queued_.empty()) {
          if (closing_)
            return;
          continue;
        }
      }
      state.job = queued_.front();
      state.job->worker_clock = state.clock;
      state.job->clocked = state.clocked;
      queued_.pop_front();
      queued_count_.store(queued_.size());
      const bool wake_another = queued_.size() >= 2 && idle_ > waking_ && waking_ == 0;
      waking_ += wake_another;
      // Runs left that no one is there to take: one more worker.
      const std::size_t more = wake_another ? 0 : spawn_wanted(1);
      lock.unlock();
      if (wake_another)
        work_cv_.notify_one();
      spawn_some(more);
      run_job(&state, matcher, &stats, &rec, scratch);
      lock.lock();
      // Hand over the rest of the job under the same lock that takes the next.
      file_job *job = state.job;
      if (job->taken_over.load(std::memory_order_relaxed)) {
        state.ready.clear(); // the caller's thread has scanned them itself
      } else {
        try {
          std::size_t weight = 0;
          for (const scan_piece &p : state.ready)
            weight += p.weight();
          append_pieces(job->pieces, state.ready);
          pending_bytes_ += weight;
        } catch (const std::bad_alloc &) {
          for (const scan_piece &p : state.ready)
            job->failed[p.file] = 1;
          state.ready.clear();
        }
        if (window_.front().get() == job)
          head_cv_.notify_one();
      }
      job->done = true;
    }
  }

  // Waits on the CPU, for a while, until a run is queued or the search ends.
  void spin_for_run() {
    if (spinning_.fetch_add(1) >= kMaxSpinning) {
      spinning_.fetch_sub(1);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned i = 1;; ++i) {
      if (queued_count_.load() > 0 || listing_count_.load() > 0 || ending_.load())
        break;
      cpu_relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
        break;
    }
    spinning_.fetch_sub(1);
  }

  void run_job(worker_state *state, search_matcher *matcher, search_stats *stats,
               scan_recorder *rec, scan_scratch *scratch) {
    file_job *job = state->job;
    const std::size_t files = job->file_count();
    bool room = true;
    try {
      state->ready.reserve(files);
    } catch (const std::bad_alloc &) {
      room = false;
    }
    // Counting alone needs no event per match: the scan counts as the
    // one-thread count does, and the file's record is its total.
    const grep_opts &o = s_->opts;
    const bool count_only = !rec->render && o.max_results <= 0 && !o.files_without_match;
    for (std::size_t i = 0; i < files; ++i) {
      if (cancel_flag_.load(std::memory_order_relaxed) || job->taken_over.load(std::memory_order_relaxed))
        return;
      if (i > 0)
        job->scanned.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
      if (!room || !state->prepared) {
        job->failed[i] = 1;
        continue;
      }
      if (!scan_job_file(state, i, matcher, stats, rec, scratch, count_only)) {
        job->failed[i] = 1;
        continue;
      }
      rec->piece.last = true;
      if (state->ready.size() < state->ready.capacity())
        state->ready.push_back(std::move(rec->piece));
      else
        job->failed[i] = 1; // room was taken by a hand-over
    }
  }

  // Scans file i of the job into rec->piece; false when its record is
  // incomplete and the caller's thread must scan it again.
  bool scan_job_file(worker_state *state, std::size_t i, search_matcher *matcher, search_stats *stats,
                     scan_recorder *rec, scan_scratch *scratch, bool count_only) {
    file_job *job = state->job;
    const char *path = job->path(i);
    // Opened within its directory, held open for the files after it there:
    // a full path costs the kernel a lookup of every one of its parts.
    const char *slash = std::strrchr(path, '/');
    int at = AT_FDCWD;
    if (slash)
      at = state->dir.open(std::string_view(path, static_cast<std::size_t>(slash - path) + 1));
    const char *name = at == AT_FDCWD ? path : slash + 1;
    for (;;) {
      *stats = search_stats{};
      // The search's deadline holds inside a worker's scan too.
      stats->deadline_ms = deadline_ms_;
      stats->timeout_ms = timeout_ms_;
      stats->cancel_fd = s_->stats.cancel_fd;
      stats->on_file = scan_record_file;
      stats->on_error = scan_record_error;
      stats->event_context = rec;
      scan_recorder_begin(rec, stats);
      rec->piece.file = static_cast<uint32_t>(i);
      const uint64_t serial = td_grep_last_error_serial();
      try {
        search_file_at(at, name, path, matcher, stats, count_only ? nullptr : scan_record_handler, rec,
                       scratch, job->regular[i]);
        if (count_only && stats->total_matches > 0)
          rec->piece.items.push_back({scan_piece::kind::matches, stats->total_matches, false, 0, 0});
      } catch (...) {
        rec->failed = true; // the caller's thread meets it again, as one thread would
      }
      scan_recorder_end(rec);
      const bool lack =
          !rec->failed && td_grep_last_error_serial() != serial && opened_for_lack(td_grep_get_last_error());
      if (lack && at != AT_FDCWD) {
        // The directory's descriptor may be the one missing: by full path.
        state->dir.give_up();
        at = AT_FDCWD;
        name = path;
        continue;
      }
      // A worker's shortage is not the search's: the caller's thread tries
      // the file itself, and says what one thread would.
      return !rec->failed && !lack;
    }
  }

  // scan_recorder::hand_over: a piece of a file still being scanned, after
  // the finished files before it. Only the head of the window may exceed
  // the bytes of the window, so the consumer can always go on.
  static bool hand_over(void *owner, scan_piece &&piece) {
    auto *st = static_cast<worker_state *>(owner);
    parallel_walk *w = st->walk;
    std::size_t weight = piece.weight();
    for (const scan_piece &p : st->ready)
      weight += p.weight();
    bool is_head = false;
    {
      std::unique_lock lock(w->mu_);
      w->room_cv_.wait(lock, [&] {
        return w->cancel_ || st->job->taken_over.load(std::memory_order_relaxed) ||
               w->window_.front().get() == st->job || w->pending_bytes_ + weight <= kWindowBytes;
      });
      if (w->cancel_ || st->job->taken_over.load(std::memory_order_relaxed)) {
        st->ready.clear();
        return false;
      }
      auto &to = st->job->pieces;
      to.reserve(to.size() + st->ready.size() + 1);
      append_pieces(to, st->ready);
      to.push_back(std::move(piece));
      w->pending_bytes_ += weight;
      is_head = w->window_.front().get() == st->job;
    }
    // What append_pieces swapped in may have no room for the files to come.
    st->ready.reserve(st->job->file_count());
    if (is_head)
      w->head_cv_.notify_one();
    return true;
  }

  // Replays what the head of the window has handed over; with `wait`, waits
  // until there is some. True when the head was finished and removed.
  bool advance_head(bool wait) {
    std::vector<scan_piece> pieces;
    file_job *job = nullptr;
    bool done = false;
    {
      std::unique_lock lock(mu_);
      if (window_.empty())
        return false;
      job = window_.front().get();
      if (wait && !job->done && job->pieces.empty() && !queued_.empty() && queued_.front() == job) {
        // No worker has taken the head yet (all are busy, or still
        // starting): this thread, which would only wait, scans it.
        if (take_over_head(*job, false)) {
          queued_.pop_front();
          queued_count_.store(queued_.size());
          lock.unlock();
          scan_head_here(*job, 0);
          return true;
        }
      }
      if (wait && !job->done && job->pieces.empty()) {
        // The runs queued so far may be too few to have woken anyone.
        if (!queued_.empty())
          work_cv_.notify_one(); // every run after it is queued too: one worker takes it
        uint32_t scanned = job->scanned.load(std::memory_order_relaxed);
        int64_t ran = worker_cpu_ns(*job);
        while (!head_cv_.wait_for(lock, head_patience_, [&] { return job->done || !job->pieces.empty(); })) {
          // Late: no file finished, and its worker ran for less than half
          // the time (a large file it is scanning is waited for).
          const uint32_t now = job->scanned.load(std::memory_order_relaxed);
          const int64_t ran_now = worker_cpu_ns(*job);
          const bool starved = head_patience_.count() == 0 || ran < 0 || ran_now < 0 ||
                               (ran_now - ran) * 2 < head_patience_.count() * 1000;
          if (now == scanned && starved && take_over_head(*job, true)) {
            lock.unlock();
            scan_head_here(*job, head_file_);
            return true;
          }
          scanned = now;
          ran = ran_now;
        }
      }
      pieces.swap(job->pieces);
      done = job->done;
    }
    std::size_t weight = 0;
    for (const scan_piece &p : pieces)
      weight += p.weight();
    if (job->is_message) {
      td_grep_set_last_error("%s", job->paths.c_str());
      if (!job->error_path.empty() && !s_->stats.stop)
        report_error(job->error_path.c_str(), job->paths.c_str());
    } else {
      for (const scan_piece &p : pieces) {
        while (head_file_ < p.file)
          end_file(*job);
        scan_replay_piece(&replay_, job->path(head_file_), p);
        if (p.last)
          end_file(*job);
      }
      if (done)
        while (head_file_ < job->file_count())
          end_file(*job);
    }
    std::unique_ptr<file_job> finished;
    {
      std::lock_guard lock(mu_);
      pending_bytes_ -= weight;
      if (done) {
        window_files_ -= job->file_count();
        finished = std::move(window_.front());
        window_.pop_front();
      }
    }
    room_cv_.notify_all();
    if (done)
      head_file_ = 0;
    caller_serial_ = td_grep_last_error_serial();
    return done;
  }

  // Under mu_: the CPU time the worker on the job has used, in ns; -1
  // when it cannot be known.
  static int64_t worker_cpu_ns(const file_job &job) {
    timespec ts;
    if (!job.clocked || clock_gettime(job.worker_clock, &ts) != 0)
      return -1;
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }

  // Under mu_: the head leaves the window for this thread to scan the rest
  // of it, from head_file_, which has delivered nothing yet. One that a
  // worker is on is kept until that worker has left it. False when the
  // file has delivered something, or memory ran out keeping the run.
  bool take_over_head(file_job &job, bool worker_on_it) {
    if (replay_.started || s_->stats.stop)
      return false;
    std::erase_if(retired_, [](const std::unique_ptr<file_job> &j) { return j->done; });
    if (worker_on_it) {
      try {
        retired_.push_back(std::move(window_.front()));
      } catch (const std::bad_alloc &) {
        return false;
      }
    } else {
      scanning_ = std::move(window_.front());
    }
    window_.pop_front();
    window_files_ -= job.file_count();
    job.taken_over.store(true, std::memory_order_relaxed);
    return true;
  }

  // Scans the files of a run taken over from `from` on this thread, as the
  // one-thread search would, delivering straight to the consumer.
  void scan_head_here(const file_job &job, std::size_t from) {
    room_cv_.notify_all(); // its worker may wait to hand something over
    for (std::size_t i = from; i < job.file_count() && !s_->stats.stop; ++i)
      scan_here(AT_FDCWD, job.path(i), job.path(i), job.regular[i]);
    head_file_ = 0;
    replay_ = scan_replay{&s_->stats, s_->opts.max_results, written_, context_};
  }

  // The head's file head_file_ has been replayed in full: when its record
  // was incomplete, scan it here, as the one-thread search would, delivering
  // only what was not delivered. Then on to the next file.
  void end_file(const file_job &job) {
    if (job.failed[head_file_] && !s_->stats.stop) {
      search_stats &stats = s_->stats;
      stats.total_matches -= replay_.replayed;
      if (replay_.count_added)
        --stats.files_searched;
      skip_context skip{handler_, context_, replay_.replayed};
      search_file_at(AT_FDCWD, job.path(head_file_), job.path(head_file_), &s_->matcher, &stats,
                     handler_ ? skip_handler : nullptr, &skip, &scratch_, job.regular[head_file_]);
    }
    ++head_file_;
    replay_ = scan_replay{&s_->stats, s_->opts.max_results, written_, context_};
  }

  // Guarded by mu_: a directory is waiting to be read, within the bound.
  bool listing_ready() const { return !listings_.empty() && listed_entries_ < kListedEntries; }

  // Under mu_: the directory a worker reads next, the last queued (the
  // first entry of the latest directory read, as the walk goes depth first).
  std::shared_ptr<dir_task> take_listing() {
    while (listing_ready()) {
      std::shared_ptr<dir_task> t = std::move(listings_.back());
      listings_.pop_back();
      listing_count_.store(listings_.size());
      if (t->st == dir_task::state::queued && !t->abandoned) {
        t->st = dir_task::state::running;
        return t;
      }
    }
    return nullptr;
  }

  // Reads the task's directory and makes the tasks of its subdirectories,
  // without the mutex. `ahead`: on a worker, which reads a directory only
  // when no other task has claimed it. False when memory ran out.
  bool read_task(dir_task &t, bool ahead) {
    try {
      t.listing = walk_dir_listing{};
      t.children.clear();
      read_walk_dir(t.path.c_str(), t.len, t.name.c_str(), t.depth, &s_->opts,
                    t.parent_rules ? &*t.parent_rules : nullptr, ahead ? claim_dir : note_dir, this,
                    &cancel_flag_, &t.listing, t.parent_fs);
      const walk_dir_listing &l = t.listing;
      for (const walk_dir_listing::item &i : l.items) {
        if (!i.is_dir)
          continue;
        if (t.depth + 1 > search_depth_limit(&s_->opts)) {
          t.children.emplace_back(); // not entered, "Depth limit reached"
          continue;
        }
        auto c = std::make_shared<dir_task>();
        c->name = l.name(i);
        c->path.reserve(t.len + 1 + c->name.size());
        c->path.assign(t.path, 0, t.len);
        c->path += '/';
        c->path += c->name;
        c->len = c->path.size();
        c->depth = t.depth + 1;
        c->parent_fs = l.as_parent();
        if (l.ignores)
          c->parent_rules.emplace(*l.ignores);
        t.children.push_back(std::move(c));
      }
    } catch (const std::bad_alloc &) {
      t.listing = walk_dir_listing{};
      t.children.clear();
      return false;
    }
    return true;
  }

  // Under mu_: the task has been read (or not); its subdirectories are
  // queued for the workers, the first one last, unless the walk has
  // passed the task over.
  void end_read(dir_task &t, bool read) {
    const bool listed = read && !t.listing.claim_refused;
    t.st = listed ? dir_task::state::listed : dir_task::state::missed;
    t.read_ended.store(true, std::memory_order_release);
    if (t.abandoned) {
      t.children.clear();
      t.listing = walk_dir_listing{};
    } else if (listed) {
      t.counted = t.listing.items.size();
      listed_entries_ += t.counted;
      try {
        listings_.reserve(listings_.size() + t.children.size());
        for (auto c = t.children.rbegin(); c != t.children.rend(); ++c)
          if (*c)
            listings_.push_back(*c); // reserved: cannot fail
      } catch (const std::bad_alloc &) {
        // The walk reads them itself when it gets there.
      }
      listing_count_.store(listings_.size());
      if (listing_ready() && idle_ > waking_) {
        ++waking_;
        work_cv_.notify_one();
      }
    }
    if (walk_waits_)
      listed_cv_.notify_one();
  }

  // read_walk_dir's claim on a worker: only the first task to reach a
  // directory reads it ahead of the walk.
  static bool claim_dir(void *walk, dev_t dev, ino_t ino) {
    auto *w = static_cast<parallel_walk *>(walk);
    std::lock_guard lock(w->claim_mu_);
    return w->claimed_.insert(dir_id{dev, ino}).second;
  }
  // On the walk's thread: read it whatever claimed it; claim it too.
  static bool note_dir(void *walk, dev_t dev, ino_t ino) {
    claim_dir(walk, dev, ino);
    return true;
  }

  // Under mu_: the walk will not walk the task, nor anything below it.
  void abandon(dir_task &t) {
    t.abandoned = true;
    if (t.st != dir_task::state::listed && t.st != dir_task::state::missed)
      return; // queued (taken by no one now) or running (ended by its reader)
    for (const std::shared_ptr<dir_task> &c : t.children)
      if (c)
        abandon(*c);
    release(t);
  }

  // Under mu_: the task's entries are no longer needed.
  void release(dir_task &t) {
    const bool was_full = listed_entries_ >= kListedEntries;
    listed_entries_ -= t.counted;
    t.counted = 0;
    t.children.clear();
    t.listing = walk_dir_listing{};
    if (was_full && listing_ready() && idle_ > waking_) {
      ++waking_;
      work_cv_.notify_one();
    }
  }

  // The task read, here if no worker has begun it.
  // The task read: here if no worker has begun it, or if its worker is
  // late, in which case the walk reads the directory again into `own` and
  // walks that (what is returned), and the worker's reading is dropped.
  dir_task &await_listing(dir_task &t, std::shared_ptr<dir_task> &own) {
    std::unique_lock lock(mu_);
    dir_task *walked = &t;
    if (t.st == dir_task::state::queued) {
      t.st = dir_task::state::running;
      lock.unlock();
      const bool read = read_task(t, false);
      lock.lock();
      end_read(t, read);
    } else if (t.st == dir_task::state::running) {
      // A directory takes a worker some microseconds: less than a sleep and
      // a wake-up cost the walk, which waits on the CPU first.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
      for (unsigned i = 1; !t.read_ended.load(std::memory_order_acquire); ++i) {
        cpu_relax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
          break;
      }
      lock.lock();
      if (t.st == dir_task::state::running && take_over(t, own)) {
        // The worker is off the CPU (on a busy machine, for a time slice of
        // milliseconds) or in a large directory: the walk, which everything
        // else waits for, does not wait for it.
        walked = own.get();
        lock.unlock();
        const bool read = read_task(*own, false);
        lock.lock();
        end_read(*own, read);
      } else {
        walk_waits_ = true;
        listed_cv_.wait(lock, [&] { return t.st != dir_task::state::running; });
        walk_waits_ = false;
      }
    }
    // Queued directories and no worker awake to read them: wake or start one.
    if (listing_ready() && idle_ <= waking_ && starting_ == 0 && spawned_.load() < max_workers_ &&
        !spawn_failed_.load()) {
      ++starting_;
      lock.unlock();
      try_spawn();
    }
    return *walked;
  }

  // Under mu_: a task of the walk's own for the directory that `t`'s worker
  // is reading, which the walk will not walk. False when memory ran out.
  bool take_over(dir_task &t, std::shared_ptr<dir_task> &own) {
    try {
      own = std::make_shared<dir_task>();
      own->path = t.path;
      own->len = t.len;
      own->name = t.name;
      own->depth = t.depth;
      own->parent_fs = t.parent_fs;
      own->parent_rules = t.parent_rules; // read by the worker too: copied only
    } catch (const std::bad_alloc &) {
      own.reset();
      return false;
    }
    own->st = dir_task::state::running;
    abandon(t); // running: its worker ends it and keeps nothing of it
    return true;
  }

  // What the one-thread walk says of a directory or link it cannot read,
  // with "report_errors" and someone to take it, in the same place among
  // the files.
  void walk_failed(const char *format, const char *path, int err) {
    if (!s_->opts.report_errors || !s_->stats.on_error)
      return;
    const td_errno_text why(err);
    td_grep_set_last_error(format, path, why.str);
    walk_error(path, td_grep_get_last_error());
  }

  // What the walk leaves out by its own limits, with "report_errors" and
  // someone to take it.
  void walk_limited(const char *format, const char *path) {
    if (!s_->opts.report_errors || !s_->stats.on_error)
      return;
    td_grep_set_last_error(format, path);
    walk_error(path, td_grep_get_last_error());
  }

  void out_of_memory(const char *path) {
    td_grep_set_last_error("Out of memory walking '%s'", path);
    if (s_->opts.report_errors)
      walk_error(path, td_grep_get_last_error());
  }

  dir_task::state state_of(const dir_task &t) {
    std::lock_guard lock(mu_);
    return t.st;
  }

  // Walks the task's directory as walk_directory does, in its order.
  void walk_dir_task(dir_task &task, const walk_level *parent) {
    if (s_->stats.stop || search_deadline_passed(&s_->stats)) {
      std::lock_guard lock(mu_);
      abandon(task);
      return;
    }
    std::shared_ptr<dir_task> own;
    dir_task &t = await_listing(task, own);
    const walk_dir_listing &l = t.listing;
    const auto pass_over = [&] {
      std::lock_guard lock(mu_);
      abandon(t);
    };
    const auto read_here = [&] {
      const bool read = read_task(t, false);
      {
        std::lock_guard lock(mu_);
        end_read(t, read);
        if (!read)
          abandon(t);
      }
      if (!read)
        out_of_memory(t.path.c_str());
      return read;
    };
    // Memory ran out where it was read: read it here.
    if (state_of(t) == dir_task::state::missed && !l.claim_refused && !read_here())
      return;
    // A worker's shortage is not the search's: the directory is read here.
    if (!l.opened && is_shortage(l.open_error) && !read_here())
      return;
    if (!l.opened) {
      if (is_shortage(l.open_error) && !s_->opts.report_errors) {
        // Never silent, as on one thread.
        const td_errno_text why(l.open_error);
        td_grep_set_last_error("Cannot open directory '%s': %s", t.path.c_str(), why.str);
      } else if (l.open_error != 0) {
        walk_failed("Cannot open directory '%s': %s", t.path.c_str(), l.open_error);
      }
      pass_over();
      return;
    }
    const walk_level level{l.dev, l.ino, parent};
    for (const walk_level *p = parent; p; p = p->parent)
      if (p->dev == l.dev && p->ino == l.ino) {
        walk_limited("Recursive directory loop at '%s'", t.path.c_str());
        pass_over();
        return;
      }
    try {
      if (!entered_.insert(dir_id{l.dev, l.ino}).second) {
        pass_over();
        return;
      }
    } catch (const std::bad_alloc &) {
      out_of_memory(t.path.c_str());
      pass_over();
      return;
    }
    // Read ahead under another path, which comes later: read it for this one.
    if (l.claim_refused && !read_here())
      return;
    if (l.access_error != 0) {
      walk_failed("Cannot open directory '%s': %s", t.path.c_str(), l.access_error);
      pass_over();
      return;
    }
    std::string path;
    std::size_t child = 0, k = 0;
    try {
      path.reserve(SEARCH_PATH_SIZE);
      for (; k < l.items.size(); ++k) {
        if (s_->stats.stop)
          break;
        const walk_dir_listing::item &i = l.items[k];
        if (i.is_dir) {
          if (const std::shared_ptr<dir_task> c = t.children[child++]) {
            walk_dir_task(*c, &level);
          } else {
            path.assign(t.path, 0, t.len);
            path += '/';
            path += l.name(i);
            walk_limited("Depth limit reached at '%s'", path.c_str());
          }
          continue;
        }
        path.assign(t.path, 0, t.len);
        path += '/';
        path += l.name(i);
        if (i.too_long)
          walk_limited("Path too long: '%s'", path.c_str());
        else if (i.error != 0)
          walk_failed("Cannot open file '%s': %s", path.c_str(), i.error);
        else
          visit(AT_FDCWD, path.c_str(), path.c_str(), i.known_regular);
      }
    } catch (const std::bad_alloc &) {
      out_of_memory(t.path.c_str());
    }
    std::lock_guard lock(mu_);
    for (; child < t.children.size(); ++child)
      if (t.children[child])
        abandon(*t.children[child]);
    release(t);
  }

  void scan_here(int dir_fd, const char *name, const char *path, bool known_regular) {
    search_file_at(dir_fd, name, path, &s_->matcher, &s_->stats, handler_, context_, &scratch_,
                   known_regular);
    caller_serial_ = td_grep_last_error_serial();
  }

  void drain() {
    hand_out();
    while (!s_->stats.stop && !window_.empty())
      advance_head(true);
  }

  // The walk itself set a last-error text: while files before it are still
  // pending, their texts would replace it, so it is replayed after them.
  void note_walk_message() {
    if (td_grep_last_error_serial() == caller_serial_)
      return;
    caller_serial_ = td_grep_last_error_serial();
    if (window_.empty() && !gathering_)
      return;
    char text[TD_LAST_ERROR_SIZE];
    std::memcpy(text, td_grep_get_last_error(), sizeof text);
    hand_out();
    try {
      auto job = std::make_unique<file_job>();
      job->paths = text;
      job->is_message = true;
      job->done = true;
      std::lock_guard lock(mu_);
      window_.push_back(std::move(job));
    } catch (const std::bad_alloc &) {
      drain();
      td_grep_set_last_error("%s", text);
      caller_serial_ = td_grep_last_error_serial();
    }
  }

public:
  // The walk could not read a directory: reported in its place among the
  // files still pending.
  void walk_error(const char *path, const char *message) {
    caller_serial_ = td_grep_last_error_serial();
    if (window_.empty() && !gathering_) {
      report_error(path, message);
      return;
    }
    try {
      auto job = std::make_unique<file_job>();
      job->paths = message;
      job->error_path = path;
      job->is_message = true;
      job->done = true;
      hand_out();
      std::lock_guard lock(mu_);
      window_.push_back(std::move(job));
    } catch (const std::bad_alloc &) {
      const std::string text = message, where = path; // drain may set other texts
      drain();
      td_grep_set_last_error("%s", text.c_str());
      caller_serial_ = td_grep_last_error_serial();
      report_error(where.c_str(), text.c_str());
    }
  }

private:
  void report_error(const char *path, const char *message) {
    const search_stats &st = s_->stats;
    if (st.on_error)
      st.on_error(st.event_context, path, message);
  }

  // Ends the workers: at once when `cancel`, else once nothing is queued.
  void stop_workers(bool cancel) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      ending_.store(true);
      if (cancel) {
        cancel_ = true;
        cancel_flag_.store(true, std::memory_order_relaxed);
      }
    }
    work_cv_.notify_all();
    room_cv_.notify_all();
    {
      // No worker starts another from now on, so threads_ holds still.
      std::lock_guard spawn_lock(spawn_mu_);
      spawn_closed_ = true;
    }
    for (const pthread_t t : threads_)
      pthread_join(t, nullptr);
    threads_.clear();
  }

  search_session *s_;
  match_handler handler_;
  written_match_handler written_;
  void *context_;
  match_format format_;
  std::size_t piece_bytes_;
  std::chrono::microseconds head_patience_;
  std::size_t max_workers_;
  int64_t deadline_ms_; // the search's, for the workers' scans
  int32_t timeout_ms_;
  locale_t locale_;
  uint64_t caller_serial_; // this thread's last-error serial as last replayed
  scan_scratch scratch_; // for the files the caller's thread scans itself
  std::unique_ptr<file_job> gathering_; // the run being gathered, not yet handed out
  std::size_t head_file_ = 0;           // the head's file being replayed
  scan_replay replay_{&s_->stats, s_->opts.max_results, written_, context_};

  std::mutex mu_;
  std::condition_variable work_cv_; // workers: a run is queued, or the search ends
  std::condition_variable head_cv_; // caller: the head has a piece or is done
  std::condition_variable room_cv_; // workers: the window has room for a piece
  // Handed out and not yet replayed, in walk order; written only by the
  // caller's thread, under the mutex.
  std::deque<std::unique_ptr<file_job>> window_;
  // Runs the caller's thread took over: the one it scans that no worker
  // took, and those whose workers have not yet left them.
  std::unique_ptr<file_job> scanning_;
  std::vector<std::unique_ptr<file_job>> retired_;
  std::deque<file_job *> queued_; // not yet taken by a worker, in walk order
  std::size_t window_files_ = 0;
  std::size_t pending_bytes_ = 0;
  int32_t idle_ = 0;
  int32_t waking_ = 0; // workers woken that have not yet run
  bool closing_ = false;
  bool cancel_ = false;
  std::atomic<bool> cancel_flag_{false}; // cancel_, read by scans between matches
  // For workers that spin instead of sleeping: queued_.size(), how many
  // spin, and closing_ or cancel_.
  std::atomic<std::size_t> queued_count_{0};
  std::atomic<int32_t> spinning_{0};
  std::atomic<bool> ending_{false};
  // The workers and their matchers, under spawn_mu_ (reserved: they never
  // move); spawned_ is threads_.size(). starting_ (under mu_): workers
  // asked for that have not yet reached their loop.
  std::mutex spawn_mu_;
  std::vector<std::unique_ptr<search_matcher>> matchers_;
  // One read buffer for every file of a worker, freed only after the
  // joins: freeing one returns its pages to the kernel, which then stops
  // every CPU the search runs on, and all workers end at once.
  std::vector<std::unique_ptr<scan_scratch>> scratches_;
  std::vector<std::unique_ptr<worker_start>> starts_;
  std::vector<pthread_t> threads_;
  worker_stacks stacks_; // unmapped after the joins, with the walk
  bool stacks_mapped_ = false;
  // The CPUs the caller's thread may run on, which its workers keep.
  cpu_set_t cpus_{};
  bool cpus_known_ = false;
  std::atomic<std::size_t> spawned_{0};
  std::atomic<bool> spawn_failed_{false};
  std::atomic<int32_t> copying_{0}; // workers started that have not yet taken their own descriptor table
  bool spawn_closed_ = false;
  int32_t starting_ = 0;

  // The directories read ahead of the walk, under mu_: queued (the walk
  // may take one before a worker does), their entries and whether the
  // walk waits for one. listing_count_ is listings_.size(), for spinners.
  std::vector<std::shared_ptr<dir_task>> listings_;
  std::size_t listed_entries_ = 0;
  bool walk_waits_ = false;
  std::condition_variable listed_cv_; // the walk: a directory has been read
  std::atomic<std::size_t> listing_count_{0};
  // Directories some task has read or is reading (claim_mu_), and those
  // the walk has entered (its thread only).
  std::mutex claim_mu_;
  std::unordered_set<dir_id, dir_id_hash> claimed_;
  std::unordered_set<dir_id, dir_id_hash> entered_;
};

} // namespace

int32_t search_worker_count(const grep_opts *opts) {
  int64_t n = opts->threads;
  if (n == GREP_OPTS_THREADS_ALL)
    n = sysconf(_SC_NPROCESSORS_ONLN);
  n = std::min<int64_t>(n, GREP_OPTS_MAX_THREADS);
  return n >= 2 ? static_cast<int32_t>(n) : 0;
}

void search_tree_parallel(search_session *s, int32_t workers, match_handler handler,
                          written_match_handler written, void *context, match_format format,
                          std::size_t piece_bytes, std::chrono::microseconds head_patience) {
  std::optional<parallel_walk> walk;
  try {
    walk.emplace(s, workers, handler, written, context, format, piece_bytes, head_patience);
  } catch (const std::bad_alloc &) {
    search_directory_posix(s->root_path, &s->matcher, &s->stats, handler, context, 0);
    return;
  }
  walk->walk_tree();
  walk->finish();
}
