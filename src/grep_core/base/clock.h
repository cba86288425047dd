// The monotonic clock of searches: durations and time budgets.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock.
int64_t td_time_ms();
