// Stage 3: thirty-minute CPU peak and restart increase per pod from Prometheus.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// The time limit of the whole Prometheus stage: a server that hangs costs
/// the stage this long, however many pods there are.
inline constexpr std::chrono::milliseconds kPromStageLimit{20000};

/// Queries the Prometheus at `promUrl` for every target pod, on at most 5
/// workers, and fills PodInfo.PromCpu30m and PodInfo.PromRestarts. Each
/// request gets at most 5 s and at most what is left of `stageLimit`; once
/// that has passed no query is sent (its figures stay 0). Logs the plan, a
/// progress line for every fifth finished pod and for the last one, one
/// warning with the number of answers that could not be read (not JSON,
/// nested too deep, of the wrong shape or too large) and one with the number
/// of queries not sent, and the end. Writes nothing at all when there is no
/// target pod.
void collectPrometheusMetricsFrom(GlobalReport& report, const std::string& promUrl,
                                  std::chrono::milliseconds stageLimit = kPromStageLimit);

/// The stage entry point: collectPrometheusMetricsFrom the run's PromUrl.
void collectPrometheusMetrics(GlobalReport& report, const RunContext& ctx);

/// One instant query against `promUrl` (5 s); 0 on any failure. Never logs.
double queryPrometheus(const std::string& promUrl, const std::string& promQL);

/// True when finishing the `done`-th of `total` pods is worth a progress
/// line: every multiple of 5, and the last pod.
bool progressDue(size_t done, size_t total);

}  // namespace pelorin
