/*
 * Threads draw indices from one shared counter, so a slow item delays only the thread running it.
 */
#include "edit_core/parallel_each.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

void parallel_each(std::size_t count, std::size_t most, std::size_t per_thread,
                   const std::function<void(std::size_t)> &fn) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      fn(i);
  };
  // With count 10, most 8 and per_thread 4 this is 2: one helper plus the caller.
  const std::size_t wanted = std::min(most, count / std::max<std::size_t>(per_thread, 1));
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(wanted > 1 ? wanted - 1 : 0);
    for (std::size_t t = 1; t < wanted; ++t)
      helpers.emplace_back(work);
  } catch (const std::system_error &) {
    // Fewer helpers: the items are shared by those that started.
  } catch (const std::bad_alloc &) {
  }
  // The joins below must follow, since helpers use `next` and `fn` by reference.
  work();
  for (std::thread &h : helpers)
    h.join();
}

std::size_t batch_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when unknown; that becomes 1.
  return std::clamp<std::size_t>(n, 1, 16);
}
