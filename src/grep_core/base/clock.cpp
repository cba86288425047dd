/*
 * Reads CLOCK_MONOTONIC as whole milliseconds, dropping the remainder: 2 s and 5,999,999 ns give
 * 2005.
 */
#include "grep_core/base/clock.h"

#include <time.h>

int64_t td_time_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
