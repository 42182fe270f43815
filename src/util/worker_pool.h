// Bounded fan-out: "one worker per item, at most N at once" done with a fixed
// set of N threads that pull items from a shared index, so a list of 10,000
// pods never means 10,000 threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "util/progress.h"

namespace pelorin {

/// Calls `work(i)` for every i in [0, count), on at most `limit` threads at
/// once, and returns when every call has returned. Items start in index order.
/// The items count on the calling thread's ProgressTask, when it has one.
inline void forEachBounded(size_t count, size_t limit, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  size_t threads = std::min(count, std::max<size_t>(limit, 1));
  std::atomic<size_t> next{0};
  ProgressTask* task = ProgressTask::current();
  if (task) task->addTotal(count);
  auto loop = [&] {
    ProgressBinding binding(task);
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (task) task->itemStarted();
      work(i);
      if (task) task->itemFinished();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (auto& th : pool) th.join();
}

}  // namespace pelorin
