// Standard output through one buffer of the tool's own: it goes out in one
// write per large block, at a flush, or per line where a line is asked for.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

class output_buffer {
public:
  // `fd` is written to; with `per_line` every end_line() flushes.
  explicit output_buffer(int fd = 1, bool per_line = false) : fd_(fd), per_line_(per_line) {}
  output_buffer(const output_buffer &) = delete;
  output_buffer &operator=(const output_buffer &) = delete;
  ~output_buffer() { flush(); }

  void put(std::string_view s) {
    if (s.size() > kSize - used_) {
      flush();
      if (s.size() >= kSize) {
        write_all(s.data(), s.size());
        return;
      }
    }
    std::memcpy(data_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void put(char c) {
    if (used_ == kSize)
      flush();
    data_[used_++] = c;
  }
  // A decimal number.
  void put_number(long long n);
  // Room for `n` bytes at the end of the buffer, written through the
  // pointer and kept by commit(); null when `n` is larger than the buffer.
  char *room(std::size_t n) {
    if (n > kSize)
      return nullptr;
    if (n > kSize - used_)
      flush();
    return data_ + used_;
  }
  void commit(const char *end) { used_ = static_cast<std::size_t>(end - data_); }
  // Writes the decimal digits of `n` at `at`; returns the end.
  static char *write_number(char *at, long long n);
  // A line has ended: with `per_line`, it goes out now.
  void end_line() {
    if (per_line_)
      flush();
  }
  // The errno of the first write that failed, or 0; what comes after it
  // is dropped.
  int error() const { return error_; }
  void flush() {
    if (used_ > 0)
      write_all(data_, used_);
    used_ = 0;
  }

private:
  static constexpr std::size_t kSize = std::size_t{64} << 10;
  void write_all(const char *p, std::size_t n);

  int fd_;
  bool per_line_;
  int error_ = 0;
  std::size_t used_ = 0;
  char data_[kSize];
};
