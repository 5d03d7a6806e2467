/*
 * Worker threads claim indexes from a shared counter and mark each one finished under a mutex,
 * while the calling thread waits for index 0, 1, 2 and so on and hands each over.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace gorv::util {

std::size_t defaultWorkers() {
  // hardware_concurrency() may give 0 when the number is unknown; that counts as one core and
  // gives two workers.
  std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(2 * cores, 2, 16);
}

void forEachOrdered(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void(std::size_t)>& ready) {
  workers = std::min(workers, count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      ready(i);
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finishedOne;
  std::vector<char> finished(count, 0);
  // Declared last, so destroyed first: the threads are joined before the state they share goes.
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) {
        work(i);
        {
          std::lock_guard lock(mutex);
          finished[i] = 1;
        }
        finishedOne.notify_one();
      }
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      finishedOne.wait(lock, [&] { return finished[i] != 0; });
    }
    ready(i);
  }
}

}  // namespace gorv::util
