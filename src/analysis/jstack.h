// Thread-dump analysis: snapshots per thread, deadlock reports, and the
// threads that stayed hot or blocked across three dumps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/report.h"

namespace pelorin {

/// One thread as read from one dump.
struct ThreadSnapshot {
  std::string State;
  std::string Name;
  std::string StackTop;
  /// CPU time the thread has used ("cpu=3.84ms" in the header, JDK 11+),
  /// in milliseconds; absent when the header has none.
  std::optional<double> CpuMs = std::nullopt;
  /// The thread's age ("elapsed=4.61s" in the header, JDK 11+), in
  /// seconds; absent when the header has none.
  std::optional<double> ElapsedSec = std::nullopt;
};

/// What a thread used between two snapshots of it, from the header figures:
/// the growth of its CPU time and of its age (the JVM's own wall time between
/// the dumps), in milliseconds.
struct CpuGrowth {
  double cpuMs = 0;
  double wallMs = 0;
};

/// The growth from `first` to `last`; absent when either lacks a figure (a
/// JDK 8 header). Not checked: an age that did not grow is another thread
/// under a reused NID.
std::optional<CpuGrowth> cpuGrowth(const ThreadSnapshot& first, const ThreadSnapshot& last);

/// NID -> snapshot.
using SnapshotMap = std::unordered_map<std::string, ThreadSnapshot>;

struct JstackParse {
  SnapshotMap snap;
  std::vector<std::string> deadlocks;
};

/// Reads one "jstack -l" text in one pass (lines up to 10 MiB).
JstackParse parseJstackStream(std::string_view data);

/// The deadlock texts of one "jstack -l" text, as parseJstackStream finds
/// them, without building the snapshots: a dump that reports no deadlock is
/// only searched once for the report's first line.
std::vector<std::string> parseJstackDeadlocks(std::string_view data);

struct JstackIntersection {
  List<ThreadDetail> hot;
  List<ThreadDetail> block;
};

/// Share of one core that a thread must have used between the first and the
/// last dump to count as hot, when the dumps carry CPU times.
inline constexpr double kHotThreadMinCpuShare = 0.05;

/// Threads in the same state in all three dumps (tied by NID), walked in NID
/// order. Hot: RUNNABLE with the same non-empty top frames in all three, not
/// the JVM's "Reference Handler" wait, and busy: when the first and last
/// snapshots carry CPU time and age, the CPU time grew by at least
/// kHotThreadMinCpuShare of the age's growth (a thread waiting in native I/O
/// uses next to none); without those figures (JDK 8 headers), its top frame
/// is not a native method. Blocked: BLOCKED in all three, whatever the stacks.
JstackIntersection calcJstackIntersection(const SnapshotMap& t0, const SnapshotMap& t7,
                                          const SnapshotMap& t15);

}  // namespace pelorin
