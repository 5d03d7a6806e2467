// Work spread over a few threads, with the results handed back in order.
#pragma once

#include <cstddef>
#include <functional>

namespace gorv::util {

// Workers for work that mostly waits on child processes: two per core, at
// least two, at most sixteen.
std::size_t defaultWorkers();

// Runs work(i) for every i below `count` on up to `workers` threads, and
// calls ready(i) on the calling thread in index order, each as soon as i and
// every index before it are done. `work` must not throw; it may run on any
// thread, so it touches only what belongs to its index (or is locked).
void forEachOrdered(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void(std::size_t)>& ready);

}  // namespace gorv::util
