/*
 * Runs forEachBounded over 25 items with limits 1, 3 and 10. Each run records every index and the
 * highest number of callbacks running at once, then checks that each index came once and that the
 * peak never passed the limit. Zero items must call nothing.
 */
#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

namespace pelorin {
namespace {

TEST(ForEachBounded, EveryItemOnceAndNeverMoreThanTheLimit) {
  for (size_t limit : {1u, 3u, 10u}) {
    std::mutex mu;
    std::multiset<size_t> seen;
    std::atomic<int> running{0}, peak{0};
    forEachBounded(25, limit, [&](size_t i) {
      int now = ++running;
      int p = peak.load();
      // Raises peak only while now exceeds it. A failed exchange reloads p with the newer value
      // and retries.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // The sleep keeps the calls overlapping, so the limit is actually reached.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      std::lock_guard<std::mutex> lock(mu);
      seen.insert(i);
    });
    EXPECT_EQ(seen.size(), 25u);
    for (size_t i = 0; i < 25; ++i) EXPECT_EQ(seen.count(i), 1u);
    EXPECT_LE(peak.load(), static_cast<int>(limit));
  }
  forEachBounded(0, 5, [](size_t) { FAIL(); });
}

}  // namespace
}  // namespace pelorin
