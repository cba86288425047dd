// The native half of the package: the library's exports, loaded with
// dlopen, run off the JavaScript thread. search() and the edits are jobs of
// libuv's thread pool; a stream runs on a thread of its own (it may wait for
// its consumer as long as the consumer likes, which must not hold a pool
// thread that fs and other searches need) and hands its matches over
// through a thread-safe function. Argument checks and the shaping of
// results are done in lib/, which passes only buffers and integers here.

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <napi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "tandrel_grep.h"

namespace {

// The library's exports, resolved once per process: every environment
// (the main thread and each worker thread) uses the same library.
struct Library {
  std::string path;
  decltype(&grep_version) version = nullptr;
  decltype(&grep_last_error) last_error = nullptr;
  decltype(&grep_search_each) search_each = nullptr;
  decltype(&grep_replace_lines) replace_lines = nullptr;
  decltype(&grep_batch_replace_json) batch_replace_json = nullptr;
  decltype(&grep_read_lines) read_lines = nullptr;
};

std::mutex library_mutex;
const Library *library = nullptr;  // never unloaded: streams may outlive an environment

template <typename F>
bool resolve(void *handle, const char *name, F &slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

// Loads the library at path, or keeps the one loaded before. Returns the
// path of the library in use, or throws with the loader's reason.
Napi::Value Load(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  std::string path = info[0].As<Napi::String>();
  std::lock_guard<std::mutex> lock(library_mutex);
  if (library == nullptr) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *reason = dlerror();
      throw Napi::Error::New(env, reason != nullptr ? reason : "dlopen failed");
    }
    auto lib = std::make_unique<Library>();
    lib->path = path;
    const char *missing = nullptr;
    if (!resolve(handle, "grep_version", lib->version)) missing = "grep_version";
    else if (!resolve(handle, "grep_last_error", lib->last_error)) missing = "grep_last_error";
    else if (!resolve(handle, "grep_search_each", lib->search_each)) missing = "grep_search_each";
    else if (!resolve(handle, "grep_replace_lines", lib->replace_lines)) missing = "grep_replace_lines";
    else if (!resolve(handle, "grep_batch_replace_json", lib->batch_replace_json)) missing = "grep_batch_replace_json";
    else if (!resolve(handle, "grep_read_lines", lib->read_lines)) missing = "grep_read_lines";
    if (missing != nullptr) {
      dlclose(handle);
      throw Napi::Error::New(env, path + ": not the tandrel-grep library (no " + missing + ")");
    }
    library = lib.release();
  }
  return Napi::String::New(env, library->path);
}

const Library &Lib(Napi::Env env) {
  std::lock_guard<std::mutex> lock(library_mutex);
  if (library == nullptr) throw Napi::Error::New(env, "the library is not loaded");
  return *library;
}

// A text argument: a Buffer's bytes (lib/ has refused NUL bytes), or null.
std::optional<std::string> Bytes(const Napi::Value &value) {
  if (value.IsNull() || value.IsUndefined()) return std::nullopt;
  auto buffer = value.As<Napi::Buffer<char>>();
  return std::string(buffer.Data(), buffer.Length());
}

const char *CStr(const std::optional<std::string> &text) {
  return text ? text->c_str() : nullptr;
}

std::string Text(const char *text) { return text != nullptr ? std::string(text) : std::string(); }

// What a job gives back: [text or null, last-error text or null].
struct Outcome {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// One call of the library on a thread of libuv's pool, as a promise. The
// last-error text is read on that thread, right after the call.
class Job : public Napi::AsyncWorker {
 public:
  Job(Napi::Env env, std::function<void(Outcome &)> work)
      : Napi::AsyncWorker(env, "tandrel-grep"),
        deferred_(Napi::Promise::Deferred::New(env)),
        work_(std::move(work)) {}

  Napi::Promise Promise() const { return deferred_.Promise(); }

  void Execute() override { work_(outcome_); }

  void OnOK() override {
    Napi::Env env = Env();
    auto result = Napi::Array::New(env, 2);
    result.Set(0u, outcome_.text ? Napi::String::New(env, *outcome_.text) : env.Null());
    result.Set(1u, outcome_.error ? Napi::String::New(env, *outcome_.error) : env.Null());
    deferred_.Resolve(result);
  }

  void OnError(const Napi::Error &error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  std::function<void(Outcome &)> work_;
  Outcome outcome_;
};

Napi::Value Queue(Napi::Env env, std::function<void(Outcome &)> work) {
  auto *job = new Job(env, std::move(work));  // deletes itself once settled
  Napi::Promise promise = job->Promise();
  job->Queue();
  return promise;
}

Napi::Value ReplaceLines(const Napi::CallbackInfo &info) {
  const Library &lib = Lib(info.Env());
  auto path = Bytes(info[0]);
  int start = info[1].As<Napi::Number>().Int32Value();
  int end = info[2].As<Napi::Number>().Int32Value();
  auto text = Bytes(info[3]);
  return Queue(info.Env(), [&lib, path, start, end, text](Outcome &out) {
    if (lib.replace_lines(CStr(path), start, end, CStr(text)) != 0)
      out.error = Text(lib.last_error());
  });
}

Napi::Value BatchReplaceJson(const Napi::CallbackInfo &info) {
  const Library &lib = Lib(info.Env());
  auto instructions = Bytes(info[0]);
  return Queue(info.Env(), [&lib, instructions](Outcome &out) {
    out.text = Text(lib.batch_replace_json(CStr(instructions)));
    // lib/ tells the input failures by their fixed reports; their reason is
    // the last-error text, which only this thread can read.
    out.error = Text(lib.last_error());
  });
}

// The message a read without a path sets. No call clears the last-error
// text, so it is set before a read that may rightly give an empty excerpt;
// a read of a real path that fails always sets another.
constexpr char kReadSentinel[] = "Missing file_path";

Napi::Value ReadLines(const Napi::CallbackInfo &info) {
  const Library &lib = Lib(info.Env());
  auto path = Bytes(info[0]);
  int start = info[1].As<Napi::Number>().Int32Value();
  int end = info[2].As<Napi::Number>().Int32Value();
  return Queue(info.Env(), [&lib, path, start, end](Outcome &out) {
    bool may_be_empty = start <= 0 && path && !path->empty();
    if (may_be_empty) lib.read_lines(nullptr, 0, 0);
    std::string text = Text(lib.read_lines(CStr(path), start, end));
    if (text.empty() && !(may_be_empty && std::strcmp(lib.last_error(), kReadSentinel) == 0)) {
      out.error = Text(lib.last_error());
      return;
    }
    out.text = std::move(text);
  });
}

Napi::Value Version(const Napi::CallbackInfo &info) {
  return Napi::String::New(info.Env(), Lib(info.Env()).version());
}

// The system's reason texts, which the library quotes after a file's name:
// [[errno, strerror(errno)], ...].
Napi::Value ErrnoTexts(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  auto table = Napi::Array::New(env);
  uint32_t n = 0;
  for (int code = 1; code < 134; ++code) {
    auto entry = Napi::Array::New(env, 2);
    entry.Set(0u, Napi::Number::New(env, code));
    // strerror, as the library words them (in this process's locale).
    entry.Set(1u, Napi::String::New(env, std::strerror(code)));
    table.Set(n++, entry);
  }
  return table;
}

// A stream of matches. The library calls back on the stream's thread with
// each match as a structure; its fields are copied into batches of at most
// kBatch matches (or kBatchBytes) until the JavaScript side takes them, one
// batch a take, and makes the match objects. The thread stops taking
// matches while kMaxPending matches (or kMaxPendingBytes) wait, so a
// consumer that pauses holds the search within that of what it has read; a
// stop makes the callback ask the library to stop. The room beyond one
// batch is for a threaded search, whose matches come in bursts on the
// thread that also walks the tree: while that thread waits for the
// consumer, the workers run out of files.
constexpr size_t kBatch = 1024;
constexpr size_t kBatchBytes = size_t{1} << 20;
constexpr size_t kMaxPending = 16 * kBatch;
constexpr size_t kMaxPendingBytes = size_t{8} << 20;
constexpr std::chrono::milliseconds kWakeGap{1};  // lib/ polls after as long

// The matches found and not yet taken, in flat buffers that keep their
// room from one batch to the next: a match costs appends, no allocation of
// its own, on the search's thread and on the JavaScript thread alike.
constexpr size_t kFields = 8;  // numbers per match, see MatchBatch

struct Pending {
  std::vector<std::string> files;  // a file's name once for its run of matches
  std::vector<int32_t> numbers;    // kFields per match
  std::string texts;               // each match's line, then "\n"
  std::string contexts;            // each context line, then "\n"
  std::vector<int32_t> subs;       // col, len of every submatch, in order
  std::vector<std::string> messages;  // each GREP_EVENT_ERROR's text, in order
  size_t bytes = 0;

  size_t size() const { return numbers.size() / kFields; }
  bool empty() const { return numbers.empty(); }
  void clear() {
    files.clear();
    numbers.clear();
    texts.clear();
    contexts.clear();
    subs.clear();
    messages.clear();
    bytes = 0;
  }
};

// The options text with "cancel_fd": fd first, for a search that a stop must
// end at once, not at its next match (the library looks at the descriptor
// between files and every few lines). lib/ gives an object or nothing.
std::optional<std::string> WithCancelFd(const std::optional<std::string> &options, int fd) {
  const std::string member = "\"cancel_fd\":" + std::to_string(fd);
  if (!options || options->empty()) return "{" + member + "}";
  const size_t open = options->find_first_not_of(" \t\r\n");
  if (open == std::string::npos || (*options)[open] != '{') return options;
  const size_t next = options->find_first_not_of(" \t\r\n", open + 1);
  const bool empty = next != std::string::npos && (*options)[next] == '}';
  return options->substr(0, open + 1) + member + (empty ? "" : ",") + options->substr(open + 1);
}

struct StreamState {
  ~StreamState() {
    if (cancel_fd >= 0) close(cancel_fd);
  }

  // The library's stop: readable once the stream is stopped. -1 when none
  // could be made (the search then stops at its next match).
  int cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // Any thread; the descriptor lives as long as the state.
  void Cancel() const {
    if (cancel_fd >= 0) eventfd_write(cancel_fd, 1);
  }

  std::mutex mutex;
  std::condition_variable room;  // pending has room again, or stop
  // The batches not yet taken, in order; the last one is being filled. Each
  // taken batch's buffers come back through `spare` for their room.
  std::deque<Pending> pending;
  std::vector<Pending> spare;
  size_t pending_count = 0;  // matches and events in `pending`
  size_t pending_bytes = 0;
  bool wanted = false;         // the consumer waits for the next notification
  bool looks_again = false;    // and will take() again by itself within kWakeGap
  bool notify_queued = false;  // a notification is on its way to it
  bool stop = false;
  bool done = false;
  bool closed = false;  // the thread-safe function is gone (JavaScript thread only)
  int64_t count = 0;
  std::string error;
  std::optional<std::string> summary;  // the closing counters search() asks for
  size_t max_pending = kMaxPending;
  size_t max_pending_bytes = kMaxPendingBytes;
  size_t batch = kBatch;
  size_t batch_bytes = kBatchBytes;
  size_t wake_batch = kBatch / 4;
  std::chrono::steady_clock::time_point last_notify{};
  Napi::ThreadSafeFunction notify;
  std::thread thread;

  // Called with the mutex held. A waiting consumer is woken by the first
  // match after a quiet spell at once, and then at most once per kWakeGap
  // or per wake_batch matches: a wake-up of the JavaScript thread for every
  // few matches of a dense search costs more than the matches. A match is
  // held back only from a consumer that said it will look again by itself
  // (it polls once, about kWakeGap after a batch): its timer may fire
  // before kWakeGap has passed here, and a match held back after that look
  // would wait for the next one, or for the end. The end always wakes it.
  void NotifyIfWanted(bool force = false) {
    if (!wanted || notify_queued) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && looks_again && pending_count < wake_batch && now - last_notify < kWakeGap) return;
    wanted = false;
    notify_queued = true;
    last_notify = now;
    notify.NonBlockingCall();
  }

  // Called with the mutex held: the batch the next match goes to.
  Pending &Filling() {
    if (pending.empty() || pending.back().size() >= batch || pending.back().bytes >= batch_bytes) {
      if (spare.empty()) {
        pending.emplace_back();
      } else {
        pending.push_back(std::move(spare.back()));
        spare.pop_back();
      }
    }
    return pending.back();
  }

  // Called with the mutex held, after a match or event went into p.
  void Added(const Pending &p, size_t bytes_before) {
    ++pending_count;
    pending_bytes += p.bytes - bytes_before;
  }

  // Called with the mutex held: drops what waits, memory and all.
  void Drop() {
    pending.clear();
    spare.clear();
    pending_count = pending_bytes = 0;
  }
};

int OnMatch(const grep_match *m, void *user_data) {
  auto *s = static_cast<StreamState *>(user_data);
  const bool has_event = m->size >= offsetof(grep_match, message_length) + sizeof m->message_length;
  std::unique_lock<std::mutex> lock(s->mutex);
  if (has_event && m->event == GREP_EVENT_SUMMARY) {
    // The search's last call: kept for result(), not a match.
    s->summary.emplace(m->message, m->message_length);
    return 0;
  }
  const auto room = [s] {
    return s->stop || (s->pending_count < s->max_pending && s->pending_bytes < s->max_pending_bytes);
  };
  if (!room()) {
    s->NotifyIfWanted(true);  // full: the consumer must take it now
    s->room.wait(lock, room);
  }
  if (s->stop) return 1;
  Pending &p = s->Filling();
  const size_t bytes_before = p.bytes;
  std::string_view file(m->file, m->file_length);
  if (p.files.empty() || p.files.back() != file) {
    p.files.emplace_back(file);
    p.bytes += file.size() + 32;
  }
  const auto file_index = static_cast<int32_t>(p.files.size() - 1);
  if (has_event && m->event != GREP_EVENT_MATCH) {
    p.numbers.insert(p.numbers.end(), {file_index, 0, 0, 0, 0, 0, m->event, 0});
    p.texts.push_back('\n');
    if (m->event == GREP_EVENT_ERROR) {
      p.messages.emplace_back(m->message != nullptr ? std::string_view(m->message, m->message_length)
                                                    : std::string_view());
      p.bytes += p.messages.back().size() + 32;
    }
    p.bytes += 64;
    s->Added(p, bytes_before);
    s->NotifyIfWanted();
    return 0;
  }
  const bool has_end = m->size >= offsetof(grep_match, end_col) + sizeof m->end_col;
  p.numbers.insert(p.numbers.end(),
                   {file_index, m->line, m->col, has_end ? m->end_line : 0, has_end ? m->end_col : 0,
                    static_cast<int32_t>(m->context_count), GREP_EVENT_MATCH,
                    static_cast<int32_t>(m->submatch_count)});
  p.texts.append(m->text, m->text_length);
  p.texts.push_back('\n');
  p.bytes += m->text_length + 64;
  for (size_t i = 0; i < m->context_count; ++i) {
    p.contexts.append(m->context[i].text, m->context[i].length);
    p.contexts.push_back('\n');
    p.bytes += m->context[i].length + 16;
  }
  for (size_t i = 0; i < m->submatch_count; ++i) {
    p.subs.push_back(m->submatches[i].col);
    p.subs.push_back(m->submatches[i].len);
  }
  p.bytes += m->submatch_count * 8;
  s->Added(p, bytes_before);
  s->NotifyIfWanted();
  return 0;
}

// A taken batch for lib/ to make the match objects from, with few calls
// into the engine (each costs more than a property set in JavaScript):
// [files, numbers, texts, contexts, submatches, messages] where
//   files       the file names, once for each run of matches in one file;
//   numbers     an Int32Array of eight per match: file index, line, col,
//               end_line, end_col (0 without "multiline"), context lines,
//               event (GREP_EVENT_FILE: a file without match; GREP_EVENT_ERROR:
//               an error, its text in messages), submatches;
//   texts       each match's line followed by "\n" (a line holds no break);
//   contexts    every match's context lines, each followed by "\n", or null;
//   submatches  an Int32Array of col, len of every submatch, or null;
//   messages    the errors' texts in order, or null.
// Texts that are not valid UTF-8 get U+FFFD for each maximal invalid
// sequence, as the library writes them in its JSON texts: V8's decoder
// substitutes as WHATWG decoders do, and a "\n" ends any sequence.
Napi::Array MatchBatch(Napi::Env env, const Pending &taken) {
  auto files = Napi::Array::New(env, taken.files.size());
  for (uint32_t i = 0; i < taken.files.size(); ++i) files.Set(i, Napi::String::New(env, taken.files[i]));
  auto numbers = Napi::Int32Array::New(env, taken.numbers.size());
  std::memcpy(numbers.Data(), taken.numbers.data(), taken.numbers.size() * sizeof(int32_t));
  Napi::Value subs = env.Null();
  if (!taken.subs.empty()) {
    auto list = Napi::Int32Array::New(env, taken.subs.size());
    std::memcpy(list.Data(), taken.subs.data(), taken.subs.size() * sizeof(int32_t));
    subs = list;
  }
  Napi::Value messages = env.Null();
  if (!taken.messages.empty()) {
    auto list = Napi::Array::New(env, taken.messages.size());
    for (uint32_t i = 0; i < taken.messages.size(); ++i)
      list.Set(i, Napi::String::New(env, taken.messages[i]));
    messages = list;
  }
  auto batch = Napi::Array::New(env, 6);
  batch.Set(0u, files);
  batch.Set(1u, numbers);
  batch.Set(2u, Napi::String::New(env, taken.texts));
  batch.Set(3u, taken.contexts.empty() ? env.Null() : Napi::String::New(env, taken.contexts));
  batch.Set(4u, subs);
  batch.Set(5u, messages);
  return batch;
}

class Stream : public Napi::ObjectWrap<Stream> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "Stream",
                       {InstanceMethod<&Stream::Take>("take"),
                        InstanceMethod<&Stream::Result>("result"),
                        InstanceMethod<&Stream::Stop>("stop"),
                        InstanceMethod<&Stream::Ref>("ref"),
                        InstanceMethod<&Stream::Unref>("unref")});
  }

  // new Stream(root, pattern, options, onNotify, onClose[, maxPending]):
  // starts the search; maxPending bounds the matches waiting to be taken.
  explicit Stream(const Napi::CallbackInfo &info) : Napi::ObjectWrap<Stream>(info) {
    Napi::Env env = info.Env();
    const Library &lib = Lib(env);
    auto root = Bytes(info[0]), pattern = Bytes(info[1]), options = Bytes(info[2]);
    // Shared: the finalizer must be copyable, a reference is not.
    auto on_close = std::make_shared<Napi::FunctionReference>(
        Napi::Persistent(info[4].As<Napi::Function>()));
    state_ = std::make_shared<StreamState>();
    if (state_->cancel_fd >= 0) options = WithCancelFd(options, state_->cancel_fd);
    if (info.Length() > 5 && info[5].IsNumber()) {
      // One batch of maxPending matches, for a consumer that takes them all.
      state_->max_pending = std::clamp<int64_t>(info[5].As<Napi::Number>().Int64Value(), 1, 1 << 20);
      state_->max_pending_bytes = std::max(kBatchBytes, state_->max_pending * 1024);
      state_->batch = state_->max_pending;
      state_->batch_bytes = state_->max_pending_bytes;
      state_->wake_batch = std::max<size_t>(state_->max_pending / 4, 1);
    }
    auto *context = new std::shared_ptr<StreamState>(state_);
    state_->notify = Napi::ThreadSafeFunction::New(
        env, info[3].As<Napi::Function>(), "tandrel-grep stream", 0, 1, context,
        [on_close](Napi::Env env, void *, std::shared_ptr<StreamState> *ctx) {
          std::shared_ptr<StreamState> s = std::move(*ctx);
          delete ctx;
          {
            // Also reached when the environment ends with the search still
            // running: it must not wait for a consumer that is gone.
            std::lock_guard<std::mutex> lock(s->mutex);
            s->stop = true;
          }
          s->Cancel();
          s->room.notify_all();
          if (s->thread.joinable()) s->thread.join();
          s->closed = true;
          if (env != nullptr) {
            try {
              on_close->Call({});
            } catch (const Napi::Error &) {
              // The environment is going away; nobody waits for the close.
            }
          }
        },
        static_cast<void *>(nullptr));
    state_->notify.Unref(env);
    std::shared_ptr<StreamState> s = state_;
    s->thread = std::thread([s, &lib, root = std::move(root), pattern = std::move(pattern),
                             options = std::move(options)] {
      int64_t count = lib.search_each(CStr(root), CStr(pattern), CStr(options), OnMatch, s.get());
      std::string error = count < 0 ? Text(lib.last_error()) : std::string();
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->done = true;
        s->count = count;
        s->error = std::move(error);
        s->NotifyIfWanted(true);
      }
      s->notify.Release();
    });
  }

  ~Stream() override {
    // Dropped without being drained: the thread must not wait for room.
    StopState();
  }

 private:
  void StopState() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
      state_->Drop();
    }
    state_->Cancel();
    state_->room.notify_all();
  }

  // The matches found since the last take, as a batch (see MatchBatch);
  // true when the search is over and all is taken; false when there is
  // nothing yet (the next match or the end will call onNotify). take(true):
  // when there is nothing yet, the caller will look again by itself soon,
  // so matches may be held back for it (see NotifyIfWanted).
  Napi::Value Take(const Napi::CallbackInfo &info) {
    Napi::Env env = info.Env();
    const bool looks_again = info.Length() > 0 && info[0].ToBoolean().Value();
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->looks_again = looks_again;
      // Whatever woke us (a notification or our own look), we are not
      // waiting now: no notification may be queued for a consumer that
      // has taken the end and may be gone by the time it would run.
      state_->notify_queued = false;
      state_->wanted = false;
      if (state_->pending.empty()) {
        if (state_->done || state_->stop) return Napi::Boolean::New(env, true);
        state_->wanted = true;
        return Napi::Boolean::New(env, false);
      }
      // The search goes on filling the emptied buffers of the last batch.
      state_->spare.push_back(std::move(taken_));
      taken_ = std::move(state_->pending.front());
      state_->pending.pop_front();
      state_->pending_count -= taken_.size();
      state_->pending_bytes -= taken_.bytes;
    }
    state_->room.notify_all();
    Napi::Array batch = MatchBatch(env, taken_);
    taken_.clear();
    return batch;
  }

  // [count, error or null, summary or null], once take() has said the
  // search is over; the summary is the closing counters' JSON text, given
  // only when the options asked for it and the search ran to its end.
  Napi::Value Result(const Napi::CallbackInfo &info) {
    Napi::Env env = info.Env();
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto result = Napi::Array::New(env, 3);
    result.Set(0u, Napi::Number::New(env, state_->count));
    result.Set(1u, state_->count < 0 ? Napi::String::New(env, state_->error) : env.Null());
    result.Set(2u, state_->summary ? Napi::String::New(env, *state_->summary) : env.Null());
    return result;
  }

  Napi::Value Stop(const Napi::CallbackInfo &info) {
    StopState();
    return info.Env().Undefined();
  }

  // While the consumer waits, the stream keeps the event loop alive; while
  // it does not, a stream left unread must not keep the process from ending.
  Napi::Value Ref(const Napi::CallbackInfo &info) {
    if (!state_->closed) state_->notify.Ref(info.Env());
    return info.Env().Undefined();
  }

  Napi::Value Unref(const Napi::CallbackInfo &info) {
    if (!state_->closed) state_->notify.Unref(info.Env());
    return info.Env().Undefined();
  }

  std::shared_ptr<StreamState> state_;
  Pending taken_;  // the last batch taken, kept for its room
};

class Binding : public Napi::Addon<Binding> {
 public:
  Binding(Napi::Env env, Napi::Object exports) {
    DefineAddon(exports,
                {InstanceValue("load", Napi::Function::New(env, Load)),
                 InstanceValue("version", Napi::Function::New(env, Version)),
                 InstanceValue("errnoTexts", Napi::Function::New(env, ErrnoTexts)),
                 InstanceValue("replaceLines", Napi::Function::New(env, ReplaceLines)),
                 InstanceValue("batchReplaceJson", Napi::Function::New(env, BatchReplaceJson)),
                 InstanceValue("readLines", Napi::Function::New(env, ReadLines)),
                 InstanceValue("Stream", Stream::Define(env))});
  }
};

}  // namespace

NODE_API_ADDON(Binding)
