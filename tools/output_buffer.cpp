#include "output_buffer.h"

#include <unistd.h>

#include <cerrno>

char *output_buffer::write_number(char *out, long long n) {
  char digits[24];
  std::size_t at = sizeof digits;
  unsigned long long v = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  do
    digits[--at] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  if (n < 0)
    digits[--at] = '-';
  std::memcpy(out, digits + at, sizeof digits - at);
  return out + (sizeof digits - at);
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
