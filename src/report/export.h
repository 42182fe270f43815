// Stage 6: metrics.json, metrics.csv, data.js and index.html.
#pragma once

#include <string>

#include "model/report.h"

namespace pelorin {

void exportResults(const GlobalReport& report);

/// The report as JSON text (two-space indent, no final line feed).
std::string reportToJSON(const GlobalReport& report);

}  // namespace pelorin
