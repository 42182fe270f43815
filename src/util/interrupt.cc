/*
 * Keeps the first interrupting signal in one process-wide atomic. noteInterrupt sets it while
 * holding the mutex that sleepers wait on, so a sleeper that has just tested the flag cannot miss
 * the wake-up.
 */
#include "util/interrupt.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pelorin {

namespace {

struct InterruptState {
  std::atomic<int> signal{0};
  std::mutex mu;
  std::condition_variable wake;
};

InterruptState& state() {
  static InterruptState s;
  return s;
}

}  // namespace

void noteInterrupt(int signal) {
  InterruptState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    int none = 0;
    s.signal.compare_exchange_strong(none, signal);
  }
  s.wake.notify_all();
}

bool runInterrupted() { return state().signal.load() != 0; }

int interruptSignal() { return state().signal.load(); }

bool sleepUnlessInterrupted(std::chrono::milliseconds d) {
  InterruptState& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  // wait_for returns the predicate, true when interrupted, so the result is negated.
  return !s.wake.wait_for(lock, d, [&] { return s.signal.load() != 0; });
}

}  // namespace pelorin
