// The pod rules: each one a condition, the level it raises the pod to and the
// tag it adds to the pod's message. Applied in table order, which is also the
// order of the tags.
#pragma once

#include <string>
#include <vector>

#include "diagnosis/findings.h"
#include "model/report.h"
#include "model/settings.h"

namespace pelorin {

struct PodAssessment {
  std::string level;              ///< "success" unless a rule raised it
  std::vector<std::string> tags;  ///< in rule order; empty when none fired
  std::vector<Finding> findings;  ///< one per tag, in the same order
};

/// Applies every pod rule to `pod`, whose `CpuMaxMilli`, `MemMaxMiB` and
/// `ConfigCheck` are already filled. The configuration rule contributes every
/// message of `pod.ConfigCheck`, in order, as tags, and the paired findings
/// of `ConfigCheck::Findings` at its own level; every other rule one tag and
/// one "symptom" finding with the rule's code, level and evidence.
PodAssessment assessPod(const PodInfo& pod, const PelorinConfig& cfg);

/// Every code a pod finding can carry, in rule order: the symptom codes of
/// the pod rules and, in the configuration rule's place, the configuration
/// codes (configRiskCodes, then kUnclassifiedConfigCode) at that rule's level.
std::vector<FindingCode> podFindingCodes();

/// The pod's message: the tags joined with " | ", or "运行平稳" without any.
std::string podMessage(const std::vector<std::string>& tags);

/// The message of a pod without findings.
inline constexpr const char* kPodHealthyMsg = "运行平稳";

}  // namespace pelorin
