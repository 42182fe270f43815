// The report tree as JSON text, the one serialised form that metrics.json
// and data.js carry (reportToJSON in export.h is the plain entry point).
#pragma once

#include <string>

#include "model/report.h"

namespace pelorin {

/// `leadingText` followed by the report's JSON text, built in one buffer
/// that has room for `trailingBytes` more, so that a script can be made
/// around the document without copying it.
std::string reportToJSONAfter(const GlobalReport& report, std::string leadingText,
                              size_t trailingBytes);

}  // namespace pelorin
