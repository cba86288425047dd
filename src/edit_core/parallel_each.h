// Work of a batch spread over threads: one item per file, each independent.
#pragma once

#include <cstddef>
#include <functional>

// Runs fn(i) once for every i below `count`, on the calling thread and up to
// `most` - 1 more (fewer for few items: at least `per_thread` items each;
// none when a thread cannot be started), and returns when all have run.
// `fn` must not throw.
void parallel_each(std::size_t count, std::size_t most, std::size_t per_thread,
                   const std::function<void(std::size_t)> &fn);

// The threads a batch's file work may use: one per online CPU, up to 16.
std::size_t batch_threads();
