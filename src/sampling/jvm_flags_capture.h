// The flags each locked JVM is running with ("jcmd PID VM.flags" at T0): the
// heap and metaspace sizes its pod spec may not show.
#pragma once

#include <string>
#include <vector>

#include "model/kube_target.h"
#include "model/report.h"

namespace pelorin {

/// Asks every pod of `pods` whose IsJava is true and whose JavaPID is all
/// digits for its JVM's flags, at most 20 at once, in the JVM's container
/// (jvmContainerOf), with the probe's time limit. Per pod: the masked output
/// (or a placeholder naming the command line when it is empty) goes to
/// RAWDIR/STEM_vmflags_T0.txt, STEM from snapshotStems(pods), and is logged.
/// When it parses (parseVmFlags), `JVMConfig` becomes mergeRunningFlags of
/// the pod's record, the JVM's flags and, for a pod without a record, its
/// DefaultContainer; RunningFlags holds the masked flags line. A pod whose
/// JVM does not answer keeps its record as it was. Returns when every pod is
/// done; each worker writes only its own pod.
/// The kubectl exec calls reach the cluster `kube` names.
void captureRunningJvmFlags(const std::vector<PodInfo*>& pods, const std::string& rawDir,
                            const KubeTarget& kube = {});

}  // namespace pelorin
