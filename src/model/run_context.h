// The run context: everything a run's stages read besides the report itself.
// The driver builds one per run, before any stage starts, and hands it to
// every stage by const reference; nothing in it changes afterwards, so
// workers read it without a lock.
#pragma once

#include <chrono>
#include <string>

#include "model/kube_target.h"
#include "model/settings.h"

namespace pelorin {

struct RunContext {
  /// The settings: built-in values, then config.yaml, then the command line.
  PelorinConfig config;
  /// The run's report directory and its raw/ subdirectory.
  std::string reportDir;
  std::string rawDir;
  /// The run's local start time as "YYYYMMDD_HHMMSS"; names the report.
  std::string timeStr;
  /// When the run started, on the monotonic clock; the elapsed time of the
  /// report is measured from it.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  /// The cluster every kubectl call of the run reaches (--context,
  /// --kubeconfig) and what the run may do there.
  KubeAccess kube;
};

}  // namespace pelorin
