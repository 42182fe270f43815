#include "sampling/timed_steps.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "sampling/mono_clock.h"
#include "util/interrupt.h"
#include "util/progress.h"

namespace pelorin {

namespace {

using Due = std::pair<double, size_t>;  // (due time, item)

std::chrono::steady_clock::time_point clockPoint(double sec) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(sec)));
}

}  // namespace

void runTimedSteps(size_t items, size_t workers,
                   const std::function<std::optional<double>(size_t item)>& step) {
  if (items == 0) return;
  std::mutex mu;
  std::condition_variable changed;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
  const double now = monotonicSeconds();
  for (size_t i = 0; i < items; ++i) due.push({now, i});
  size_t running = 0;
  // The status line counts pods: one is done when its last step is, and
  // failed when any of its steps was.
  ProgressTask* task = ProgressTask::current();
  if (task) task->addTotal(items);
  std::vector<char> failed(items, 0);

  auto loop = [&] {
    ProgressBinding binding(task);
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      if (due.empty()) {
        if (running == 0) break;
        changed.wait(lock);
        continue;
      }
      const Due next = due.top();
      if (next.first > monotonicSeconds() && !runInterrupted()) {
        // Woken early when an earlier step is queued or the last one ends;
        // an interruption is looked for every 200 ms, after which every step
        // is due at once (its commands are not started: it only finishes).
        changed.wait_until(lock,
                           std::min(clockPoint(next.first), clockPoint(monotonicSeconds() + 0.2)));
        continue;
      }
      due.pop();
      ++running;
      lock.unlock();
      if (task) task->stepStarted();
      std::optional<double> after = step(next.second);
      const bool stepFailed = task && task->stepEnded();
      lock.lock();
      --running;
      if (stepFailed) failed[next.second] = 1;
      if (after) {
        due.push({*after, next.second});
      } else if (task) {
        task->itemDone(failed[next.second] != 0);
      }
      changed.notify_all();
    }
    changed.notify_all();
  };
  std::vector<std::thread> pool;
  const size_t threads = std::min(items, std::max<size_t>(workers, 1));
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (auto& th : pool) th.join();
}

}  // namespace pelorin
