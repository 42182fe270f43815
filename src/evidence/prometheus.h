// Stage 3: thirty-minute CPU peak and restart increase per pod from Prometheus.
#pragma once

#include <cstddef>
#include <string>

#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// Queries the Prometheus at `promUrl` for every target pod, on at most 5
/// workers, and fills PodInfo.PromCpu30m and PodInfo.PromRestarts. Logs the
/// plan, a progress line for every fifth finished pod and for the last one,
/// and the end. Writes nothing at all when there is no target pod.
void collectPrometheusMetricsFrom(GlobalReport& report, const std::string& promUrl);

/// The stage entry point: collectPrometheusMetricsFrom the run's PromUrl.
void collectPrometheusMetrics(GlobalReport& report, const RunContext& ctx);

/// One instant query against `promUrl`; 0 on any failure. Never logs.
double queryPrometheus(const std::string& promUrl, const std::string& promQL);

/// True when finishing the `done`-th of `total` pods is worth a progress
/// line: every multiple of 5, and the last pod.
bool progressDue(size_t done, size_t total);

}  // namespace pelorin
