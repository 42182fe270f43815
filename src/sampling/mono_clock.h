// The clock that sampling reads are timed on.
#pragma once

#include <chrono>

namespace pelorin {

/// Seconds on a monotonic clock (steady_clock): only differences between two
/// readings mean anything.
inline double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace pelorin
