#include "output_buffer.h"

#include <unistd.h>

#include <cerrno>

char *output_buffer::write_number(char *out, long long n) {
  // Two digits a step from a table, written from the end: a line number
  // is written for every line printed.
  static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                   "8081828384858687888990919293949596979899";
  unsigned long long v = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  if (n < 0)
    *out++ = '-';
  std::size_t digits = 1;
  for (unsigned long long bound = 10; digits < 20 && v >= bound; bound *= 10)
    ++digits;
  char *at = out + digits;
  while (v >= 100) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    *--at = kPairs[pair + 1];
    *--at = kPairs[pair];
  }
  if (v >= 10) {
    *--at = kPairs[v * 2 + 1];
    *--at = kPairs[v * 2];
  } else {
    *--at = static_cast<char>('0' + v);
  }
  return out + digits;
}

void output_buffer::put_number(long long n) {
  char digits[24];
  put(std::string_view(digits, static_cast<std::size_t>(write_number(digits, n) - digits)));
}

void output_buffer::write_all(const char *p, std::size_t n) {
  // A closed pipe ends the tool by its signal; any other failure is kept
  // for the tool's exit status.
  while (n > 0 && error_ == 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}
