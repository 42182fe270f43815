// Series arithmetic of the diagnosis: extremes, safe ratios, and counters
// turned into per-second rates.
#pragma once

#include <cstdint>

#include "model/report.h"

namespace pelorin {

struct MinMax {
  double min = 0;
  double max = 0;
};

/// Smallest and largest value; (0, 0) for an absent or empty series.
MinMax calcMinMax(const List<double>& series);

/// numerator / denominator, or 0 when the denominator is 0 or negative.
double calcRatio(double numerator, double denominator);

/// Rewrites a series of cumulative byte counters into KiB per second, in
/// place and with the same length: value[i] = (value[i+1] - value[i]) / 1024
/// / gap[i] for i < n-1 (a counter that went back gives 0), and the last
/// value repeats the one before. gap[i] is the measured time between the two
/// reads, readTimes[i+1] - readTimes[i] (seconds), when `readTimes` holds one
/// time per value and that difference is positive; otherwise the nominal
/// `intervalSec`, where an interval of 0 or less is taken as 1 second, so the
/// rates stay finite. A single counter reading has no rate: it becomes [0].
/// An absent or empty series stays as it is.
void convertToRate(List<double>& series, const List<double>& readTimes, int64_t intervalSec);

}  // namespace pelorin
