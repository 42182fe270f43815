// A large synthetic report shared by the result-file benchmarks: 500 nodes
// with 20 target pods each, every series five values long, diagnosed.
#pragma once

#include <ctime>
#include <string>

#include <fmt/format.h>

#include "diagnosis/diagnosis.h"
#include "model/report.h"
#include "model/run_context.h"
#include "util/log.h"

namespace pelorin::bench {

/// CPU seconds used by this process so far. On a shared, loaded machine this
/// is the fairer figure; the wall time is printed beside it.
inline double cpuSeconds() {
  // The POSIX per-process CPU clock counts the time of every thread in the process.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Five evenly spaced values: series5(40, 5.5) gives 40, 45.5, 51, 56.5, 62.
inline List<double> series5(double base, double step) {
  return std::vector<double>{base, base + step, base + 2 * step, base + 3 * step, base + 4 * step};
}

// Values vary with the index i, so the diagnosis sees a mix: i = 0 or 14 restarted twice and
// exited 137 with OOMKilled, i = 7 restarted twice with exit 0, i = 9 or 18 had one full GC in the
// window, and TcpWait is i mod 10.
inline PodInfo benchPod(int node, int i) {
  PodInfo p;
  // Node and index make each name unique across the report, which matters because pods are stored
  // in a map keyed by name.
  p.Name = fmt::format("order-service-{}-{}-7d9f8c6b5-x2k4q", node, i);
  p.Namespace = "production";
  p.Status = "Running";
  p.StartedAt = "2026-12-16 08:00:05";
  p.Restarts = i % 7 == 0 ? 2 : 0;
  p.ExitCode = i % 14 == 0 ? 137 : 0;
  p.RestartReason = p.ExitCode ? "OOMKilled" : "";
  p.Events = std::vector<std::string>{"Back-off restarting failed container app in pod <x>"};
  p.IsJava = true;
  p.JavaPID = "1";
  p.CpuReq = 500;
  p.CpuLim = 2000;
  p.MemReq = 1024;
  p.MemLim = 2048;
  p.CpuMilliSeries = series5(120.5 + i, 33.3);
  p.MemMiBSeries = series5(1500.25, 10.7);
  p.NetRxSeries = series5(1e9 + i * 1024.0, 51200.5);
  p.NetTxSeries = series5(2e9, 10240);
  p.DiskRSeries = series5(3e8, 4096);
  p.DiskWSeries = series5(4e8, 8192.75);
  p.TcpEst = 120;
  p.TcpWait = i % 10;
  p.PromCpu30m = 1830.123;
  p.PromRestarts = p.Restarts;
  JVMDiag d;
  d.Gc.YGCTotal = 12345;
  d.Gc.FGCTotal = 3;
  d.Gc.YGCDelta = 17;
  d.Gc.FGCDelta = i % 9 == 0 ? 1 : 0;
  d.Gc.OldGenPct = 73.41;
  d.Gc.MetaUsagePct = 95.02;
  d.Gc.MetaMaxMB = 256;
  d.Gc.MetaUsedMB = 243.3;
  d.Deadlocks = std::vector<std::string>{};
  d.LeakObjects =
      std::vector<ObjectDelta>{{"[B", 12000, 5242880}, {"java.lang.String", 3000, 1200000}};
  d.HotThreads =
      std::vector<ThreadDetail>{{"0x1f03", "http-nio-8080-exec-1", "RUNNABLE",
                                 "at java.net.SocketInputStream.socketRead0(Native Method)\n"
                                 "at java.net.SocketInputStream.read(SocketInputStream.java:150)"}};
  d.BlockThreads = std::vector<ThreadDetail>{};
  // The raw file links are built from the pod's name, so each pod points at its own files.
  d.RawLinks =
      std::map<std::string, std::string>{{"jstack_T0", "raw/" + p.Name + "_jstack_T0.txt"},
                                         {"jstack_T7", "raw/" + p.Name + "_jstack_T7.txt"},
                                         {"jstack_T15", "raw/" + p.Name + "_jstack_T15.txt"},
                                         {"jmap_T0", "raw/" + p.Name + "_jmap_T0.txt"},
                                         {"jmap_T15", "raw/" + p.Name + "_jmap_T15.txt"}};
  p.JVMDiag = d;
  JVMConfig c;
  c.ContainerName = "app";
  c.Source = "env";
  c.Raw = "-Xms1g -Xmx1792m -XX:MaxMetaspaceSize=256m -XX:+HeapDumpOnOutOfMemoryError";
  c.XmsMB = 1024;
  c.XmxMB = 1792;
  c.MaxMetaspaceSizeMB = 256;
  c.MaxMemoryMB = 2048;
  c.HeapDumpOnOOM = true;
  c.HeapDump.Path = "/dumps";
  c.HeapDump.Dir = "/dumps";
  c.HeapDump.DirExists = true;
  c.HeapDump.VolumeType = "emptyDir";
  c.HeapDump.RiskMsg = "堆转储目录位于 emptyDir，Pod 重建后丢失";
  p.JVMConfig = c;
  return p;
}

/// Builds and diagnoses the report (the risk analysis logs go to a buffer).
inline GlobalReport benchReport(int nodes = 500, int podsPerNode = 20) {
  GlobalReport r;
  // Nodes, and each node's Pods below, are optional containers, so each is engaged before being
  // indexed into.
  r.Nodes.emplace();
  for (int n = 0; n < nodes; ++n) {
    NodeInfo node;
    node.Name = fmt::format("worker-node-{:03}.cluster.local", n);
    node.CpuCapacityCores = 16;
    node.MemCapacityMiB = 64000.5;
    node.CpuPctSeries = series5(40, 5.5);
    node.MemPctSeries = series5(60, 1.25);
    node.DiskCapacityGB = 199.5;
    node.DiskUsagePct = 47.3;
    node.Pods.emplace();
    for (int i = 0; i < podsPerNode; ++i) {
      PodInfo p = benchPod(n, i);
      (*node.Pods)[p.Name] = std::move(p);
    }
    (*r.Nodes)[node.Name] = std::move(node);
  }
  std::string sink;
  // Logs go to the local buffer while the diagnosis runs; passing nullptr afterwards ends the
  // redirection before sink goes out of scope.
  logToBuffer(&sink);
  RunContext ctx;
  ctx.timeStr = "20261216_092307";
  // buildStructuredData runs the diagnosis over the whole report with this context.
  buildStructuredData(r, ctx);
  logToBuffer(nullptr);
  // These fields are set to fixed values after the diagnosis, so they do not depend on the run.
  r.TimeCost = "17.204381927s";
  r.ProcessedAt = "20261216_092307";
  r.ScriptVersion = "v1.1.3";
  return r;
}

}  // namespace pelorin::bench
