// What the rule tables share for their findings: the kinds, the catalogue
// entry of a code, and the evidence readers that are more than a figure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace pelorin {

/// A finding about what the node or pod did.
inline constexpr std::string_view kKindSymptom = "symptom";
/// A finding about how the pod is configured.
inline constexpr std::string_view kKindConfiguration = "configuration";

/// The figures of one finding, in the order they are written.
using Evidence = std::vector<EvidenceItem>;

/// One code as a rule table defines it, with the kind and level of its
/// findings.
struct FindingCode {
  std::string_view code;
  std::string_view kind;
  std::string_view level;
};

/// The names of the threads in Java-level deadlock reports: the quoted names
/// of the lines `"name":` (a waiting thread) and `which is held by "name"`
/// (the holder of its lock), each once, in the order they first appear.
std::vector<std::string> deadlockedThreads(const std::vector<std::string>& reports);

}  // namespace pelorin
