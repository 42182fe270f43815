/*
 * Counts running tasks under one mutex; done() clamps the count at zero and wakes the waiters, and
 * wait() sleeps until it reads zero.
 */
#include "sampling/wait_group.h"

namespace pelorin {

void WaitGroup::add(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  count_ += n;
}

void WaitGroup::done() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--count_ <= 0) {
    count_ = 0;
    zero_.notify_all();
  }
}

void WaitGroup::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace pelorin
