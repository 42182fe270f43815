#include "app/duration.h"

#include <cstdint>

namespace pelorin {
namespace {

/// `v` / 10^prec as "int.frac" with trailing zeros of the fraction dropped
/// (and the point too when nothing is left).
std::string withFraction(uint64_t v, int prec) {
  std::string frac;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    significant = significant || digit != '0';
    if (significant) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!frac.empty()) out += "." + frac;
  return out;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  const bool neg = ns < 0;
  // Two's complement negation in unsigned arithmetic keeps INT64_MIN exact.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = withFraction(u, 3) + "µs";
  } else if (u < 1000000000) {
    out = withFraction(u, 6) + "ms";
  } else {
    const uint64_t secondsNs = u % 60000000000ULL;
    const uint64_t minutes = u / 60000000000ULL;
    out = withFraction(secondsNs, 9) + "s";
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace pelorin
