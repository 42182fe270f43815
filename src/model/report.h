// The report tree: every record that a run fills and that the result files carry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/kube_target.h"

namespace pelorin {

/// A list that is either absent (written as null) or present, possibly empty
/// (written as []). Appending to an absent list makes it present.
template <class T>
using List = std::optional<std::vector<T>>;

/// Appends `v` to `list`, creating the list when it is absent.
template <class T, class U>
void appendTo(List<T>& list, U&& v) {
  if (!list) list.emplace();
  list->push_back(std::forward<U>(v));
}

/// Number of elements; an absent list has none.
template <class T>
size_t sizeOf(const List<T>& list) {
  return list ? list->size() : 0;
}

struct ObjectDelta {
  std::string ClassName;
  int64_t IncCount = 0;
  int64_t IncBytes = 0;
};

struct ThreadDetail {
  std::string NID;
  std::string Name;
  std::string State;
  std::string StackTop;
  /// The monitor the thread waits to enter, as the dump names it
  /// ("<0x00000000ffe8b1a8> (a java.lang.Object)"); empty when it waits for none.
  std::string WaitingOn;
  /// The thread that holds that monitor, where the dump names one; else empty.
  std::string LockHolder;
};

/// One thread's CPU use between the first and the last thread dump.
struct ThreadCpu {
  std::string NID;
  std::string Name;
  std::string State;     ///< at the last dump
  double CpuMs = 0;      ///< CPU time used between the two dumps
  double CpuPct = 0;     ///< that time as a percentage of one core
  std::string StackTop;  ///< top frames at the last dump
};

/// One reading of a JVM's GC counters and memory pools, under the names of
/// the "jstat -gc" / "jstat -gcutil" columns that carry them; any source that
/// knows these counters (jstat text, the JVM's performance counters) fills it.
struct GcSnapshot {
  int64_t YGC = 0;  ///< young collections since the JVM started
  int64_t FGC = 0;  ///< full collections since the JVM started
  double O = 0;     ///< old generation in use, percent of its capacity
  double M = 0;     ///< metaspace in use, percent of its committed size
  double MC = 0;    ///< metaspace committed, KiB
  double MCMX = 0;  ///< metaspace reserved maximum, KiB
  double MU = 0;    ///< metaspace used, KiB
  /// Time spent collecting since the JVM started, seconds; absent when the
  /// source did not give it.
  std::optional<double> GCT;
  /// Old generation in use, KiB ("jstat -gc" OU); absent when not given.
  std::optional<double> OU;
};

/// The GC figures of the report, from the first and the last reading of a
/// JVM (see calcGcFigures in analysis/gc_heap.h).
struct GcFigures {
  int64_t YGCTotal = 0;     ///< young collections at the last reading
  int64_t FGCTotal = 0;     ///< full collections at the last reading
  int64_t YGCDelta = 0;     ///< young collections between the readings
  int64_t FGCDelta = 0;     ///< full collections between the readings
  double OldGenPct = 0;     ///< old generation in use at the last reading, percent
  double MetaUsagePct = 0;  ///< metaspace in use at the last reading, percent
  double MetaMaxMB = 0;     ///< metaspace committed (or its maximum), MiB
  double MetaUsedMB = 0;    ///< metaspace used, MiB
  /// Growth of the old generation's used MiB between the readings (negative
  /// when it shrank, 0 when either reading lacks it). Not written to the
  /// result files.
  double OldUsedGrowthMB = 0;
};

struct JVMDiag {
  GcFigures Gc;
  List<std::string> Deadlocks;
  List<ObjectDelta> LeakObjects;
  List<ThreadDetail> HotThreads;
  List<ThreadDetail> BlockThreads;
  std::optional<std::map<std::string, std::string>> RawLinks;
  /// The busiest threads, busiest first; absent when the dumps carry no CPU
  /// times or the JVM was not dumped twice.
  List<ThreadCpu> CpuThreads;
  /// Percentage of the wall time between the first and the last GC capture
  /// that the JVM spent collecting; absent when it cannot be computed.
  std::optional<double> GcTimePct;
  /// When each point's JDK command started, in seconds after the pod's own
  /// "T0" one ("T0" 0, "T7", "T15"), as measured; absent when unknown.
  std::optional<std::map<std::string, double>> PointOffsetsSec;
};

/// Where the JVM writes one kind of file (heap dumps, the fatal-error log):
/// the path the options give, its directory, and the volume that holds it.
struct DumpTarget {
  std::string Path;               ///< as the option gives it; empty when not set
  std::string Dir;                ///< the directory the file lands in
  std::optional<bool> DirExists;  ///< absent: never checked
  std::string MountPath;          ///< the mount that holds Dir; empty when none
  std::string VolumeName;
  std::string VolumeType;   ///< "hostPath", "emptyDir", ... or "unknown"
  std::string VolumeRef;    ///< the host path, claim, map or secret name
  bool Persistent = false;  ///< the volume outlives the pod
  std::string RiskMsg;      ///< the verdict on where the file lands
};

struct JVMConfig {
  std::string ContainerName;
  std::string Source;
  std::string Raw;
  double XmsMB = 0;
  double XmxMB = 0;
  double MetaspaceSizeMB = 0;
  double MaxMetaspaceSizeMB = 0;
  double MaxMemoryMB = 0;
  bool HeapDumpOnOOM = false;
  DumpTarget HeapDump;   ///< -XX:HeapDumpPath
  DumpTarget ErrorFile;  ///< -XX:ErrorFile
  /// -XX:MaxRAMPercentage and -XX:MaxRAM (megabytes) of the option text; 0
  /// when not given. Not written to the result files.
  double MaxRAMPercentage = 0;
  double MaxRAMMB = 0;
  /// Where each figure that is not as the option text writes it comes from,
  /// keyed by its result-file key ("xmx_mb" ...): "jvm" (the running JVM's
  /// VM.flags, not written or another size than written) or "max_ram"
  /// (derived from MaxRAMPercentage / MaxRAM).
  std::map<std::string, std::string> ValueOrigins;
  /// The flags line the running JVM printed (masked); empty when it was not
  /// asked or did not answer.
  std::string RunningFlags;
  /// The sizes the running JVM reported, keyed like ValueOrigins ("xms_mb",
  /// "xmx_mb", "metaspace_size_mb", "max_metaspace_size_mb"), whether or not
  /// they were used; empty when the JVM did not answer.
  std::map<std::string, double> RunningValues;
};

/// One figure a finding rests on, under its key: a number, a text where the
/// figure is a name (a restart reason), or several names (deadlocked threads).
struct EvidenceItem {
  std::string Key;
  std::variant<double, std::string, std::vector<std::string>> Value;
};

/// One rule that fired on a node or a pod, as the result files list it
/// beside the record's message.
struct Finding {
  std::string Code;  ///< the rule's stable identifier ("memory_near_oom", "config.…", "node.…")
  std::string Level;  ///< "warning" or "danger": the level the rule gave the record
  std::string Kind;   ///< "symptom" or "configuration"
  /// The tag exactly as it stands in the record's DiagMsg.
  std::string Message;
  /// The few figures the rule looked at, in the order they are written.
  std::vector<EvidenceItem> Evidence;
};

struct ConfigCheck {
  bool HasRisk = false;
  List<std::string> Messages;
  double MemLimitRequestRatio = 0;
  double NodeLimitRequestRatio = 0;
  double NodeRequestLimitRatio = 0;
  double NodeLimitCapacityRatio = 0;
  double NodeMemPressurePct = 0;
  double CpuLimitRequestRatio = 0;
  std::string CpuRiskMsg;
  std::string NodeGuaranteeRiskLevel;
  std::string NodeGuaranteeRiskMsg;
  std::string NodeCapacityRiskLevel;
  std::string NodeCapacityRiskMsg;
  /// One finding per element of Messages, in the same order (kind
  /// "configuration", the level left empty for the pod rule that reports
  /// them). Not written to the result files: the pod's Findings carry them.
  std::vector<Finding> Findings;
};

struct PodInfo {
  std::string Name;
  std::string Namespace;
  std::string Status;
  std::string StartedAt;
  int64_t Restarts = 0;
  int64_t ExitCode = 0;
  std::string RestartReason;
  List<std::string> Events;
  bool IsJava = false;
  std::string JavaPID;
  double CpuReq = 0;
  double CpuLim = 0;
  double MemReq = 0;
  double MemLim = 0;
  /// Usage per sample: CPU in millicores, memory in MiB.
  List<double> CpuMilliSeries;
  List<double> MemMiBSeries;
  List<double> NetRxSeries;
  List<double> NetTxSeries;
  List<double> DiskRSeries;
  List<double> DiskWSeries;
  double CpuMinMilli = 0;
  double CpuMaxMilli = 0;
  double MemMinMiB = 0;
  double MemMaxMiB = 0;
  int64_t TcpEst = 0;
  int64_t TcpWait = 0;
  /// When each in-container read behind the four byte-counter series was
  /// taken: seconds on a monotonic clock, one per value of those series.
  /// Used to turn the counters into rates; not written to the result files.
  List<double> IOReadTimes;
  double PromCpu30m = 0;
  double PromRestarts = 0;
  std::optional<::pelorin::JVMDiag> JVMDiag;
  std::optional<::pelorin::JVMConfig> JVMConfig;
  /// The first container of the pod spec: the one an in-pod command enters
  /// when no -c is given. Not written to the result files.
  std::string DefaultContainer;
  std::optional<::pelorin::ConfigCheck> ConfigCheck;
  std::string DiagLevel;
  std::string DiagMsg;
  double DiskUsagePct = 0;
  /// The container cgroup's CFS counters from cpu.stat, as one sample read
  /// them, with the read time (seconds on the clock of IOReadTimes).
  struct CpuStatRead {
    int64_t Periods = 0;
    int64_t Throttled = 0;
    double ThrottledMs = 0;
    double ReadTime = 0;
  };
  /// The first and the latest sample that could read cpu.stat; absent when
  /// none could. Not written to the result files.
  std::optional<CpuStatRead> FirstCpuStat;
  std::optional<CpuStatRead> LastCpuStat;
  /// Between those two reads: percent of the CFS periods that ended
  /// throttled, and throttled milliseconds per second of the window (both
  /// rounded to 1 decimal). Absent when unknown.
  std::optional<double> CpuThrottledPct;
  std::optional<double> CpuThrottledMsPerS;
  /// Why a container of the pod waits instead of running (CrashLoopBackOff,
  /// ImagePullBackOff, CreateContainerConfigError ...): the reason of the
  /// first container status that is waiting; empty when none waits.
  std::string WaitingReason;
  /// The pod's spec shows a JVM: its JVM options parse or a container's
  /// command runs java. Not written to the result files.
  bool SpecShowsJvm = false;
  /// Seconds covered by the windows those two figures are read over: the
  /// time in which no JDK command of ours ran in the container (rounded to 1
  /// decimal). Absent when there was none.
  std::optional<double> CpuStatWindowSec;
  /// One finding per tag of DiagMsg, in the same order; empty when the pod
  /// has none.
  std::vector<Finding> Findings;
};

struct NodeInfo {
  std::string Name;
  double CpuCapacityCores = 0;
  double MemCapacityMiB = 0;
  /// Usage per sample, percent of the node's capacity.
  List<double> CpuPctSeries;
  List<double> MemPctSeries;
  double CpuMinPct = 0;
  double CpuMaxPct = 0;
  double MemMinPct = 0;
  double MemMaxPct = 0;
  List<std::string> OSLogs;
  /// The lines of OSLogs stamped before the run's look-back window, in log
  /// order: listed as evidence, but they do not set HasError.
  List<std::string> OSLogsOlder;
  /// At least one line of OSLogs lies within the look-back window (or has no
  /// time that could be read).
  bool HasError = false;
  std::string DiagLevel;
  std::string DiagMsg;
  /// Target pods keyed by pod name; std::map keeps the keys in byte order,
  /// the order the result files and the page use.
  std::optional<std::map<std::string, PodInfo>> Pods;
  double DiskCapacityGB = 0;
  double DiskUsagePct = 0;
  /// The finding behind DiagMsg; empty when the node is healthy.
  std::vector<Finding> Findings;
};

/// One flat row per target pod, for metrics.json and metrics.csv.
struct FlatMetric {
  std::string Timestamp;
  std::string NodeName;
  double NodeCpuCap = 0;
  double NodeMemCap = 0;
  std::string PodName;
  std::string Namespace;
  std::string PodStartedAt;
  std::string Phase;
  int64_t RestartCount = 0;
  int64_t ExitCode = 0;
  std::string RestartReason;
  double CpuReq = 0;
  double CpuLim = 0;
  double CpuMin = 0;
  double CpuMax = 0;
  double MemReqMB = 0;
  double MemLimMB = 0;
  double MemMinMB = 0;
  double MemMaxMB = 0;
  double NetRxKBps = 0;
  double NetTxKBps = 0;
  double DiskReadKBps = 0;
  double DiskWriteKBps = 0;
  double DiskUsagePct = 0;
  int64_t TcpEst = 0;
  int64_t TcpCloseWait = 0;
  /// The pod's JVMDiag figures; the row writes the counters and percentages.
  GcFigures Gc;
  bool HasDeadlock = false;
  bool HasLeak = false;
  bool HasOSError = false;
  double PromCpu30m = 0;
  double PromRestarts = 0;
  std::string JvmSource;
  std::string JvmContainer;
  double JvmXmsMB = 0;
  double JvmXmxMB = 0;
  double JvmMetaSizeMB = 0;
  double JvmMetaMaxMB = 0;
  double JvmMaxMemMB = 0;
  double MemLimitReqRatio = 0;
  double MemRequestLimitRatio = 0;
  double NodeLimitReqRatio = 0;
  double NodeRequestLimitRatio = 0;
  double NodeLimitCapRatio = 0;
  double NodeMemPressurePct = 0;
  double CpuLimitReqRatio = 0;
  bool ConfigRisk = false;
  std::string ConfigRiskMsg;
  std::string DiagLevel;
  std::string DiagMsg;
};

/// A permission the run found missing before discovery, and what it cost.
struct MissingPermission {
  KubePermission Which = KubePermission::ListPods;
  /// kubectl's words for it, such as "create pods/exec".
  std::string Permission;
  /// The namespace it was asked in; empty for the cluster or every namespace.
  std::string Namespace;
  /// The part of the report it costs.
  std::string Costs;
  /// The target pods it left out ("namespace/name"): for exec, the pods
  /// that could not be sampled.
  std::vector<std::string> Pods;
};

/// A pod that the filters select but that no node took, with the
/// scheduler's word on why.
struct UnscheduledPod {
  std::string Namespace;
  std::string Name;
  std::string Reason;   ///< "Unschedulable", or the event's reason ("FailedScheduling")
  std::string Message;  ///< the scheduler's text; empty when it gave none
};

struct GlobalReport {
  std::optional<std::map<std::string, NodeInfo>> Nodes;
  List<FlatMetric> FlatMetrics;
  std::string TimeCost;
  std::string ProcessedAt;
  std::string ScriptVersion;
  bool PromEnabled = false;
  /// The kubectl context the run used (--context, else kubectl's current one).
  std::string KubeContext;
  std::vector<MissingPermission> MissingPermissions;
  /// Pods matching the namespace and name filters that are bound to no node,
  /// in listing order. They are not targets: no node record holds them.
  std::vector<UnscheduledPod> UnscheduledPods;
};

/// Every pod of every node, in map order. The pointers stay valid because no
/// stage after discovery inserts into or removes from the maps.
std::vector<PodInfo*> allPods(GlobalReport& report);

/// Total number of target pods over all nodes.
size_t countPods(const GlobalReport& report);

/// The container that runs the pod's JVM: the one its JVM options were found
/// in; empty when none were found (in-pod commands then run in the pod's
/// default container).
std::string_view jvmContainerOf(const PodInfo& pod);

}  // namespace pelorin
