/*
 * Flattens one pod and its node into a FlatMetric row, and orders rows by level. makeFlatMetric
 * copies node capacity, pod status, requests, limits, extremes and node ratios, and takes the peak
 * of each I/O series. The JVM diagnosis, JVM configuration and configuration check are copied only
 * when the pod holds them, so absent parts leave the row's defaults. The row starts out healthy,
 * and the caller sets its real level.
 */
#include "diagnosis/flat_metric.h"

#include <algorithm>

#include "diagnosis/levels.h"
#include "diagnosis/pod_rules.h"
#include "diagnosis/series.h"
#include "util/text.h"

namespace pelorin {

namespace {

void copyJVMDiag(FlatMetric& row, const JVMDiag& d) {
  row.Gc = d.Gc;
  // The flags record only whether any deadlock or leak object was reported, not how many.
  row.HasDeadlock = sizeOf(d.Deadlocks) > 0;
  row.HasLeak = sizeOf(d.LeakObjects) > 0;
}

void copyJVMConfig(FlatMetric& row, const JVMConfig& c) {
  row.JvmSource = c.Source;
  row.JvmContainer = c.ContainerName;
  row.JvmXmsMB = c.XmsMB;
  row.JvmXmxMB = c.XmxMB;
  row.JvmMetaSizeMB = c.MetaspaceSizeMB;
  row.JvmMetaMaxMB = c.MaxMetaspaceSizeMB;
  row.JvmMaxMemMB = c.MaxMemoryMB;
}

void copyConfigCheck(FlatMetric& row, const PodInfo& pod, const ConfigCheck& c) {
  row.ConfigRisk = c.HasRisk;
  row.MemLimitReqRatio = c.MemLimitRequestRatio;
  // The request/limit ratio is not kept in ConfigCheck, so it is computed here from the pod.
  row.MemRequestLimitRatio = calcRatio(pod.MemReq, pod.MemLim);
  row.CpuLimitReqRatio = c.CpuLimitRequestRatio;
  // Messages are joined with " | " only when there is at least one; otherwise ConfigRiskMsg keeps
  // its default.
  if (sizeOf(c.Messages) > 0) row.ConfigRiskMsg = joinStrings(*c.Messages, " | ");
}

}  // namespace

FlatMetric makeFlatMetric(const NodeInfo& node, const PodInfo& pod, const std::string& timeStr,
                          const NodeRatios& ratios) {
  FlatMetric row;
  row.Timestamp = timeStr;
  row.NodeName = node.Name;
  row.NodeCpuCap = node.CpuCapacityCores;
  row.NodeMemCap = node.MemCapacityMiB;
  row.PodName = pod.Name;
  row.Namespace = pod.Namespace;
  row.PodStartedAt = pod.StartedAt;
  row.Phase = pod.Status;
  row.RestartCount = pod.Restarts;
  row.ExitCode = pod.ExitCode;
  row.RestartReason = pod.RestartReason;
  row.CpuReq = pod.CpuReq;
  row.CpuLim = pod.CpuLim;
  row.CpuMin = pod.CpuMinMilli;
  row.CpuMax = pod.CpuMaxMilli;
  row.MemReqMB = pod.MemReq;
  row.MemLimMB = pod.MemLim;
  row.MemMinMB = pod.MemMinMiB;
  row.MemMaxMB = pod.MemMaxMiB;
  // Each I/O figure is the largest value of its series, which diagnosePod has already turned into
  // rates.
  row.NetRxKBps = calcMinMax(pod.NetRxSeries).max;
  row.NetTxKBps = calcMinMax(pod.NetTxSeries).max;
  row.DiskReadKBps = calcMinMax(pod.DiskRSeries).max;
  row.DiskWriteKBps = calcMinMax(pod.DiskWSeries).max;
  row.DiskUsagePct = pod.DiskUsagePct;
  row.TcpEst = pod.TcpEst;
  row.TcpCloseWait = pod.TcpWait;
  if (pod.JVMDiag) copyJVMDiag(row, *pod.JVMDiag);
  row.HasOSError = node.HasError;
  row.PromCpu30m = pod.PromCpu30m;
  row.PromRestarts = pod.PromRestarts;

  row.NodeLimitReqRatio = ratios.limitReqRatio;
  row.NodeRequestLimitRatio = ratios.reqLimitRatio;
  row.NodeLimitCapRatio = ratios.limitCapRatio;
  row.NodeMemPressurePct = node.MemMaxPct;
  if (pod.JVMConfig) copyJVMConfig(row, *pod.JVMConfig);
  if (pod.ConfigCheck) copyConfigCheck(row, pod, *pod.ConfigCheck);

  // The healthy default lets a row stand on its own; diagnosePod overwrites both fields.
  row.DiagLevel = kLevelSuccess;
  row.DiagMsg = kPodHealthyMsg;
  return row;
}

void sortByLevel(std::vector<FlatMetric>& rows) {
  // Rows with a higher levelRank come first, and stable_sort keeps the incoming order among rows
  // of the same level.
  std::stable_sort(rows.begin(), rows.end(), [](const FlatMetric& a, const FlatMetric& b) {
    return levelRank(a.DiagLevel) > levelRank(b.DiagLevel);
  });
}

}  // namespace pelorin
