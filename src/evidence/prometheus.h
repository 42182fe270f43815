// Stage 3: thirty-minute CPU peak and restart increase per pod from Prometheus.
#pragma once

#include <string>

#include "model/report.h"

namespace pelorin {

void collectPrometheusMetrics(GlobalReport& report);

/// One instant query against config.PromUrl; 0 on any failure. Never logs.
double queryPrometheus(const std::string& promQL);

}  // namespace pelorin
