#include "diagnosis/series.h"

#include <algorithm>
#include <cmath>

namespace pelorin {

MinMax calcMinMax(const List<double>& series) {
  if (!series || series->empty()) return {};
  auto [lo, hi] = std::minmax_element(series->begin(), series->end());
  return {*lo, *hi};
}

double calcRatio(double numerator, double denominator) {
  if (denominator <= 0) return 0;
  return numerator / denominator;
}

void convertToRate(List<double>& series, const List<double>& readTimes, int64_t intervalSec) {
  if (!series || series->empty()) return;
  std::vector<double>& v = *series;
  if (v.size() == 1) {
    // One reading is a raw counter, not a rate; showing it as KiB/s would
    // be wrong by orders of magnitude.
    v[0] = 0;
    return;
  }
  // The sampling passes themselves take time, so a gap of at least one
  // second is the closest whole figure to a configured interval of 0.
  const double nominal = intervalSec > 0 ? static_cast<double>(intervalSec) : 1.0;
  // A read takes seconds of its own, so the reads lie further apart than the
  // interval; the measured gap gives the true rate.
  const bool timed = readTimes && readTimes->size() == v.size();
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    double gap = timed ? (*readTimes)[i + 1] - (*readTimes)[i] : 0;
    double interval = std::isfinite(gap) && gap > 0 ? gap : nominal;
    double rate = (v[i + 1] - v[i]) / 1024 / interval;
    // A counter that went back (a restarted container) has no rate.
    v[i] = std::isfinite(rate) && rate > 0 ? rate : 0;
  }
  v.back() = v[v.size() - 2];
}

}  // namespace pelorin
