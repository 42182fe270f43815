// The six stages of a run, in their fixed order, each announced on the run log.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "model/report.h"

namespace pelorin {

/// The stage operations. The program uses defaultStages(); tests pass their own.
struct Stages {
  std::function<void(GlobalReport&)> discover;    ///< 1: nodes and target pods
  std::function<void(GlobalReport&)> evidence;    ///< 2: OS logs and pod events
  std::function<void(GlobalReport&)> prometheus;  ///< 3: beside stage 4, when PromEnabled
  std::function<void(GlobalReport&)> sampling;    ///< 4: the sampling timeline
  std::function<void(GlobalReport&, const std::string&)> diagnose;  ///< 5
  std::function<void(const GlobalReport&)> exportFiles;             ///< 6
};

/// The real stage operations.
Stages defaultStages();

/// Runs the stages on `report`. Stage 3 runs on one background thread that is
/// joined after stage 4. Before stage 6 it stores the time elapsed since
/// `start` in TimeCost and `timeStr` in ProcessedAt. Returns false when the
/// run ended after stage 1 because no node was listed (nothing after it ran).
bool runStages(GlobalReport& report, const std::string& timeStr,
               std::chrono::steady_clock::time_point start, const Stages& stages);

}  // namespace pelorin
