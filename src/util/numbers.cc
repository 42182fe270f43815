#include "util/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "util/text.h"

namespace pelorin {

std::string formatFixedHalfUp(double v, int digits) {
  if (!std::isfinite(v)) v = 0;
  // The exact decimal form of a double near a half at <= 9 decimals differs
  // from the half within the first 40 digits after it, so 50 digits show
  // whether it is one exactly.
  std::string wide = fmt::format("{:.{}f}", v, digits + 50);
  size_t at = wide.find('.') + 1 + static_cast<size_t>(digits);
  bool half = wide[at] == '5' && wide.find_first_not_of('0', at + 1) == std::string::npos;
  // Just past an exact half, correct rounding goes away from zero.
  if (half) v = std::nextafter(v, v < 0 ? -HUGE_VAL : HUGE_VAL);
  return fmt::format("{:.{}f}", v, digits);
}

bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalFoldAscii(body, "inf") || equalFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalFoldAscii(body, "nan") && s.size() == 3) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Decimal digits with an optional fraction and exponent, nothing else.
  size_t i = 0, n = body.size(), digits = 0;
  while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  std::string copy(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  out = v;  // strtod already gives +-HUGE_VAL (infinity) on overflow
  return true;
}

double numberOr0(std::string_view s) {
  double v = 0;
  if (!parseFloat(s, v) || !std::isfinite(v)) return 0;
  return v;
}

bool parseInt64(std::string_view s, int64_t& out, bool* clamped) {
  if (clamped) *clamped = false;
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  bool over = false;
  for (size_t j = i; j < s.size(); ++j) {
    int d = s[j] - '0';
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) {
      over = true;
      break;
    }
    v = v * 10 - d;
  }
  if (over) {
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (clamped) *clamped = true;
    return true;
  }
  if (!neg) {
    if (v == std::numeric_limits<int64_t>::min()) {
      out = std::numeric_limits<int64_t>::max();
      if (clamped) *clamped = true;
      return true;
    }
    v = -v;
  }
  out = v;
  return true;
}

}  // namespace pelorin
