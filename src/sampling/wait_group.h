// A counter of running tasks that one thread can wait on until it is zero,
// shared by the capture workers of a sampling point and the resource task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelorin {

class WaitGroup {
 public:
  /// Adds `n` running tasks.
  void add(int64_t n = 1);
  /// Marks one task as finished; wakes the waiters when the count reaches zero.
  void done();
  /// Blocks until the count is zero (returns at once when it already is).
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int64_t count_ = 0;
};

}  // namespace pelorin
