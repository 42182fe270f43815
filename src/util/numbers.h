// Numbers read from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

/// Reads a decimal floating-point number (optional sign, fraction, exponent;
/// also "inf"/"nan" forms). Returns false when the whole text is not a number.
/// A value beyond the range of a double becomes an infinity (and true).
bool parseFloat(std::string_view s, double& out);

/// A number read from tool output: 0 when the word is not a number or not finite.
double numberOr0(std::string_view s);

/// Reads a signed decimal integer (optional sign, digits only). Returns false
/// when the text is not one. A value beyond the 64-bit range is clamped and
/// `clamped` (when given) is set.
bool parseInt64(std::string_view s, int64_t& out, bool* clamped = nullptr);

/// `v` in fixed-point with `digits` decimals (0 to 9), rounded as the report
/// page's toFixed rounds: to the nearest on the exact binary value, and an
/// exact half away from zero (45.25 gives "45.3", 0.125 gives "0.13",
/// -2.5 gives "-3"). A value whose binary form lies below the half, such as
/// 1.005 (1.00499999999999989...), rounds down ("1.00"). A value that is not
/// finite is written as 0.
std::string formatFixedHalfUp(double v, int digits);

/// A Kubernetes quantity without its sign, split into its number and scale.
struct QuantityParts {
  std::string_view number;  ///< digits with an optional decimal fraction
  int64_t exp10 = 0;        ///< the suffix's power of ten
  int exp2 = 0;             ///< the suffix's power of two
};

/// Splits `s` as Kubernetes reads a quantity: digits with an optional
/// decimal fraction (at least one digit), then one suffix: binary Ki Mi Gi
/// Ti Pi Ei, decimal n u m "" k M G T P E, or a decimal exponent "e"/"E"
/// with a signed integer within +-100000. Absent for any other form.
std::optional<QuantityParts> splitQuantity(std::string_view s);

}  // namespace pelorin
