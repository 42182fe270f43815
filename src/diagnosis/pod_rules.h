// The pod rules: each one a condition, the level it raises the pod to and the
// tag it adds to the pod's message. Applied in table order, which is also the
// order of the tags.
#pragma once

#include <string>
#include <vector>

#include "model/report.h"
#include "model/settings.h"

namespace pelorin {

struct PodAssessment {
  std::string level;              ///< "success" unless a rule raised it
  std::vector<std::string> tags;  ///< in rule order; empty when none fired
};

/// Applies every pod rule to `pod`, whose `CpuMax`, `MemMax` and
/// `ConfigCheck` are already filled. The configuration rule contributes every
/// message of `pod.ConfigCheck`, in order, as tags.
PodAssessment assessPod(const PodInfo& pod, const PelorinConfig& cfg);

/// The pod's message: the tags joined with " | ", or "运行平稳" without any.
std::string podMessage(const std::vector<std::string>& tags);

/// The message of a pod without findings.
inline constexpr const char* kPodHealthyMsg = "运行平稳";

}  // namespace pelorin
