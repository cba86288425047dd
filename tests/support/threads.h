// The one thread harness of the tests: many host threads calling at once.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Runs body(i) for i in [0, count), each on a thread of its own, all started
// together; returns the sum of the failures the bodies counted (each body
// returns its own count).
template <class Body> int run_on_threads(int count, Body body) {
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      while (!go.load())
        std::this_thread::yield();
      failures += body(i);
    });
  go = true;
  for (auto &t : threads)
    t.join();
  return failures.load();
}
