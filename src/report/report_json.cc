// The report tree as JSON: one writer function per record, members in the
// order and under the keys that the report page reads.
#include "report/report_json.h"

#include <variant>

#include "report/export.h"
#include "report/json_writer.h"

namespace pelorin {

namespace {

// The field overloads accept only std::string, int64_t, double and bool, so each member here must
// have exactly one of those types or the call will not compile.
void writeObjectDelta(JsonWriter& w, const ObjectDelta& d) {
  w.beginObject();
  w.field("class_name", d.ClassName);
  w.field("inc_count", d.IncCount);
  w.field("inc_bytes", d.IncBytes);
  w.endObject();
}

// Shared by the hot_threads and block_threads lists of writeJVMDiag, so both lists have the same
// six keys in the same order.
void writeThreadDetail(JsonWriter& w, const ThreadDetail& t) {
  w.beginObject();
  w.field("nid", t.NID);
  w.field("name", t.Name);
  w.field("state", t.State);
  w.field("stack_top", t.StackTop);
  w.field("waiting_on", t.WaitingOn);
  w.field("lock_holder", t.LockHolder);
  w.endObject();
}

void writeThreadCpu(JsonWriter& w, const ThreadCpu& t) {
  w.beginObject();
  w.field("nid", t.NID);
  w.field("name", t.Name);
  w.field("state", t.State);
  w.field("cpu_ms", t.CpuMs);
  w.field("cpu_pct", t.CpuPct);
  w.field("stack_top", t.StackTop);
  w.endObject();
}

/// The GC figures that both the pod's JVM record and the flat row carry, in
/// their order: the counters and the two percentages.
void writeGcCounters(JsonWriter& w, const GcFigures& g) {
  // Writes bare members with no braces of its own, so the caller must already have an object open.
  // writeJVMDiag and writeFlatMetric both call it, which keeps these six keys and their order the
  // same in both places.
  w.field("ygc_total", g.YGCTotal);
  w.field("fgc_total", g.FGCTotal);
  w.field("ygc_delta", g.YGCDelta);
  w.field("fgc_delta", g.FGCDelta);
  w.field("old_gen_pct", g.OldGenPct);
  w.field("meta_usage_pct", g.MetaUsagePct);
}

void writeJVMDiag(JsonWriter& w, const JVMDiag& d) {
  w.beginObject();
  writeGcCounters(w, d.Gc);
  // The metaspace sizes come from the same Gc record but are written outside writeGcCounters,
  // because the flat row does not use them.
  w.field("meta_max_mb", d.Gc.MetaMaxMB);
  w.field("meta_used_mb", d.Gc.MetaUsedMB);
  // With no element writer this resolves to the std::string or double overload. An absent list
  // becomes null, not [].
  w.listField("deadlocks", d.Deadlocks);
  w.listField("leak_objects", d.LeakObjects, writeObjectDelta);
  w.listField("hot_threads", d.HotThreads, writeThreadDetail);
  w.listField("block_threads", d.BlockThreads, writeThreadDetail);
  w.mapField("raw_links", d.RawLinks);
  w.listField("cpu_threads", d.CpuThreads, writeThreadCpu);
  // The key is always present, with null when the value is absent. point_offsets_s below behaves
  // differently.
  w.optionalField("gc_time_pct", d.GcTimePct, [](JsonWriter& jw, double v) { jw.number(v); });
  // The outer check leaves the point_offsets_s key out entirely when it is absent, so the null
  // branch inside mapField is never taken here. The map's own keys are escaped through key().
  if (d.PointOffsetsSec)
    w.mapField("point_offsets_s", d.PointOffsetsSec,
               [](JsonWriter& jw, double v) { jw.number(v); });
  w.endObject();
}

/// An optional boolean whose key is left out entirely when it was never set.
void optionalBoolField(JsonWriter& w, std::string_view name, const std::optional<bool>& v) {
  // Unlike optionalField, which writes null, an unset value produces no key at all.
  if (v) w.field(name, *v);
}

/// The members of one dump target: its path under `pathKey`, the rest under
/// `prefix` + "dir", "dir_exists" (left out when never checked), "mount_path",
/// "volume_name", "volume_type", "volume_ref", "persistent", "risk_msg".
void writeDumpTarget(JsonWriter& w, std::string_view pathKey, std::string_view prefix,
                     const DumpTarget& t) {
  // Builds each prefixed name as a temporary string. For example, prefix "heap_dump_" plus "dir"
  // gives "heap_dump_dir". The temporary lives until the end of the field() call that uses it.
  auto key = [&](std::string_view name) { return std::string(prefix) + std::string(name); };
  w.field(pathKey, t.Path);
  w.field(key("dir"), t.Dir);
  // When the directory was never checked, the target has seven prefixed keys instead of eight.
  optionalBoolField(w, key("dir_exists"), t.DirExists);
  w.field(key("mount_path"), t.MountPath);
  w.field(key("volume_name"), t.VolumeName);
  w.field(key("volume_type"), t.VolumeType);
  w.field(key("volume_ref"), t.VolumeRef);
  w.field(key("persistent"), t.Persistent);
  w.field(key("risk_msg"), t.RiskMsg);
}

void writeJVMConfig(JsonWriter& w, const JVMConfig& c) {
  w.beginObject();
  w.field("container_name", c.ContainerName);
  w.field("source", c.Source);
  w.field("raw", c.Raw);
  w.field("xms_mb", c.XmsMB);
  w.field("xmx_mb", c.XmxMB);
  w.field("metaspace_size_mb", c.MetaspaceSizeMB);
  w.field("max_metaspace_size_mb", c.MaxMetaspaceSizeMB);
  w.field("max_memory_mb", c.MaxMemoryMB);
  w.field("heap_dump_on_oom", c.HeapDumpOnOOM);
  // The heap dump path goes under "heap_dump_path" and the error file path under plain
  // "error_file". Their other members follow the "heap_dump_" and "error_file_" prefixes.
  writeDumpTarget(w, "heap_dump_path", "heap_dump_", c.HeapDump);
  writeDumpTarget(w, "error_file", "error_file_", c.ErrorFile);
  w.key("value_origins");
  w.beginObject();
  // The map is iterated directly, so the member is {} when empty and never null. Keys go through
  // field() and so through plainKey, which copies them without escaping.
  for (const auto& [key, origin] : c.ValueOrigins) w.field(key, origin);
  w.endObject();
  w.field("running_flags", c.RunningFlags);
  w.key("running_values");
  w.beginObject();
  // The same layout applies as for value_origins: an object that is always present, with unescaped
  // keys.
  for (const auto& [key, mb] : c.RunningValues) w.field(key, mb);
  w.endObject();
  w.endObject();
}

void writeConfigCheck(JsonWriter& w, const ConfigCheck& c) {
  w.beginObject();
  w.field("has_risk", c.HasRisk);
  // An absent message list is written as null.
  w.listField("messages", c.Messages);
  w.field("mem_limit_request_ratio", c.MemLimitRequestRatio);
  w.field("node_limit_request_ratio", c.NodeLimitRequestRatio);
  w.field("node_request_limit_ratio", c.NodeRequestLimitRatio);
  w.field("node_limit_capacity_ratio", c.NodeLimitCapacityRatio);
  w.field("node_mem_pressure_pct", c.NodeMemPressurePct);
  w.field("cpu_limit_request_ratio", c.CpuLimitRequestRatio);
  w.field("cpu_risk_msg", c.CpuRiskMsg);
  w.field("node_guarantee_risk_level", c.NodeGuaranteeRiskLevel);
  w.field("node_guarantee_risk_msg", c.NodeGuaranteeRiskMsg);
  w.field("node_capacity_risk_level", c.NodeCapacityRiskLevel);
  w.field("node_capacity_risk_msg", c.NodeCapacityRiskMsg);
  w.endObject();
}

/// An optional number whose key is left out entirely when it is unknown.
void optionalNumberField(JsonWriter& w, std::string_view name, const std::optional<double>& v) {
  // The key is left out entirely when the value is unknown, the same as optionalBoolField.
  if (v) w.field(name, *v);
}

void writeEvidenceValue(JsonWriter& w, const EvidenceItem& item) {
  // Each branch returns early, so the array code is reached only for a value that is neither a
  // double nor a string. That code reads the value as a list of strings.
  if (const auto* number = std::get_if<double>(&item.Value)) return w.number(*number);
  if (const auto* text = std::get_if<std::string>(&item.Value)) return w.string(*text);
  w.beginArray();
  for (const std::string& name : std::get<std::vector<std::string>>(item.Value)) w.string(name);
  w.endArray();
}

void writeFinding(JsonWriter& w, const Finding& f) {
  w.beginObject();
  w.field("code", f.Code);
  w.field("level", f.Level);
  w.field("kind", f.Kind);
  w.field("message", f.Message);
  // Evidence keys are data rather than field names, so they go through key() and are escaped. They
  // are written in vector order, and repeated keys are not merged.
  w.key("evidence");
  w.beginObject();
  for (const EvidenceItem& item : f.Evidence) {
    w.key(item.Key);
    writeEvidenceValue(w, item);
  }
  w.endObject();
  w.endObject();
}

/// The record's findings, as a list that is [] when there are none.
void findingsField(JsonWriter& w, const std::vector<Finding>& findings) {
  // The list is a plain vector, not an optional, so it is never null: no findings gives [].
  w.plainKey("findings");
  w.beginArray();
  for (const Finding& f : findings) writeFinding(w, f);
  w.endArray();
}

// Several keys differ from the struct names. For example, CpuMilliSeries is written as cpu_series
// and PromRestarts as prom_restarts_30m. The report page reads these keys in this order.
void writePodInfo(JsonWriter& w, const PodInfo& p) {
  w.beginObject();
  w.field("name", p.Name);
  w.field("namespace", p.Namespace);
  w.field("status", p.Status);
  w.field("started_at", p.StartedAt);
  w.field("restarts", p.Restarts);
  w.field("exit_code", p.ExitCode);
  w.field("restart_reason", p.RestartReason);
  w.listField("events", p.Events);
  w.field("is_java", p.IsJava);
  w.field("java_pid", p.JavaPID);
  w.field("cpu_req", p.CpuReq);
  w.field("cpu_lim", p.CpuLim);
  w.field("mem_req", p.MemReq);
  w.field("mem_lim", p.MemLim);
  w.listField("cpu_series", p.CpuMilliSeries);
  w.listField("mem_series", p.MemMiBSeries);
  w.listField("net_rx_series", p.NetRxSeries);
  w.listField("net_tx_series", p.NetTxSeries);
  w.listField("disk_r_series", p.DiskRSeries);
  w.listField("disk_w_series", p.DiskWSeries);
  w.field("cpu_min", p.CpuMinMilli);
  w.field("cpu_max", p.CpuMaxMilli);
  w.field("mem_min", p.MemMinMiB);
  w.field("mem_max", p.MemMaxMiB);
  w.field("tcp_est", p.TcpEst);
  w.field("tcp_wait", p.TcpWait);
  w.field("prom_cpu_30m", p.PromCpu30m);
  w.field("prom_restarts_30m", p.PromRestarts);
  // Each of these three records is written as null when absent, so the key is always present.
  w.optionalField("jvm_diag", p.JVMDiag, writeJVMDiag);
  w.optionalField("jvm_config", p.JVMConfig, writeJVMConfig);
  w.optionalField("config_check", p.ConfigCheck, writeConfigCheck);
  w.field("diag_level", p.DiagLevel);
  w.field("diag_msg", p.DiagMsg);
  w.field("disk_usage_pct", p.DiskUsagePct);
  // The throttling figures are omitted when unknown instead of being written as null.
  optionalNumberField(w, "cpu_throttled_pct", p.CpuThrottledPct);
  optionalNumberField(w, "cpu_throttled_ms_per_s", p.CpuThrottledMsPerS);
  w.field("waiting_reason", p.WaitingReason);
  optionalNumberField(w, "cpu_throttle_window_s", p.CpuStatWindowSec);
  findingsField(w, p.Findings);
  w.endObject();
}

void writeNodeInfo(JsonWriter& w, const NodeInfo& n) {
  w.beginObject();
  w.field("name", n.Name);
  w.field("cpu_capacity", n.CpuCapacityCores);
  w.field("mem_capacity", n.MemCapacityMiB);
  w.listField("cpu_series", n.CpuPctSeries);
  w.listField("mem_series", n.MemPctSeries);
  w.field("cpu_min", n.CpuMinPct);
  w.field("cpu_max", n.CpuMaxPct);
  w.field("mem_min", n.MemMinPct);
  w.field("mem_max", n.MemMaxPct);
  w.listField("os_logs", n.OSLogs);
  w.field("has_error", n.HasError);
  w.field("diag_level", n.DiagLevel);
  w.field("diag_msg", n.DiagMsg);
  // Pods nest inside their node as an object keyed by the map's keys, which are escaped. Each
  // value is a full pod record.
  w.mapField("pods", n.Pods, writePodInfo);
  w.field("disk_capacity_gb", n.DiskCapacityGB);
  w.field("disk_usage_pct", n.DiskUsagePct);
  w.listField("os_logs_older", n.OSLogsOlder);
  findingsField(w, n.Findings);
  w.endObject();
}

// This is one flat row. Its keys differ from the pod record's for similar data, for example
// cpu_req_m here and cpu_req there.
void writeFlatMetric(JsonWriter& w, const FlatMetric& m) {
  w.beginObject();
  w.field("timestamp", m.Timestamp);
  w.field("node_name", m.NodeName);
  w.field("node_cpu_cap", m.NodeCpuCap);
  w.field("node_mem_cap", m.NodeMemCap);
  w.field("pod_name", m.PodName);
  w.field("namespace", m.Namespace);
  w.field("pod_started_at", m.PodStartedAt);
  w.field("phase", m.Phase);
  w.field("restart_count", m.RestartCount);
  w.field("exit_code", m.ExitCode);
  w.field("restart_reason", m.RestartReason);
  w.field("cpu_req_m", m.CpuReq);
  w.field("cpu_lim_m", m.CpuLim);
  w.field("cpu_min_m", m.CpuMin);
  w.field("cpu_max_m", m.CpuMax);
  w.field("mem_req_mb", m.MemReqMB);
  w.field("mem_lim_mb", m.MemLimMB);
  w.field("mem_min_mb", m.MemMinMB);
  w.field("mem_max_mb", m.MemMaxMB);
  w.field("net_rx_kbps", m.NetRxKBps);
  w.field("net_tx_kbps", m.NetTxKBps);
  w.field("disk_read_kbps", m.DiskReadKBps);
  w.field("disk_write_kbps", m.DiskWriteKBps);
  w.field("disk_usage_pct", m.DiskUsagePct);
  w.field("tcp_est", m.TcpEst);
  w.field("tcp_close_wait", m.TcpCloseWait);
  // The shared GC counters sit between tcp_close_wait and has_deadlock in the row.
  writeGcCounters(w, m.Gc);
  w.field("has_deadlock", m.HasDeadlock);
  w.field("has_leak", m.HasLeak);
  w.field("has_os_error", m.HasOSError);
  w.field("prom_cpu_30m", m.PromCpu30m);
  w.field("prom_restarts_30m", m.PromRestarts);
  w.field("jvm_source", m.JvmSource);
  w.field("jvm_container", m.JvmContainer);
  w.field("jvm_xms_mb", m.JvmXmsMB);
  w.field("jvm_xmx_mb", m.JvmXmxMB);
  w.field("jvm_meta_size_mb", m.JvmMetaSizeMB);
  w.field("jvm_meta_max_mb", m.JvmMetaMaxMB);
  w.field("jvm_max_mem_mb", m.JvmMaxMemMB);
  w.field("mem_limit_req_ratio", m.MemLimitReqRatio);
  w.field("mem_request_limit_ratio", m.MemRequestLimitRatio);
  w.field("node_limit_req_ratio", m.NodeLimitReqRatio);
  w.field("node_request_limit_ratio", m.NodeRequestLimitRatio);
  w.field("node_limit_cap_ratio", m.NodeLimitCapRatio);
  w.field("node_mem_pressure_pct", m.NodeMemPressurePct);
  w.field("cpu_limit_req_ratio", m.CpuLimitReqRatio);
  w.field("config_risk", m.ConfigRisk);
  w.field("config_risk_msg", m.ConfigRiskMsg);
  w.field("diag_level", m.DiagLevel);
  w.field("diag_msg", m.DiagMsg);
  w.endObject();
}

void writeMissingPermission(JsonWriter& w, const MissingPermission& m) {
  w.beginObject();
  w.field("permission", m.Permission);
  w.field("namespace", m.Namespace);
  w.field("costs", m.Costs);
  // std::optional(m.Pods) copies the list into an optional so that the listField overload can take
  // it. Because the optional is always set, the result is always an array.
  w.listField("pods", std::optional(m.Pods));
  w.endObject();
}

void writeUnscheduledPod(JsonWriter& w, const UnscheduledPod& p) {
  w.beginObject();
  w.field("namespace", p.Namespace);
  w.field("name", p.Name);
  w.field("reason", p.Reason);
  w.field("message", p.Message);
  w.endObject();
}

/// A generous output size (a fully filled pod takes about 9 KB with its
/// flat row), so that the buffer is not copied while it grows. Pages that
/// are reserved but never written cost no memory.
size_t estimatedJSONSize(const GlobalReport& report) {
  // For example, 3 nodes and 100 pods reserve 4096 + 6144 + 1,228,800 = 1,239,040 bytes.
  size_t nodes = report.Nodes ? report.Nodes->size() : 0;
  return 4096 + nodes * 2048 + countPods(report) * 12288;
}

}  // namespace

// There is no leading text and no extra room for text appended after the document.
std::string reportToJSON(const GlobalReport& report) { return reportToJSONAfter(report, "", 0); }

std::string reportToJSONAfter(const GlobalReport& report, std::string leadingText,
                              size_t trailingBytes) {
  // Reserving the estimate plus trailingBytes lets the caller append after take() without
  // regrowing the buffer. The huge-page hint applies only once the capacity reaches 16 MiB.
  JsonWriter w(std::move(leadingText), estimatedJSONSize(report) + trailingBytes);
  w.beginObject();
  // When Nodes is absent the member is null. flat_metrics below is handled the same way.
  w.mapField("nodes", report.Nodes, writeNodeInfo);
  w.listField("flat_metrics", report.FlatMetrics, writeFlatMetric);
  w.field("time_cost", report.TimeCost);
  w.field("processed_at", report.ProcessedAt);
  w.field("script_version", report.ScriptVersion);
  w.field("prom_enabled", report.PromEnabled);
  w.field("kube_context", report.KubeContext);
  // Copied into an optional that is always set, so this member is never null.
  w.listField("missing_permissions", std::optional(report.MissingPermissions),
              writeMissingPermission);
  // Written by hand because UnscheduledPods is a plain vector. It is always an array, [] when
  // empty.
  w.plainKey("unscheduled_pods");
  w.beginArray();
  for (const UnscheduledPod& p : report.UnscheduledPods) writeUnscheduledPod(w, p);
  w.endArray();
  w.endObject();
  // Returns the leading text followed by the document, with no trailing line feed. The writer is
  // left empty.
  return w.take();
}

}  // namespace pelorin
