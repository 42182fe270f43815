// Numbers read from text.
#pragma once

#include <cstdint>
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


}  // namespace pelorin
