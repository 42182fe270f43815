// The six stages of a run, in their fixed order, each announced on the run log.
#pragma once

#include <functional>

#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// The stage operations. The program uses defaultStages(); tests pass their
/// own. Every stage gets the run's context; none reads a process-wide setting.
struct Stages {
  using Step = std::function<void(GlobalReport&, const RunContext&)>;
  Step discover;    ///< 1: nodes and target pods
  Step evidence;    ///< 2: OS logs and pod events
  Step prometheus;  ///< 3: beside stage 4, when PromEnabled
  Step sampling;    ///< 4: the sampling timeline
  Step diagnose;    ///< 5: levels, messages and flat rows
  std::function<void(const GlobalReport&, const RunContext&)> exportFiles;  ///< 6
};

/// The real stage operations.
Stages defaultStages();

/// Runs the stages on `report`, each with `ctx`. Stage 3 runs on one
/// background thread that is joined after stage 4. Before stage 6 it stores
/// the time elapsed since ctx.start in TimeCost and ctx.timeStr in
/// ProcessedAt. Returns false when the run ended after stage 1 because no
/// node was listed (nothing after it ran).
bool runStages(GlobalReport& report, const RunContext& ctx, const Stages& stages);

}  // namespace pelorin
