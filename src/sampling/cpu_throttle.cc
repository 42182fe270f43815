/*
 * Turns reads of a cgroup's cumulative CFS counters into a throttled-period share and throttled
 * milliseconds per second. calcCpuThrottle compares two reads. QuietCpuWindows takes each resource
 * read through quietRead and adds the counter and time deltas since the previous known read to a
 * running sum. beforeTool closes the open window, so the gap across one of our tool runs is never
 * summed. throttle() then runs calcCpuThrottle from an all-zero read to that sum.
 */
#include "sampling/cpu_throttle.h"

#include <cmath>

namespace pelorin {

namespace {

double roundTo1Decimal(double v) { return std::round(v * 10) / 10; }

}  // namespace

std::optional<CpuThrottle> calcCpuThrottle(const PodInfo::CpuStatRead& first,
                                           const PodInfo::CpuStatRead& last) {
  const int64_t periods = last.Periods - first.Periods;
  const int64_t throttled = last.Throttled - first.Throttled;
  const double throttledMs = last.ThrottledMs - first.ThrottledMs;
  const double window = last.ReadTime - first.ReadTime;
  // The negated comparison rejects a window that is zero, negative or NaN.
  if (periods <= 0 || throttled < 0 || throttledMs < 0 || !(window > 0)) return std::nullopt;
  // A period ends throttled at most once; more throttled than elapsed
  // periods is no reading of one cgroup.
  if (throttled > periods) return std::nullopt;
  // Example: 30 throttled of 200 periods gives 15.0 percent, and 450 ms over a 30 s window gives
  // 15.0 ms per second.
  return CpuThrottle{roundTo1Decimal(100.0 * static_cast<double>(throttled) / periods),
                     roundTo1Decimal(throttledMs / window)};
}

void QuietCpuWindows::quietRead(const std::optional<CpuStatCounters>& c, double at) {
  // An unknown read between two known ones leaves the window whole.
  if (!c) return;
  const PodInfo::CpuStatRead read{c->periods, c->throttled, c->throttledMs, at};
  // A read whose counters fell, or whose time did not advance, adds nothing but still becomes the
  // base that the next window is measured from.
  if (last_ && read.Periods >= last_->Periods && read.Throttled >= last_->Throttled &&
      read.ThrottledMs >= last_->ThrottledMs && at > last_->ReadTime) {
    sum_.Periods += read.Periods - last_->Periods;
    sum_.Throttled += read.Throttled - last_->Throttled;
    sum_.ThrottledMs += read.ThrottledMs - last_->ThrottledMs;
    sum_.ReadTime += at - last_->ReadTime;
  }
  last_ = read;
}

void QuietCpuWindows::beforeTool(const std::optional<CpuStatCounters>& c, double at) {
  quietRead(c, at);
  // With no base left, the next quietRead only starts a window.
  last_.reset();
}

std::optional<CpuThrottle> QuietCpuWindows::throttle() const {
  return calcCpuThrottle(PodInfo::CpuStatRead{}, sum_);
}

}  // namespace pelorin
