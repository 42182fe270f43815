// The JVM sizes a pod runs with when its option text does not say them: the
// heap maximum the JVM derives from the container's memory, and the pod's
// configuration completed with what the running JVM reports.
#pragma once

#include <optional>
#include <string_view>

#include "jvmconfig/vm_flags.h"
#include "model/report.h"

namespace pelorin {

/// JVMConfig.ValueOrigins values: where a figure not written in the option
/// text comes from.
inline constexpr std::string_view kOriginRunningJvm = "jvm";  ///< the JVM's VM.flags
inline constexpr std::string_view kOriginMaxRam = "max_ram";  ///< derived from the memory size

/// The maximum heap in megabytes that a 64-bit JDK 17 without -Xmx chooses:
/// the memory it sizes itself against is `maxRamMB` when -XX:MaxRAM was given,
/// otherwise `containerLimitMB` (capped at 128 GiB, the default MaxRAM); the
/// heap is `maxRamPercentage` % of it (25 when 0), at least the default
/// 124.8 MiB, except that below about 250 MiB it is half of that memory
/// (MinRAMPercentage 50); the result is rounded up to 2 MiB, the heap
/// alignment of 4 KiB pages. Returns 0 when neither memory size is > 0.
double ergonomicMaxHeapMB(double containerLimitMB, double maxRamPercentage, double maxRamMB);

/// Fills `c.XmxMB` from -XX:MaxRAMPercentage / -XX:MaxRAM of the option text
/// and `containerLimitMB` (the memory limit of the JVM's container, 0 when
/// none) when the text gives no -Xmx but one of those options; records the
/// origin "max_ram" for "xmx_mb" and recomputes MaxMemoryMB. Otherwise leaves
/// `c` unchanged.
void applyRamPercentageHeap(JVMConfig& c, double containerLimitMB);

/// The pod's configuration with the sizes the running JVM reports in force.
/// `written` is the record read from the pod spec (none when its text held no
/// options); without it a new record is made with Source "jvm" and
/// ContainerName `jvmContainer`. Each size the JVM reported (> 0) replaces the
/// text's: MaxHeapSize, MetaspaceSize and MaxMetaspaceSize always (a size the
/// JVM does not list, such as an unlimited MaxMetaspaceSize, keeps the text's),
/// InitialHeapSize where -Xms was written or no heap option at all (with -Xmx
/// alone the initial heap is left to ergonomics, as the text reads). A
/// replaced key ("xms_mb", "xmx_mb", "metaspace_size_mb",
/// "max_metaspace_size_mb") gets the origin "jvm" unless the text wrote the
/// same size (within 2 MiB or 1 %, the JVM's alignment), which then stays as
/// written; a heap derived from MaxRAM is always replaced.
/// HeapDumpOnOutOfMemoryError is set (origin "jvm") when the JVM has it and the
/// text does not. MaxMemoryMB is XmxMB + MaxMetaspaceSizeMB of the result.
/// RunningValues holds every size the JVM reported (> 0).
JVMConfig mergeRunningFlags(const std::optional<JVMConfig>& written, const JvmFlags& flags,
                            std::string_view jvmContainer);

}  // namespace pelorin
