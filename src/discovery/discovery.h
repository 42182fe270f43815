// Stage 1: nodes and target pods of the cluster.
#pragma once

#include <string>
#include <string_view>

#include "model/report.h"
#include "model/settings.h"

namespace pelorin {

/// Lists nodes and pods through kubectl and creates every node record and a
/// pod record for each pod that `cfg` targets (TargetNamespace, TargetPods).
void discoverTopology(GlobalReport& report, const PelorinConfig& cfg);

/// The stage entry point: discoverTopology with the run's configuration.
void discoverTopologyJSON(GlobalReport& report);

/// Kubernetes CPU quantity ("250m", "2", "1.5") to millicores; 0 when unreadable.
double parseK8sCpu(std::string_view q);

/// Kubernetes memory quantity ("512Mi", "2Gi", "1024Ki", bytes) to MiB; 0 when unreadable.
double parseK8sMem(std::string_view q);

/// RFC 3339 time to local "YYYY-MM-DD HH:MM:SS"; unreadable text is returned trimmed.
std::string formatDisplayTime(std::string_view t);

}  // namespace pelorin
