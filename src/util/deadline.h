// One time limit for a whole stage, shared by all of its workers, so that
// many slow answers cost the stage's limit and not the sum of their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace pelorin {

class StageDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// A deadline `budget` from now.
  explicit StageDeadline(std::chrono::milliseconds budget) : at_(Clock::now() + budget) {}

  /// Whether the deadline has passed.
  bool passed() const { return Clock::now() >= at_; }

  /// The time left, in milliseconds; 0 once passed.
  int64_t leftMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return left > 0 ? left : 0;
  }

  /// The limit of one call: `perCallSec`, or the whole seconds left when
  /// fewer (rounded up, at least 1); 0 once the deadline has passed, when no
  /// call should start.
  int64_t limitSec(int64_t perCallSec) const {
    int64_t left = leftMs();
    if (left == 0) return 0;
    int64_t sec = (left + 999) / 1000;
    return sec < perCallSec ? sec : perCallSec;
  }

 private:
  Clock::time_point at_;
};

}  // namespace pelorin
