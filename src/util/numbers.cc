/*
 * Number helpers. They format with half-away-from-zero rounding and parse floats and int64
 * strictly, accepting nothing beyond a sign, decimal digits, a fraction and an exponent. They also
 * split quantities into the number's text and a decimal or binary exponent taken from the suffix.
 */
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
  // NaN and infinities are formatted as zero.
  if (!std::isfinite(v)) v = 0;
  // The exact decimal form of a double near a half at <= 9 decimals differs
  // from the half within the first 40 digits after it, so 50 digits show
  // whether it is one exactly.
  std::string wide = fmt::format("{:.{}f}", v, digits + 50);
  // at is the first digit past the kept ones. For 2.5 with 0 digits it points at "5", and only
  // zeros follow, so v is nudged to the next double above and the result is "3".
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
  // "inf" and "infinity" are accepted in any case, with either sign.
  if (equalFoldAscii(body, "inf") || equalFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // The size check on s, not body, rejects "+nan" and "-nan".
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
  // digits counts integer and fraction digits together, so ".5" and "5." pass but "." and "e5"
  // fail.
  if (digits == 0) return false;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Any leftover byte fails here, so whitespace, hex or other forms that strtod alone would take
  // never reach it.
  if (i != n) return false;
  // strtod needs a NUL-terminated string.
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
  // NaN, infinity and overflow to infinity all come out as 0.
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
  // A sign with no digits after it is rejected.
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  bool over = false;
  for (size_t j = i; j < s.size(); ++j) {
    int d = s[j] - '0';
    // v is never positive, so v*10 - d would fall below INT64_MIN exactly when v is below (min +
    // d) / 10, which truncates toward zero, i.e. rounds up.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) {
      over = true;
      break;
    }
    v = v * 10 - d;
  }
  if (over) {
    // Overflow still succeeds, pinned to the bound of the sign and reported through clamped.
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (clamped) *clamped = true;
    return true;
  }
  if (!neg) {
    // "9223372036854775808" accumulates exactly to INT64_MIN; negated it would not fit, so it is
    // pinned to INT64_MAX.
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

std::optional<QuantityParts> splitQuantity(std::string_view s) {
  size_t pos = 0, digits = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++digits;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++digits;
  }
  // With no digit the text is not a quantity; "1." and ".5" are.
  if (digits == 0) return std::nullopt;
  QuantityParts parts;
  parts.number = s.substr(0, pos);
  const std::string_view suffix = s.substr(pos);
  // exp10 gives a decimal multiplier, exp2 a binary one; "" is a bare number.
  static const struct {
    std::string_view suffix;
    int exp10;
    int exp2;
  } kSuffixes[] = {
      {"", 0, 0},    {"n", -9, 0},  {"u", -6, 0},  {"m", -3, 0},  {"k", 3, 0},   {"M", 6, 0},
      {"G", 9, 0},   {"T", 12, 0},  {"P", 15, 0},  {"E", 18, 0},  {"Ki", 0, 10}, {"Mi", 0, 20},
      {"Gi", 0, 30}, {"Ti", 0, 40}, {"Pi", 0, 50}, {"Ei", 0, 60},
  };
  // The match is exact and case-sensitive: "m" is 10^-3 and "M" is 10^6, while "ki" matches
  // nothing here.
  for (const auto& k : kSuffixes) {
    if (suffix == k.suffix) {
      parts.exp10 = k.exp10;
      parts.exp2 = k.exp2;
      return parts;
    }
  }
  // A decimal exponent: "e" or "E" and a signed integer ("1e9", "5E-3").
  if (suffix.size() < 2 || (suffix[0] != 'e' && suffix[0] != 'E')) return std::nullopt;
  // Reached only when the suffix is not in the table, so "1E" alone is 10^18 while "1E3" has
  // exponent 3.
  std::string_view power = suffix.substr(1);
  size_t first = power[0] == '+' || power[0] == '-' ? 1 : 0;
  if (first == power.size()) return std::nullopt;
  for (size_t i = first; i < power.size(); ++i)
    if (power[i] < '0' || power[i] > '9') return std::nullopt;
  bool clamped = false;
  // "5E-3" gives number "5" and exp10 -3; an exponent beyond ±100000 or one that overflowed int64
  // is rejected.
  if (!parseInt64(power, parts.exp10, &clamped) || clamped || parts.exp10 > 100000 ||
      parts.exp10 < -100000)
    return std::nullopt;
  return parts;
}

}  // namespace pelorin
