// JVM option extraction: which container field carries the JVM options of a
// pod, and what they say about heap, metaspace, heap dumps and error files.
// Pure text processing over the pod specification, plus its log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "model/k8s_shapes.h"
#include "model/report.h"

namespace pelorin {

/// Finds the JVM options of a pod: the first container (in spec order) and,
/// within it, the first of its command, args and JVM environment variables
/// that carries a recognised option. Sets ContainerName, Source and Raw (with
/// secrets masked), binds the dump directories to the winning container's
/// mounts and `volumes`, and returns the record; none when nothing was found.
std::optional<JVMConfig> extractPodJVMConfig(const std::vector<K8sContainerSpec>& containers,
                                             const std::vector<K8sVolumeSpec>& volumes);

/// The option text of the JAVA_OPTS, JAVA_TOOL_OPTIONS and JDK_JAVA_OPTIONS
/// entries (trimmed, non-empty values joined by one space, in entry order).
/// Logs each value found, with secrets masked.
std::string extractJavaEnvOptions(const std::vector<K8sEnvVar>& envs);

/// The option fields read from one text, or none when it holds no positive
/// size (-XX:MaxRAMPercentage and -XX:MaxRAM count as sizes), no heap-dump
/// switch and no dump or error-file path. A heap given only by those two is
/// left at 0 here: it depends on the container (applyRamPercentageHeap).
std::optional<JVMConfig> parseJVMOptions(std::string_view raw);

/// Megabytes of the leftmost match of `re` (group 1) in `raw`; 0 without a match.
double extractJVMOptionMB(std::string_view raw, const RE2& re);

/// Group 1 of the leftmost match of `re` in `raw`, without surrounding quote
/// characters and white space; empty without a match.
std::string extractJVMOptionValue(std::string_view raw, const RE2& re);

/// A JVM size value ("2g", "512m", "1.5G", "1t", "524288Ki", "'1g'", "512m,")
/// in megabytes (1 TB = 1024 GB = 1024 x 1024 MB); a value without a unit is
/// bytes, as the JVM reads it (536870912 is 512 MB). Logs a warning and
/// returns 0 when the number does not parse.
double parseMemoryToMB(std::string_view raw);

/// The directory a dump or error-file path points into: the parent of a
/// file name (or of a name with %p/%t/%h/%e), the path itself when it ends in
/// "/" (without the slashes) or its last element has no dot.
std::string extractFileDir(std::string_view path);

}  // namespace pelorin
