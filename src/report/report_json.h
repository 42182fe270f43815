// The report tree as JSON text, the one serialised form that metrics.json
// and data.js carry.
#pragma once

#include <string>

#include "model/report.h"

namespace pelorin {

/// The report as JSON text (two-space indent, no final line feed).
std::string reportToJSON(const GlobalReport& report);

/// `leadingText` followed by the report's JSON text, built in one buffer
/// that has room for `trailingBytes` more, so that a script can be made
/// around the document without copying it.
std::string reportToJSONAfter(const GlobalReport& report, std::string leadingText,
                              size_t trailingBytes);

}  // namespace pelorin
