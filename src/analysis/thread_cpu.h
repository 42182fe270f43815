// Which threads used the JVM's CPU between two thread dumps.
#pragma once

#include <cstddef>

#include "analysis/jstack.h"
#include "model/report.h"

namespace pelorin {

/// Most threads listed by calcCpuThreads.
inline constexpr size_t kCpuThreadsMax = 5;
/// Least share of one core, in percent, a listed thread has used.
inline constexpr double kCpuThreadMinPct = 1;

/// The threads (tied by NID) that used the most CPU between the `first` and
/// the `last` dump: at most kCpuThreadsMax, each with at least
/// kCpuThreadMinPct of one core, largest share first (equal shares in NID
/// order). A thread's share is the growth of its CPU time (header "cpu=")
/// over the growth of its age (header "elapsed="): the age of a thread that
/// lives through both dumps grows by the JVM's own wall time between them,
/// free of the delay of starting the dump tool. Name, state and top frames
/// are the last dump's. A thread without both figures in both dumps, or
/// whose age did not grow (another thread under a reused NID), is skipped.
///
/// Absent when either dump has no thread with a CPU time (a JDK 8 dump, or
/// a failed capture whose text holds no threads).
List<ThreadCpu> calcCpuThreads(const SnapshotMap& first, const SnapshotMap& last);

}  // namespace pelorin
