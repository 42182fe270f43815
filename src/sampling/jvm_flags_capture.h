// The flags each locked JVM is running with (VM.flags at T0): the heap and
// metaspace sizes its pod spec may not show.
#pragma once

#include <string>

#include "model/kube_target.h"
#include "model/report.h"

namespace pelorin {

/// Takes the VM.flags output (masked) of `pod`'s JVM, asked with `cmd`:
/// saves it (or a placeholder naming `cmd` when it is empty) to
/// RAWDIR/STEM_vmflags_T0.txt and logs it. When it parses (parseVmFlags),
/// `JVMConfig` becomes mergeRunningFlags of the pod's record, the JVM's flags
/// and, for a pod without a record, its DefaultContainer; RunningFlags holds
/// the masked flags line. A pod whose JVM did not answer keeps its record as
/// it was. Writes only fields of `pod`.
void applyRunningJvmFlags(PodInfo& pod, const std::string& output, const std::string& cmd,
                          const std::string& stem, const std::string& rawDir);

}  // namespace pelorin
