// Names of the raw snapshot files of the JVM captures and the report's links
// to them.
//
// A pod's files are named after the pod: "NAME_jstack_T0.txt". When two
// target pods share a name (same name, different namespaces) both get the
// namespace-qualified stem "NAMESPACE__NAME" instead, so that neither
// overwrites the other's files. Bytes other than [A-Za-z0-9._-] become "_",
// so no stem holds a path separator and no file lands outside raw/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"
#include "sampling/pod_key.h"

namespace pelorin {

/// `s` with every byte outside [A-Za-z0-9._-] replaced by "_".
std::string safeFileStem(std::string_view s);

/// The file-name stem of every pod of `pods`: the safe pod name when it is
/// unique among `pods`, otherwise the safe namespace, "__" and the safe name;
/// a stem that is still taken gets "__2", "__3" ... appended. Distinct pods
/// always get distinct stems, and the result depends only on the list.
PodMap<std::string> snapshotStems(const std::vector<PodInfo*>& pods);

/// "STEM_TOOL_PHASE.txt", e.g. "web-1_jstack_T15.txt".
std::string snapshotFileName(std::string_view stem, std::string_view tool, std::string_view phase);

/// The five "raw/..." links of a Java pod's JVMDiag.RawLinks.
std::map<std::string, std::string> snapshotRawLinks(std::string_view stem);

}  // namespace pelorin
