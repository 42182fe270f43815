// The elapsed-time text of the closing lines and of GlobalReport.TimeCost.
#pragma once

#include <chrono>
#include <string>

namespace pelorin {

/// Hours, minutes and seconds with leading zero units left out and up to nine
/// decimals of seconds without trailing zeros ("1h0m3s", "1m2.5s",
/// "17.204381927s"); below one second ns, µs or ms with a non-zero leading
/// digit ("850.3ms", "1.5µs"); "0s" for zero; a negative duration gets "-".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace pelorin
