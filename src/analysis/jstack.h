// Thread-dump analysis: snapshots per thread, deadlock reports, and the
// threads that stayed hot or blocked across three dumps.
#pragma once

#include <memory>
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
  /// The monitor the thread waits to enter: the text after "- waiting to
  /// lock " (or "- waiting to re-lock in wait() "), such as
  /// "<0x000000069ec1acf0> (a java.lang.Object)"; empty when there is none.
  std::string WaitingOn = {};
  /// The addresses ("<0x...>") of the monitors its frames hold ("- locked"
  /// lines), in dump order.
  std::vector<std::string> HeldLocks = {};
  /// The addresses it waits on in Object.wait() ("- waiting on"): such a
  /// monitor is released, even where an outer frame lists it as locked.
  std::vector<std::string> WaitsOn = {};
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

/// Longest line of a dump that is read; a longer one ends the reading.
inline constexpr size_t kMaxDumpLine = 10 * 1024 * 1024;

/// The address part ("<0x...>") of a lock text such as
/// "<0x000000069ec1acf0> (a java.lang.Object)"; empty when it has none.
std::string_view lockAddress(std::string_view lockText);

/// Reads one "jstack -l" text in one pass (lines up to kMaxDumpLine). A
/// deadlock text is one whole report of a Java-level deadlock: from the
/// "Found one Java-level deadlock:" line through its cycle and its "Java
/// stack information" section. A blank line ends it unless the next line
/// carries on the report (a thread line `"name":` of the cycle, as JDK 11 and
/// later print a blank line between those, or the stack section's header);
/// the blank lines inside are kept. A report without a blank line after it
/// before the end of the text is dropped.
JstackParse parseJstackStream(std::string_view data);

/// Reads a "jstack -l" text that arrives line by line, as parseJstackStream
/// reads a whole one: feed it the lines LineReader would give (LineLimit
/// with kMaxDumpLine applies the same rules), then take the result.
class JstackReader {
 public:
  /// With `threads` false only the deadlock texts are collected.
  explicit JstackReader(bool threads = true);
  ~JstackReader();
  JstackReader(const JstackReader&) = delete;
  JstackReader& operator=(const JstackReader&) = delete;

  void feedLine(std::string_view line);
  /// The result; the reader is spent.
  JstackParse finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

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
/// A blocked thread's WaitingOn is the monitor of its "T0" snapshot, and its
/// LockHolder the name of the "T0" thread whose frames hold that monitor
/// (not merely waiting on it in Object.wait()); the first in NID order when
/// several list it.
JstackIntersection calcJstackIntersection(const SnapshotMap& t0, const SnapshotMap& t7,
                                          const SnapshotMap& t15);

}  // namespace pelorin
