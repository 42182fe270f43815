// Stage 6: metrics.json, metrics.csv, data.js and index.html.
#pragma once

#include <string>

#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// Writes metrics.json, metrics.csv, data.js and index.html into `dir`;
/// each failed write is logged and the others go on.
void exportResultsTo(const GlobalReport& report, const std::string& dir);

/// The stage entry point: exportResultsTo the run's report directory.
void exportResults(const GlobalReport& report, const RunContext& ctx);

}  // namespace pelorin
