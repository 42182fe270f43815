/*
 * Tests the report export. exportResults writes metrics.json, data.js, metrics.csv and index.html
 * into the run context's report directory, and reportToJSON gives the JSON text those files carry.
 * A hand-made report with one fully filled pod and one minimal pod is compared with committed
 * golden files, then parsed back with RapidJSON to check key order, null versus empty values,
 * exact large numbers and findings. Further cases cover the CSV's rounding and header, file modes
 * under different umasks, and the warnings written when the directory cannot be written.
 */
#include "report/export.h"
#include "report/report_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "model/run_context.h"
#include "report/page.h"
#include "support/kit.h"
#include "util/log.h"
#include "util/paths.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Golden files are found in the source tree through PELORIN_SOURCE_DIR, and expectGolden both
// reads and rewrites them there.
const fs::path kFixtures = fs::path(PELORIN_SOURCE_DIR) / "tests/fixtures/report";

std::string readFile(const fs::path& path) { return testing::readFile(path.string()); }

/// A temporary report directory, removed with everything in it.
struct TempReportDir {
  TempReportDir() {
    char tmpl[] = "/tmp/pelorin_export_XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory; the context's
    // report directory is then set to that same path.
    path = mkdtemp(tmpl);
    ctx.reportDir = path;
  }
  // remove_all uses path rather than ctx.reportDir, so the directory is still removed when a test
  // points ctx at something inside it.
  ~TempReportDir() { fs::remove_all(path); }
  fs::path file(const char* name) const { return fs::path(path) / name; }
  std::string path;
  /// The run context whose report directory is `path`.
  RunContext ctx;
};

// Fills every section of a pod, with values chosen as edge cases for the JSON writer. These
// include an integer above 2^53, tiny and huge doubles, an empty series, event text with <, & and
// quotes, a dump directory tested and missing, and findings whose evidence mixes numbers and a
// string.
PodInfo fullPod() {
  PodInfo p;
  p.Name = "app-1";
  p.Namespace = "prod";
  p.Status = "Running";
  p.StartedAt = "2026-12-16 08:00:05";
  p.Restarts = 3;
  p.ExitCode = 137;
  p.RestartReason = "OOMKilled";
  p.Events = std::vector<std::string>{"Back-off restarting failed container <app> & \"sidecar\""};
  p.IsJava = true;
  p.JavaPID = "1";
  p.CpuReq = 500;
  p.CpuLim = 2000;
  p.MemReq = 1024;
  p.MemLim = 2048;
  p.CpuMilliSeries = std::vector<double>{120.5, 1900, 0.000001};
  p.MemMiBSeries = std::vector<double>{1900, 1990.25};
  p.NetRxSeries = std::vector<double>{1, 0, 0};
  // 1e-07, and 1e21 below, check that figures far from 1 are written in a form that reads back to
  // the same double.
  p.NetTxSeries = std::vector<double>{1e-07, 2.5e-7, 2.5e-7};
  // Set but empty, unlike the unset series of the minimal pod, which the JSON writes as null.
  p.DiskRSeries = std::vector<double>{};
  p.DiskWSeries = std::vector<double>{1e21, 0};
  p.CpuMinMilli = 0.000001;
  p.CpuMaxMilli = 1900;
  p.MemMinMiB = 1900;
  p.MemMaxMiB = 1990.25;
  p.TcpEst = 42;
  p.TcpWait = 51;
  p.PromCpu30m = 1850.4;
  p.PromRestarts = 2;
  JVMDiag d;
  d.Gc.YGCTotal = 9007199254740993;  // above 2^53: must stay exact as an integer
  d.Gc.FGCTotal = 7;
  d.Gc.YGCDelta = 120;
  d.Gc.FGCDelta = 2;
  d.Gc.OldGenPct = 97.3;
  d.Gc.MetaUsagePct = 0.1;
  d.Gc.MetaMaxMB = 256;
  d.Gc.MetaUsedMB = 0.25;
  d.Deadlocks =
      std::vector<std::string>{"Found one Java-level deadlock:\n\"t1\":\n  waiting to lock <0x1>"};
  d.LeakObjects =
      std::vector<ObjectDelta>{{"[B", 3000, 2097152}, {"java.util.HashMap$Node", -5, 1048577}};
  d.HotThreads = std::vector<ThreadDetail>{
      {"0x1a", "worker-1", "RUNNABLE", "at a.B.c(B.java:1)\nat a.B.d(B.java:2)"}};
  d.BlockThreads = std::vector<ThreadDetail>{};
  // A std::map iterates in key order (jmap_T0 before jstack_T0), so the output does not depend on
  // insertion order.
  d.RawLinks = std::map<std::string, std::string>{{"jstack_T0", "raw/app-1_jstack_T0.txt"},
                                                  {"jmap_T0", "raw/app-1_jmap_T0.txt"}};
  d.CpuThreads = std::vector<ThreadCpu>{
      {"0x20", "order-matcher <spin>", "RUNNABLE", 2226.69, 17.26124031007752,
       "at Workload.spin(Workload.java:107)\nat Workload.lambda$netio$3(Workload.java:160)"}};
  d.GcTimePct = 92.67366720516963;
  p.JVMDiag = d;
  JVMConfig c;
  c.ContainerName = "app";
  c.Source = "env";
  c.Raw = "-Xms1g -Xmx1792m -XX:HeapDumpPath=/dumps/app.hprof";
  c.XmsMB = 1024;
  c.XmxMB = 1792;
  c.MetaspaceSizeMB = 128;
  c.MaxMetaspaceSizeMB = 256;
  c.MaxMemoryMB = 2048;
  c.HeapDumpOnOOM = true;
  c.HeapDump.Path = "/dumps/app.hprof";
  c.HeapDump.Dir = "/dumps";
  c.HeapDump.DirExists = false;  // tested and missing: written as false
  c.HeapDump.VolumeType = "unknown";
  c.HeapDump.RiskMsg = "堆转储目录不存在";
  // ErrorFile.DirExists never tested: its key is left out.
  c.ValueOrigins = {{"metaspace_size_mb", "jvm"}, {"heap_dump_on_oom", "jvm"}};  // byte order
  c.RunningFlags = "-XX:+HeapDumpOnOutOfMemoryError -XX:MetaspaceSize=134217728";
  c.RunningValues = {{"xmx_mb", 1536}, {"metaspace_size_mb", 128}};
  p.JVMConfig = c;
  ConfigCheck k;
  k.HasRisk = true;
  k.Messages =
      std::vector<std::string>{"Xmx 占 limit 的 87.5%，过高", "CPU limit/request 比值过高(4.0)"};
  k.MemLimitRequestRatio = 2;
  k.NodeLimitRequestRatio = 1.5;
  k.NodeRequestLimitRatio = 2.0 / 3.0;
  k.NodeLimitCapacityRatio = 0.128;
  k.NodeMemPressurePct = 62.5;
  k.CpuLimitRequestRatio = 4;
  k.CpuRiskMsg = "CPU limit/request 比值过高(4.0)";
  k.NodeGuaranteeRiskLevel = "warning";
  k.NodeGuaranteeRiskMsg = "节点保障偏低";
  k.NodeCapacityRiskLevel = "success";
  k.NodeCapacityRiskMsg = "";
  p.ConfigCheck = k;
  p.DiagLevel = "danger";
  p.DiagMsg = "内存濒临OOM | 频繁FGC | OOMKilled重启";
  p.DiskUsagePct = 12.5;
  // Each evidence list keeps the order written here, not sorted order: mem_max_mib comes out
  // before mem_limit_mib.
  p.Findings = {{"memory_near_oom",
                 "danger",
                 "symptom",
                 "内存濒临OOM",
                 {{"mem_max_mib", 1990.25}, {"mem_limit_mib", 2048.0}, {"threshold_pct", 90.0}}},
                {"frequent_full_gc",
                 "danger",
                 "symptom",
                 "频繁FGC",
                 {{"fgc_delta", 2.0}, {"threshold", 1.0}}},
                {"oom_killed_restart",
                 "danger",
                 "symptom",
                 "OOMKilled重启",
                 {{"restarts", 3.0},
                  {"prom_restarts_30m", 2.0},
                  {"exit_code", 137.0},
                  {"reason", "OOMKilled"}}}};
  return p;
}

/// Two nodes in reverse byte order of their names ("node-B" sorts before
/// "node-a"), one with two pods, one with none.
GlobalReport handMadeReport() {
  GlobalReport r;
  r.Nodes.emplace();
  NodeInfo a;
  a.Name = "node-a";
  a.CpuCapacityCores = 3.5;
  a.MemCapacityMiB = 15990.7;
  a.CpuPctSeries = std::vector<double>{12.5, 40};
  a.MemPctSeries = std::vector<double>{};
  a.CpuMinPct = 12.5;
  a.CpuMaxPct = 40;
  a.DiagLevel = "success";
  a.DiagMsg = "节点健康";
  a.Pods.emplace();
  // Only its name, namespace, phase, empty events and level are set; every optional section stays
  // unset and must come out as null.
  PodInfo minimal;
  minimal.Name = "app-0";
  minimal.Namespace = "prod";
  minimal.Status = "Pending";
  minimal.Events = std::vector<std::string>{};
  minimal.DiagLevel = "success";
  minimal.DiagMsg = "运行平稳";
  (*a.Pods)["app-1"] = fullPod();
  (*a.Pods)["app-0"] = minimal;
  a.DiskCapacityGB = 99.99;
  a.DiskUsagePct = 41.2;
  NodeInfo b;
  b.Name = "node-B";
  b.OSLogs = std::vector<std::string>{"Out of memory: Killed process 1234 (java)\tscore 900"};
  b.HasError = true;
  b.DiagLevel = "danger";
  b.DiagMsg = "底层OS报错";
  b.Findings = {{"node.os_error", "danger", "symptom", "底层OS报错", {{"os_log_lines", 1.0}}}};
  // An empty pod map, which must be written as {} rather than null.
  b.Pods.emplace();
  (*r.Nodes)["node-a"] = a;
  (*r.Nodes)["node-B"] = b;

  // The flat rows are what metrics.csv is built from. hot repeats most of app-1's figures,
  // including the GC total above 2^53.
  FlatMetric hot;
  hot.Timestamp = "20261216_092307";
  hot.NodeName = "node-a";
  hot.NodeCpuCap = 3.5;
  hot.NodeMemCap = 15990.7;
  hot.PodName = "app-1";
  hot.Namespace = "prod";
  hot.PodStartedAt = "2026-12-16 08:00:05";
  hot.Phase = "Running";
  hot.RestartCount = 3;
  hot.ExitCode = 137;
  hot.RestartReason = "OOMKilled, \"exit 137\"";  // comma and quotes: quoted
  hot.CpuReq = 500;
  hot.CpuLim = 2000;
  hot.CpuMin = 0.000001;
  hot.CpuMax = 1900;
  hot.MemReqMB = 1024;
  hot.MemLimMB = 2048;
  hot.MemMinMB = 1900;
  hot.MemMaxMB = 1990.25;
  hot.NetRxKBps = 1;
  hot.DiskUsagePct = 12.5;
  hot.TcpEst = 42;
  hot.TcpCloseWait = 51;
  hot.Gc.YGCTotal = 9007199254740993;
  hot.Gc.FGCTotal = 7;
  hot.Gc.YGCDelta = 120;
  hot.Gc.FGCDelta = 2;
  hot.Gc.OldGenPct = 97.35;
  hot.Gc.MetaUsagePct = 0.1;
  hot.HasDeadlock = true;
  hot.HasLeak = false;
  hot.HasOSError = false;
  hot.PromCpu30m = 1850.4;
  hot.PromRestarts = 2;
  hot.JvmSource = "env";
  hot.JvmContainer = "app";
  hot.JvmXmsMB = 1024;
  hot.JvmXmxMB = 1792;
  hot.JvmMetaSizeMB = 128;
  hot.JvmMetaMaxMB = 256;
  hot.JvmMaxMemMB = 2048;
  hot.MemLimitReqRatio = 2;
  hot.MemRequestLimitRatio = 0.5;
  hot.NodeLimitReqRatio = 1.5;
  hot.NodeRequestLimitRatio = 2.0 / 3.0;
  hot.NodeLimitCapRatio = 0.128;
  hot.NodeMemPressurePct = 62.5;
  hot.CpuLimitReqRatio = 4;
  hot.ConfigRisk = true;
  hot.ConfigRiskMsg = "Xmx 占 limit 的 87.5%，过高 | CPU limit/request 比值过高(4.0)";
  hot.DiagLevel = "danger";
  hot.DiagMsg = "内存濒临OOM | 频繁FGC | Xmx 占 limit 的 87.5%，过高 | OOMKilled重启";
  // calm leaves most figures at their defaults, so the CSV shows how unset values are written.
  FlatMetric calm;
  calm.Timestamp = "20261216_092307";
  calm.NodeName = "node-a";
  calm.NodeCpuCap = 3.5;
  calm.NodeMemCap = 15990.7;
  calm.PodName = "app-0";
  calm.Namespace = "prod";
  calm.Phase = "Pending";
  calm.RestartReason = " Error";  // leading blank: quoted
  calm.NodeLimitReqRatio = 1.5;
  calm.NodeMemPressurePct = 62.5;
  calm.DiagLevel = "success";
  calm.DiagMsg = "运行平稳";
  r.FlatMetrics = std::vector<FlatMetric>{hot, calm};

  r.TimeCost = "17.204381927s";
  r.ProcessedAt = "20261216_092307";
  r.ScriptVersion = "v1.1.3";
  r.PromEnabled = true;
  return r;
}

/// Compares a written file with its committed expected text. With
/// PELORIN_UPDATE_GOLDEN set the expected file is rewritten instead, except
/// under CI, where rewriting would make any output pass: there it fails.
void expectGolden(const fs::path& written, const char* fixture) {
  std::string got = readFile(written);
  if (std::getenv("PELORIN_UPDATE_GOLDEN")) {
    ASSERT_FALSE(testing::inCI()) << "PELORIN_UPDATE_GOLDEN rewrites " << fixture
                                  << " instead of checking it; it is refused when CI is set";
    // Binary mode writes the output byte for byte, so the fixture holds exactly what the next
    // comparison reads.
    std::ofstream(kFixtures / fixture, std::ios::binary) << got;
    return;
  }
  std::string want = readFile(kFixtures / fixture);
  // An empty read is reported as a missing fixture rather than as a content mismatch.
  ASSERT_FALSE(want.empty()) << "missing fixture " << fixture;
  EXPECT_EQ(got, want) << fixture;
}

TEST(ExportResults, GoldenFiles) {
  TempReportDir dir;
  std::string log;
  // Log output goes into the string until logToBuffer(nullptr). It must stay empty, since a clean
  // export writes no warning.
  logToBuffer(&log);
  GlobalReport report = handMadeReport();
  exportResults(report, dir.ctx);
  logToBuffer(nullptr);
  EXPECT_EQ(log, "");

  expectGolden(dir.file("metrics.json"), "metrics.json");
  expectGolden(dir.file("data.js"), "data.js");
  expectGolden(dir.file("metrics.csv"), "metrics.csv");

  // Beyond the golden copies, the files must agree with each other: metrics.json is exactly
  // reportToJSON's text, data.js wraps it in an assignment ending in ";\n", and index.html is the
  // page text unchanged.
  std::string json = readFile(dir.file("metrics.json"));
  EXPECT_EQ(json, reportToJSON(report));
  EXPECT_EQ(readFile(dir.file("data.js")), "const reportData = " + json + ";\n");
  EXPECT_EQ(readFile(dir.file("index.html")), std::string(reportPage()));
}

TEST(ExportResults, JSONReadsBackWithTheRightShape) {
  rapidjson::Document doc;
  std::string json = reportToJSON(handMadeReport());
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
  // reportToJSON's text ends without a line feed.
  ASSERT_NE(json.back(), '\n');
  const auto& nodes = doc["nodes"];
  // Node keys are in byte order, so "node-B" ('B' is 0x42) comes before "node-a" ('a' is 0x61).
  EXPECT_EQ(std::string(nodes.MemberBegin()->name.GetString()), "node-B");
  EXPECT_TRUE(nodes["node-B"]["pods"].IsObject());
  EXPECT_EQ(nodes["node-B"]["pods"].MemberCount(), 0u);
  const auto& pods = nodes["node-a"]["pods"];
  // Each unset optional section is null, while the set but empty events list stays an array.
  EXPECT_TRUE(pods["app-0"]["jvm_diag"].IsNull());
  EXPECT_TRUE(pods["app-0"]["jvm_config"].IsNull());
  EXPECT_TRUE(pods["app-0"]["config_check"].IsNull());
  EXPECT_TRUE(pods["app-0"]["cpu_series"].IsNull());
  EXPECT_TRUE(pods["app-0"]["events"].IsArray());
  const auto& app1 = pods["app-1"];
  // A tested DirExists is written as a boolean, while the error file's untested one leaves its key
  // out entirely.
  EXPECT_TRUE(app1["jvm_config"]["heap_dump_dir_exists"].IsFalse());
  EXPECT_FALSE(app1["jvm_config"].HasMember("error_file_dir_exists"));
  // As a double this total would become 9007199254740992, so it must be written and read back as
  // an integer.
  EXPECT_EQ(app1["jvm_diag"]["ygc_total"].GetInt64(), 9007199254740993);
  EXPECT_EQ(app1["net_tx_series"][0].GetDouble(), 1e-07);
  EXPECT_EQ(app1["disk_w_series"][0].GetDouble(), 1e21);
  EXPECT_EQ(std::string(app1["events"][0].GetString()),
            "Back-off restarting failed container <app> & \"sidecar\"");
  EXPECT_EQ(doc["flat_metrics"].Size(), 2u);
  EXPECT_EQ(doc["flat_metrics"][0]["cpu_req_m"].GetDouble(), 500);
  EXPECT_EQ(doc["flat_metrics"][0]["prom_restarts_30m"].GetDouble(), 2);
}

// The throttling figures are pod keys after the others but the findings,
// only when known; the flat rows and metrics.csv stay as they were.
TEST(ExportResults, CpuThrottlingKeysOnlyWhenKnown) {
  // Only the figures that are set get keys: app-1 sets both, app-0 only the per-second one. A
  // known 0 is still written.
  GlobalReport report = handMadeReport();
  PodInfo& throttled = report.Nodes->at("node-a").Pods->at("app-1");
  throttled.CpuThrottledPct = 95.3;
  throttled.CpuThrottledMsPerS = 0;
  PodInfo& halfKnown = report.Nodes->at("node-a").Pods->at("app-0");
  halfKnown.CpuThrottledMsPerS = 12.5;
  rapidjson::Document doc;
  std::string json = reportToJSON(report);
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
  const auto& app1 = doc["nodes"]["node-a"]["pods"]["app-1"];
  // Stepping back from the end checks the key order: findings, waiting_reason, the two throttling
  // keys, then disk_usage_pct.
  auto last = app1.MemberEnd();
  --last;
  EXPECT_EQ(std::string(last->name.GetString()), "findings");
  --last;
  EXPECT_EQ(std::string(last->name.GetString()), "waiting_reason");
  --last;
  EXPECT_EQ(std::string(last->name.GetString()), "cpu_throttled_ms_per_s");
  EXPECT_EQ(last->value.GetDouble(), 0);
  --last;
  EXPECT_EQ(std::string(last->name.GetString()), "cpu_throttled_pct");
  EXPECT_EQ(last->value.GetDouble(), 95.3);
  --last;
  EXPECT_EQ(std::string(last->name.GetString()), "disk_usage_pct");
  const auto& app0 = doc["nodes"]["node-a"]["pods"]["app-0"];
  EXPECT_FALSE(app0.HasMember("cpu_throttled_pct"));
  EXPECT_EQ(app0["cpu_throttled_ms_per_s"].GetDouble(), 12.5);

  TempReportDir plain, withThrottle;
  exportResultsTo(handMadeReport(), plain.path);
  exportResultsTo(report, withThrottle.path);
  const std::string csv = readFile(withThrottle.file("metrics.csv"));
  // metrics.csv must be byte-identical with and without throttling figures, so they add no CSV
  // column or value.
  EXPECT_EQ(csv, readFile(plain.file("metrics.csv")));
}

// The keys of the incident's evidence: a pod's waiting reason, a node's
// older kernel lines, a blocked thread's lock and its holder, the
// unscheduled pods as the last top-level key.
TEST(ExportResults, WaitingLocksOlderLinesAndUnscheduledPods) {
  GlobalReport report = handMadeReport();
  NodeInfo& nodeA = report.Nodes->at("node-a");
  nodeA.OSLogs = std::vector<std::string>{"Dec 16 08:02:41 node-a kernel: java invoked oom-killer"};
  nodeA.OSLogsOlder = nodeA.OSLogs;
  PodInfo& app1 = nodeA.Pods->at("app-1");
  app1.WaitingReason = "CrashLoopBackOff";
  // emplace replaces app-1's filled diagnosis with a fresh one holding only this blocked thread.
  app1.JVMDiag.emplace();
  // The last two fields become waiting_on and lock_holder, and lock_holder must be the thread's
  // last key.
  ThreadDetail blocked{"0x28",
                       "pool-worker-0",
                       "BLOCKED",
                       "at W.run(W.java:95)",
                       "<0x000000069ec1acf0> (a java.lang.Object)",
                       "gate-holder"};
  app1.JVMDiag->BlockThreads = std::vector<ThreadDetail>{blocked};
  report.UnscheduledPods = {{"shop", "analytics-job", "Unschedulable",
                             "0/4 nodes are available: 4 Insufficient memory."}};
  rapidjson::Document doc;
  std::string json = reportToJSON(report);
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
  const auto& pod = doc["nodes"]["node-a"]["pods"]["app-1"];
  EXPECT_STREQ(pod["waiting_reason"].GetString(), "CrashLoopBackOff");
  // A pod without a waiting reason gets an empty string, not null.
  EXPECT_STREQ(doc["nodes"]["node-a"]["pods"]["app-0"]["waiting_reason"].GetString(), "");
  const auto& t = pod["jvm_diag"]["block_threads"][0];
  EXPECT_STREQ(t["waiting_on"].GetString(), "<0x000000069ec1acf0> (a java.lang.Object)");
  EXPECT_STREQ(t["lock_holder"].GetString(), "gate-holder");
  EXPECT_STREQ((t.MemberEnd() - 1)->name.GetString(), "lock_holder");
  ASSERT_EQ(doc["nodes"]["node-a"]["os_logs_older"].Size(), 1u);
  // node-B has no older kernel lines, so its os_logs_older is null rather than an empty list.
  EXPECT_TRUE(doc["nodes"]["node-B"]["os_logs_older"].IsNull());
  EXPECT_STREQ((doc.MemberEnd() - 1)->name.GetString(), "unscheduled_pods");
  const auto& u = doc["unscheduled_pods"];
  ASSERT_EQ(u.Size(), 1u);
  std::vector<std::string> keys;
  for (auto m = u[0].MemberBegin(); m != u[0].MemberEnd(); ++m) keys.push_back(m->name.GetString());
  // Each unscheduled pod is written with these four keys in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "name", "reason", "message"}));
  EXPECT_STREQ(u[0]["message"].GetString(), "0/4 nodes are available: 4 Insufficient memory.");
  // None: an empty list, and data.js carries the same object.
  std::string none = reportToJSON(handMadeReport());
  EXPECT_NE(none.find("\"unscheduled_pods\": []"), std::string::npos);
  TempReportDir out;
  exportResultsTo(report, out.path);
  EXPECT_EQ(readFile(out.file("data.js")),
            "const reportData = " + readFile(out.file("metrics.json")) + ";\n");
}

// Every node and pod ends with its findings: [] when it has none, otherwise
// one object per finding with its five keys in order, the evidence figures
// as JSON numbers and names as strings or lists of strings. The flat rows
// carry none.
TEST(ExportResults, FindingsAreTheLastKeyOfNodesAndPods) {
  // A fourth finding, whose evidence is a list of names, is pushed after the three from fullPod,
  // so it becomes found[3].
  GlobalReport report = handMadeReport();
  PodInfo& app1 = report.Nodes->at("node-a").Pods->at("app-1");
  std::vector<std::string> names{"order-writer", "stock <writer>"};
  app1.Findings.push_back({"deadlock", "danger", "symptom", "发现死锁", {{"threads", names}}});
  std::string json = reportToJSON(report);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
  auto lastKey = [](const rapidjson::Value& record) {
    auto last = record.MemberEnd();
    return std::string((--last)->name.GetString());
  };
  const auto& nodes = doc["nodes"];
  const auto& pods = nodes["node-a"]["pods"];
  // Both nodes and both pods, with and without findings, must end with a findings array.
  for (const auto* record : {&nodes["node-a"], &nodes["node-B"], &pods["app-0"], &pods["app-1"]}) {
    EXPECT_EQ(lastKey(*record), "findings");
    EXPECT_TRUE((*record)["findings"].IsArray());
  }
  EXPECT_EQ(nodes["node-a"]["findings"].Size(), 0u);
  EXPECT_EQ(pods["app-0"]["findings"].Size(), 0u);
  // The node's findings follow its own last key, not its pods.
  auto beforeFindings = nodes["node-a"].MemberEnd() - 2;
  EXPECT_STREQ(beforeFindings->name.GetString(), "os_logs_older");
  EXPECT_STREQ((beforeFindings - 1)->name.GetString(), "disk_usage_pct");
  EXPECT_STREQ((pods["app-1"].MemberEnd() - 2)->name.GetString(), "waiting_reason");

  const auto& found = pods["app-1"]["findings"];
  ASSERT_EQ(found.Size(), 4u);
  std::vector<std::string> keys;
  for (auto m = found[0].MemberBegin(); m != found[0].MemberEnd(); ++m)
    keys.push_back(m->name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "level", "kind", "message", "evidence"}));
  EXPECT_STREQ(found[0]["code"].GetString(), "memory_near_oom");
  EXPECT_STREQ(found[0]["level"].GetString(), "danger");
  EXPECT_STREQ(found[0]["kind"].GetString(), "symptom");
  EXPECT_STREQ(found[0]["message"].GetString(), "内存濒临OOM");
  const auto& memory = found[0]["evidence"];
  ASSERT_TRUE(memory.IsObject());
  keys.clear();
  for (auto m = memory.MemberBegin(); m != memory.MemberEnd(); ++m) {
    keys.push_back(m->name.GetString());
    EXPECT_TRUE(m->value.IsNumber()) << m->name.GetString();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"mem_max_mib", "mem_limit_mib", "threshold_pct"}));
  EXPECT_EQ(memory["mem_max_mib"].GetDouble(), 1990.25);
  EXPECT_EQ(memory["threshold_pct"].GetDouble(), 90);
  EXPECT_THAT(json, HasSubstr("\"threshold_pct\": 90\n"));  // an integral figure without ".0"
  // found[2] is the OOMKilled restart finding, whose evidence mixes numbers with the reason
  // string.
  const auto& restart = found[2]["evidence"];
  EXPECT_EQ(restart["exit_code"].GetDouble(), 137);
  EXPECT_STREQ(restart["reason"].GetString(), "OOMKilled");
  const auto& threads = found[3]["evidence"]["threads"];
  ASSERT_TRUE(threads.IsArray());
  ASSERT_EQ(threads.Size(), 2u);
  EXPECT_STREQ(threads[1].GetString(), "stock <writer>");
  EXPECT_THAT(json, HasSubstr("\"stock \\u003cwriter\\u003e\""));  // escaped like every text
  // The node finding's count is written as a JSON number, 1.
  EXPECT_EQ(nodes["node-B"]["findings"][0]["evidence"]["os_log_lines"].GetDouble(), 1);

  for (const auto& row : doc["flat_metrics"].GetArray()) EXPECT_FALSE(row.HasMember("findings"));
}

// The CSV rounds exact halves as the page's toFixed does: away from zero.
TEST(ExportResults, CsvRoundsHalvesLikeThePage) {
  TempReportDir dir;
  // One flat row and no node data, so the CSV's second line is exactly that row.
  GlobalReport r;
  r.Nodes.emplace();
  FlatMetric m;
  m.NodeName = "n";
  m.PodName = "p";
  m.Gc.OldGenPct = 45.25;      // f1: "45.3", not the half-even "45.2"
  m.Gc.MetaUsagePct = 0.05;    // binary 0.05000000000000000277: above the half
  m.NodeCpuCap = 1.45;         // binary 1.4499999999999999556: below the half
  m.CpuReq = 2.5;              // f0: "3"
  m.MemLimMB = 0.5;            // f0: "1"
  m.MemLimitReqRatio = 0.125;  // f2: "0.13"
  m.CpuLimitReqRatio = 1.005;  // binary 1.00499999999999989: "1.00"
  r.FlatMetrics = std::vector<FlatMetric>{m};
  std::string log;
  logToBuffer(&log);
  exportResults(r, dir.ctx);
  logToBuffer(nullptr);
  std::string csv = readFile(dir.file("metrics.csv"));
  std::istringstream lines(csv);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  auto split = [](std::string line) {  // no cell here holds a comma or a quote
    // A trailing \r, if any, is dropped so that the last cell compares cleanly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    for (size_t from = 0;;) {
      size_t comma = line.find(',', from);
      // The last cell has no comma after it; substr with npos - from takes the rest of the line.
      cells.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) return cells;
      from = comma + 1;
    }
  };
  std::vector<std::string> names = split(header), cells = split(row);
  ASSERT_EQ(names.size(), cells.size()) << row;
  std::map<std::string, std::string> got;
  // The header names key the cells, so the checks below do not depend on column positions.
  for (size_t i = 0; i < names.size(); ++i) got[names[i]] = cells[i];
  EXPECT_EQ(got["OldGen(%)"], "45.3");
  EXPECT_EQ(got["Meta(%)"], "0.1");
  EXPECT_EQ(got["Node_Cpu_Cap"], "1.4");
  EXPECT_EQ(got["Cpu_Req(m)"], "3");
  EXPECT_EQ(got["Mem_Lim(MB)"], "1");
  EXPECT_EQ(got["Mem_Limit_Request_Ratio"], "0.13");
  EXPECT_EQ(got["Cpu_Limit_Request_Ratio"], "1.00");
}

// The busiest threads and the GC time share follow raw_links; each is null
// when it could not be measured, so that the page tells "not measured" from
// "nothing busy" ([]) and from a share of 0.
TEST(ExportResults, CpuThreadsAndGcTimeShareAfterRawLinks) {
  const struct {
    const char* name;
    List<ThreadCpu> threads;
    std::optional<double> gcPct;
    const char* threadsJson;  // "null", "[]" or "[1]" (one element)
    const char* gcJson;       // "null" or the number's text
  } cases[] = {
      {"neither measured", std::nullopt, std::nullopt, "null", "null"},
      {"measured, nothing busy, no GC", std::vector<ThreadCpu>{}, 0.0, "[]", "0"},
      {"one busy thread, GC all the time",
       std::vector<ThreadCpu>{{"0x1c", "price-calculator", "RUNNABLE", 2438.09, 25.6641,
                               "at Workload.spin(Workload.java:79)"}},
       92.5, "[1]", "92.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalReport r = handMadeReport();
    // Each case starts from a fresh report and overwrites only app-1's busy-thread list and GC
    // share.
    JVMDiag& d = *(*(*r.Nodes)["node-a"].Pods)["app-1"].JVMDiag;
    d.CpuThreads = c.threads;
    d.GcTimePct = c.gcPct;
    std::string json = reportToJSON(r);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
    const auto& diag = doc["nodes"]["node-a"]["pods"]["app-1"]["jvm_diag"];
    // The last three members, in this order.
    auto member = diag.MemberEnd();
    // At least three members, so that stepping back three from MemberEnd() stays inside the
    // object.
    ASSERT_GE(diag.MemberCount(), 3u);
    EXPECT_STREQ((member - 1)->name.GetString(), "gc_time_pct");
    EXPECT_STREQ((member - 2)->name.GetString(), "cpu_threads");
    EXPECT_STREQ((member - 3)->name.GetString(), "raw_links");

    const auto& threads = diag["cpu_threads"];
    if (std::string(c.threadsJson) == "null") {
      EXPECT_TRUE(threads.IsNull());
    } else {
      ASSERT_TRUE(threads.IsArray());
      ASSERT_EQ(threads.Size(), sizeOf(c.threads));
    }
    // Only the one-thread case checks each field value and the order of the six keys against the
    // input.
    if (sizeOf(c.threads) == 1) {
      const ThreadCpu& want = c.threads->front();
      const auto& t = threads[0];
      std::vector<std::string> keys;
      for (auto m = t.MemberBegin(); m != t.MemberEnd(); ++m) keys.push_back(m->name.GetString());
      EXPECT_EQ(keys, (std::vector<std::string>{"nid", "name", "state", "cpu_ms", "cpu_pct",
                                                "stack_top"}));
      EXPECT_EQ(t["nid"].GetString(), want.NID);
      EXPECT_EQ(t["name"].GetString(), want.Name);
      EXPECT_EQ(t["state"].GetString(), want.State);
      EXPECT_EQ(t["cpu_ms"].GetDouble(), want.CpuMs);
      EXPECT_EQ(t["cpu_pct"].GetDouble(), want.CpuPct);
      EXPECT_EQ(t["stack_top"].GetString(), want.StackTop);
    }
    // The text check pins the number's form ("0" for 0.0 and "92.5"), and the line feed shows
    // gc_time_pct is the last key.
    EXPECT_THAT(json, HasSubstr(std::string("\"gc_time_pct\": ") + c.gcJson + "\n"));
    if (c.gcPct) {
      EXPECT_EQ(diag["gc_time_pct"].GetDouble(), *c.gcPct);
    } else {
      EXPECT_TRUE(diag["gc_time_pct"].IsNull());
    }
  }
}

// A node with no pods and no flat rows. The CSV still holds the byte order mark and the header,
// the unset flat_metrics is written as null, and the node still appears in data.js.
TEST(ExportResults, NoTargetPods) {
  TempReportDir dir;
  GlobalReport report;
  report.Nodes.emplace();
  NodeInfo n;
  n.Name = "solo";
  n.Pods.emplace();
  (*report.Nodes)["solo"] = n;
  exportResults(report, dir.ctx);
  std::string csv = readFile(dir.file("metrics.csv"));
  ASSERT_TRUE(
      csv.starts_with("\xEF\xBB\xBF"
                      "ProcessedAt,ScriptVersion,Timestamp,Node,"));
  EXPECT_TRUE(csv.ends_with(",ConfigRisk,ConfigRiskMsg,DiagLevel,DiagMsg\n"));
  // Exactly one line feed: the header alone, with no data row.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), 50);  // 51 columns
  std::string json = readFile(dir.file("metrics.json"));
  EXPECT_THAT(json, HasSubstr("\n  \"flat_metrics\": null,\n"));
  EXPECT_THAT(readFile(dir.file("data.js")), HasSubstr("\"solo\": {"));
}

TEST(ExportResults, FilePermissions) {
  TempReportDir dir;
  // Every file, not only the CSV, must come out 0600 under umask 022.
  mode_t old = umask(022);
  exportResults(handMadeReport(), dir.ctx);
  umask(old);
  struct Case {
    const char* name;
    unsigned mode;
  } cases[] = {
      {"metrics.json", 0600}, {"metrics.csv", 0600}, {"data.js", 0600}, {"index.html", 0600}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
  // Private whatever the umask: metrics.csv too is created with 0600.
  fs::remove(dir.file("metrics.csv"));
  old = umask(0);
  exportResults(handMadeReport(), dir.ctx);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("metrics.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ExportResults, UnwritableDirectoryGivesFourWarnings) {
  TempReportDir dir;
  // A regular file where the report directory should be: every open fails.
  std::string notADir = dir.path + "/plain-file";
  std::ofstream(notADir) << "x";
  // Only the context is pointed at the plain file, so the directory object's destructor still
  // removes the file along with its directory.
  dir.ctx.reportDir = notADir;
  std::string log;
  logToBuffer(&log);
  exportResults(handMadeReport(), dir.ctx);
  logToBuffer(nullptr);
  // Each warning names its file and carries the writer's error text: "write file", the full path,
  // and the system error.
  for (const char* name : {"metrics.json", "metrics.csv", "data.js", "index.html"}) {
    EXPECT_THAT(log,
                HasSubstr(std::string("⚠️ [警告] 写入 ") + name + " 失败: write file " +
                          notADir + "/" + name + ": Not a directory\n"));
  }
  // Four lines in all: one warning per file and nothing else logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

}  // namespace
}  // namespace pelorin
