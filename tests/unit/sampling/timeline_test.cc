// The whole sampling stage against the stand-in kubectl answering with real
// JDK 17 tool output (tests/fixtures/sampling/cluster -> tests/fixtures/jvm).
#include "sampling/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "analysis/gc_heap.h"
#include "analysis/jstack.h"
#include "model/patterns.h"
#include "model/run_context.h"
#include "stand_in_cluster.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

TEST(MidpointSleepSec, HalfTheSamplingWindowInWholeSeconds) {
  struct Case {
    int64_t interval, count, sec;
  };
  for (Case c : {Case{5, 3, 7},
                 {3, 5, 7},
                 {4, 3, 6},
                 {3, 3, 4},
                 {4, 4, 8},
                 {1, 1, 0},
                 {1, 2, 1},
                 {5, 0, 0},
                 {-5, 3, 0}}) {
    EXPECT_EQ(midpointSleepSec(c.interval, c.count), c.sec) << c.interval << "x" << c.count;
  }
}

TEST(TimelineMoments, PointsAndSamplesOfEveryPodsTimeline) {
  struct Case {
    int64_t interval, count;
    std::vector<std::string> want;  ///< "OFFSET PHASE" with "+s" for a sample
  };
  const Case cases[] = {
      // The default configuration: seven moments, one visit each.
      {3, 5, {"0 T0+s", "3 +s", "6 +s", "7 T7", "9 +s", "12 +s", "15 T15"}},
      {5, 3, {"0 T0+s", "5 +s", "7 T7", "10 +s", "15 T15"}},
      {3, 4, {"0 T0+s", "3 +s", "6 T7+s", "9 +s", "12 T15"}},
      {1, 2, {"0 T0+s", "1 T7+s", "2 T15"}},
      {0, 3, {"0 T0+s", "0 T7+s", "0 T15+s"}},
      {5, 0, {"0 T0", "0 T7", "0 T15"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TimelineMoment& m : timelineMoments(c.interval, c.count))
      got.push_back(std::to_string(static_cast<int>(m.offsetSec)) + " " + std::string(m.phase) +
                    (m.sample ? "+s" : ""));
    EXPECT_EQ(got, c.want) << c.interval << "x" << c.count;
  }
}

TEST(AssembleJVMDiag, RawLinksAlwaysFiguresOnlyFromCompleteInputs) {
  CaptureResults r;
  PodKey key{"shop", "app"};
  r.jstatStart[key] = "x";  // no end text: the GC figures stay 0
  r.jstackT0[key] = {};
  r.jstackT15[key] = {};  // no T7 map: no thread lists
  JVMDiag d = assembleJVMDiag(key, "app", r, 1048576);
  ASSERT_TRUE(d.RawLinks.has_value());
  EXPECT_EQ(d.RawLinks->size(), 5u);
  EXPECT_EQ(d.RawLinks->at("jstack_T7"), "raw/app_jstack_T7.txt");
  EXPECT_EQ(d.Gc.YGCTotal, 0);
  EXPECT_FALSE(d.HotThreads.has_value());
  EXPECT_FALSE(d.BlockThreads.has_value());
  EXPECT_FALSE(d.LeakObjects.has_value());
  EXPECT_FALSE(d.Deadlocks.has_value());
  r.deadlocks[{"other", "app"}] = {"Found one Java-level deadlock:"};
  EXPECT_FALSE(assembleJVMDiag(key, "app", r, 1048576).Deadlocks.has_value())
      << "another namespace's pod of the same name";
  r.deadlocks[key] = {"Found one Java-level deadlock:\n=="};
  EXPECT_EQ(assembleJVMDiag(key, "app", r, 1048576).Deadlocks,
            std::vector<std::string>{"Found one Java-level deadlock:\n=="});
}

TEST(AssembleJVMDiag, CpuThreadsFromTheOuterDumpsGcShareFromMeasuredTimes) {
  const PodKey key{"shop", "app"};
  const std::string dir = fixturePath("jvm/gcstorm/");
  const std::string storm1 = readFile(dir + "gcutil_1.txt") + "\n-\n" + readFile(dir + "gc_1.txt");
  const std::string storm2 = readFile(dir + "gcutil_2.txt") + "\n-\n" + readFile(dir + "gc_2.txt");
  const SnapshotMap spin1 = parseJstackStream(readFile(fixturePath("jvm/netio/jstack_1.txt"))).snap;
  const SnapshotMap spin3 = parseJstackStream(readFile(fixturePath("jvm/netio/jstack_3.txt"))).snap;
  struct Case {
    const char* name;
    bool startTime, endTime, t0, t15;
    std::optional<double> gcPct;
    bool threads;
  };
  const Case cases[] = {
      {"everything there", true, true, true, true, (16.041 - 4.568) / 12.38 * 100, true},
      {"no time of the first GC capture", false, true, true, true, std::nullopt, true},
      {"no time of the last GC capture", true, false, true, true, std::nullopt, true},
      {"no first dump", true, true, false, true, (16.041 - 4.568) / 12.38 * 100, false},
      {"no last dump", true, true, true, false, (16.041 - 4.568) / 12.38 * 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureResults r;
    r.jstatStart[key] = storm1;
    r.jstatEnd[key] = storm2;
    if (c.startTime) r.jstatStartTime[key] = 5000.25;
    if (c.endTime) r.jstatEndTime[key] = 5000.25 + 12.38;
    if (c.t0) r.jstackT0[key] = spin1;
    if (c.t15) r.jstackT15[key] = spin3;
    JVMDiag d = assembleJVMDiag(key, "app", r, 1048576);
    ASSERT_EQ(d.GcTimePct.has_value(), c.gcPct.has_value());
    if (c.gcPct) {
      EXPECT_NEAR(*d.GcTimePct, *c.gcPct, 1e-6);
    }
    ASSERT_EQ(d.CpuThreads.has_value(), c.threads);
    if (c.threads) {
      ASSERT_EQ(d.CpuThreads->size(), 1u);
      EXPECT_EQ(d.CpuThreads->front().Name, "order-matcher");
    }
    EXPECT_FALSE(d.HotThreads.has_value()) << "no middle dump: no hot threads";
  }
}

// One run of the whole stage, checked from several sides below. Eight pods:
// deadlock, hot, blocked and leak JVMs, a pod without a JDK, a JVM whose tools
// print a JAVA_TOOL_OPTIONS notice, and two pods named "web" in namespaces a
// and b.
testing::StandInCluster* cluster_ = nullptr;
GlobalReport* report_ = nullptr;

PodInfo& pod(const char* ns, const char* name) { return testing::podOf(*report_, ns, name); }
const std::string& runLog() { return cluster_->log(); }

void checkThreePointLinesInOrderAroundTheProbe() {
  // The log entries without their "YYYY/MM/DD HH:MM:SS " prefix.
  std::vector<std::string> messages;
  for (std::string_view line : splitOn(runLog(), "\n"))
    if (line.size() > 20) messages.emplace_back(line.substr(20));
  auto indexOf = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  auto t0 = indexOf("  ├─ ⏱️  [T=0s] 初始采样与 PID 锁定...");
  auto t7 = indexOf("  ├─ ⏱️  [T=7s] 中段采样与 PID 校验...");
  auto t15 = indexOf("  └─ ⏱️  [T=15s] 终局采样与差值计算...");
  ASSERT_LT(t15, static_cast<long>(messages.size())) << runLog();
  EXPECT_EQ(t0, 0) << "the first line of the stage";
  EXPECT_LT(t0, t7);
  EXPECT_LT(t7, t15);
  // Each pod's probe and flags lines come before its own T7 line; the
  // point lines themselves follow the nominal clock. 8 pods, 2 of them
  // listed by jps too, two lines for each of the 7 Java pods' flags and one
  // for each of their T7 and T15 offsets.
  long podLines = 0;
  std::map<std::string, long> ownT7;
  for (long i = 0; i < static_cast<long>(messages.size()); ++i) {
    const std::string& m = messages[i];
    if (!startsWith(m, "     ├─ [")) continue;
    ++podLines;
    EXPECT_GT(i, t0) << m;
    const size_t open = m.find("Pod [");
    ASSERT_NE(open, std::string::npos) << m;
    const std::string name = m.substr(open + 5, m.find(']', open) - open - 5);
    if (contains(m, "] T7 = T0 +")) ownT7[name] = i;
    if (contains(m, "[探测]") || contains(m, "[成功]") || contains(m, "[失败]") ||
        contains(m, "[提示]"))
      EXPECT_FALSE(ownT7.count(name)) << m;
  }
  EXPECT_EQ(podLines, 8 * 3 + 2 + 7 * 2 + 7 * 2);
  EXPECT_EQ(ownT7.size(), 6u) << "the Java pods (the two web pods share a name)";
}

// Each pod on its own clock: its T7 and T15 dumps come the midpoint (1 s)
// and the whole window (2 s) after its own T0 dump, whenever that was; the
// offsets it reports are those the stand-in saw.
void checkEveryPodFollowsItsOwnClock() {
  std::vector<testing::KubeCall> calls = cluster_->calls();
  std::vector<double> samples;
  std::map<std::string, std::vector<double>> dumpsAt;
  std::map<std::string, int> listings;
  for (const auto& c : calls) {
    if (c.tool == "top_nodes") samples.push_back(c.at);
    if (c.tool == "jstack") dumpsAt[c.ns + "/" + c.pod].push_back(c.at);
    if (c.tool == "jcmd" || c.tool == "jps") ++listings[c.ns + "/" + c.pod + "/" + c.tool];
  }
  ASSERT_EQ(samples.size(), 2u) << "SampleCount samples of kubectl top";
  EXPECT_GE(samples[1] - samples[0], 0.9);
  for (const auto& [key, at] : dumpsAt) {
    SCOPED_TRACE(key);
    ASSERT_EQ(at.size(), 3u) << "one dump per point, PID probed only once";
    EXPECT_NEAR(at[1] - at[0], 1.0, 0.6);
    EXPECT_NEAR(at[2] - at[0], 2.0, 0.6);
    const std::string name = key.substr(key.find('/') + 1);
    const std::string ns = key.substr(0, key.find('/'));
    const JVMDiag& d = *pod(ns.c_str(), name.c_str()).JVMDiag;
    ASSERT_TRUE(d.PointOffsetsSec.has_value());
    EXPECT_EQ(d.PointOffsetsSec->at("T0"), 0);
    // The offsets are measured from where each jcmd started: within the
    // stand-in's own start-up of the dumps the stand-in logged.
    EXPECT_NEAR(d.PointOffsetsSec->at("T7"), at[1] - at[0], 0.5);
    EXPECT_NEAR(d.PointOffsetsSec->at("T15"), at[2] - at[0], 0.5);
  }
  EXPECT_EQ(dumpsAt.size(), 7u);
  for (const auto& [key, n] : listings) EXPECT_EQ(n, 1) << key << ": listed at T0 only";
  // No pod has perf data here: the first visit of each lists with jcmd and jps.
  EXPECT_EQ(listings.size(), 16u);
}

void checkJavaPodsGetTheirDiagnosisOthersNone() {
  EXPECT_FALSE(pod("shop", "nginx").IsJava);
  EXPECT_FALSE(pod("shop", "nginx").JVMDiag.has_value());
  EXPECT_EQ(pod("shop", "leak-app").JavaPID, "1") << "found through jps";

  const JVMDiag& dl = *pod("shop", "deadlock-app").JVMDiag;
  ASSERT_TRUE(dl.Deadlocks.has_value());
  ASSERT_FALSE(dl.Deadlocks->empty());
  EXPECT_TRUE(startsWith(dl.Deadlocks->front(), "Found one Java-level deadlock:"));

  const JVMDiag& hot = *pod("shop", "hot-app").JVMDiag;
  ASSERT_GT(sizeOf(hot.HotThreads), 0u);
  EXPECT_EQ(hot.HotThreads->front().State, "RUNNABLE");
  EXPECT_FALSE(hot.Deadlocks.has_value());

  const JVMDiag& blocked = *pod("shop", "blocked-app").JVMDiag;
  ASSERT_GT(sizeOf(blocked.BlockThreads), 0u);
  EXPECT_EQ(blocked.BlockThreads->front().State, "BLOCKED");

  const JVMDiag& leak = *pod("shop", "leak-app").JVMDiag;
  ASSERT_GT(sizeOf(leak.LeakObjects), 0u);
  EXPECT_EQ(leak.LeakObjects->front().ClassName, "[B");
  EXPECT_GT(leak.LeakObjects->front().IncBytes, 1048576);
  // The GC figures are those of the leak pod's own T0 and T15 texts.
  std::string dir = fixturePath("jvm/leak/");
  GcFigures want = calcGcFigures(
      readJstatSnapshot(readFile(dir + "gcutil_1.txt") + "\n-\n" + readFile(dir + "gc_1.txt")),
      readJstatSnapshot(readFile(dir + "gcutil_2.txt") + "\n-\n" + readFile(dir + "gc_2.txt")));
  EXPECT_EQ(leak.Gc.YGCTotal, want.YGCTotal);
  EXPECT_EQ(leak.Gc.YGCDelta, want.YGCDelta);
  EXPECT_EQ(leak.Gc.OldGenPct, want.OldGenPct);
  EXPECT_EQ(leak.Gc.MetaUsedMB, want.MetaUsedMB);

  for (const char* name : {"deadlock-app", "hot-app", "blocked-app", "leak-app", "secure-app"}) {
    const JVMDiag& d = *pod("shop", name).JVMDiag;
    ASSERT_TRUE(d.RawLinks.has_value()) << name;
    EXPECT_EQ(*d.RawLinks, (std::map<std::string, std::string>{
                               {"jstack_T0", std::string("raw/") + name + "_jstack_T0.txt"},
                               {"jstack_T7", std::string("raw/") + name + "_jstack_T7.txt"},
                               {"jstack_T15", std::string("raw/") + name + "_jstack_T15.txt"},
                               {"jmap_T0", std::string("raw/") + name + "_jmap_T0.txt"},
                               {"jmap_T15", std::string("raw/") + name + "_jmap_T15.txt"}}));
  }
}

// The hot pod's spinning thread tops its list; the leak pod's GC time share
// is its GCT growth (0.120 s -> 0.287 s) over the time between its two
// "jstat -gc" calls as the stand-in saw them.
void checkCpuThreadsAndGcTimeShare() {
  const JVMDiag& hot = *pod("shop", "hot-app").JVMDiag;
  ASSERT_GT(sizeOf(hot.CpuThreads), 0u);
  EXPECT_EQ(hot.CpuThreads->front().Name, "price-calculator");
  EXPECT_NEAR(hot.CpuThreads->front().CpuPct, (5773.04 - 3334.95) / (36.29 - 26.79) / 10, 1e-9)
      << "first and last dump, not the middle one";

  std::vector<double> gcCalls;
  for (const auto& c : cluster_->calls())
    if (c.pod == "leak-app" && c.tool == "gc") gcCalls.push_back(c.at);
  ASSERT_EQ(gcCalls.size(), 2u);
  const JVMDiag& leak = *pod("shop", "leak-app").JVMDiag;
  ASSERT_TRUE(leak.GcTimePct.has_value());
  ASSERT_GT(*leak.GcTimePct, 0);
  double measuredWall = (0.287 - 0.120) / *leak.GcTimePct * 100;
  EXPECT_NEAR(measuredWall, gcCalls[1] - gcCalls[0], 0.5);
  // Pods whose GCT did not move have a share of 0, measured all the same.
  EXPECT_EQ(pod("shop", "hot-app").JVMDiag->GcTimePct, 0.0);
}

void checkSameNameInTwoNamespacesNeverMixes() {
  const JVMDiag& a = *pod("a", "web").JVMDiag;
  const JVMDiag& b = *pod("b", "web").JVMDiag;
  EXPECT_GT(sizeOf(a.Deadlocks), 0u);
  EXPECT_EQ(sizeOf(b.Deadlocks), 0u);
  EXPECT_EQ(a.RawLinks->at("jstack_T0"), "raw/a__web_jstack_T0.txt");
  EXPECT_EQ(b.RawLinks->at("jmap_T15"), "raw/b__web_jmap_T15.txt");
  EXPECT_NE(readFile(cluster_->root() + "/" + a.RawLinks->at("jstack_T15"))
                .find("Found one Java-level deadlock:"),
            std::string::npos);
  EXPECT_EQ(readFile(cluster_->root() + "/" + b.RawLinks->at("jstack_T15"))
                .find("Found one Java-level deadlock:"),
            std::string::npos);
  EXPECT_EQ(readFile(cluster_->root() + "/" + b.RawLinks->at("jmap_T0")),
            readFile(fixturePath("jvm/idle/histo.txt")));
}

void checkRawHoldsFiveSnapshotsPerJavaPodAndEveryLinkResolves() {
  std::vector<std::string> want;
  for (const char* stem :
       {"deadlock-app", "hot-app", "blocked-app", "leak-app", "secure-app", "a__web", "b__web"}) {
    for (const char* f : {"_jmap_T0.txt", "_jmap_T15.txt", "_jstack_T0.txt", "_jstack_T15.txt",
                          "_jstack_T7.txt", "_jstat_T0.txt", "_jstat_T15.txt", "_vmflags_T0.txt"})
      want.push_back(std::string(stem) + f);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(cluster_->rawFiles(), want);
  for (PodInfo* p : allPods(*report_)) {
    if (!p->JVMDiag) continue;
    for (const auto& [key, rel] : *p->JVMDiag->RawLinks)
      EXPECT_TRUE(std::filesystem::exists(cluster_->root() + "/" + rel)) << rel;
  }
  EXPECT_EQ(readFile(cluster_->raw() + "/hot-app_jstack_T7.txt"),
            readFile(fixturePath("jvm/hot/jstack_2.txt")));
  EXPECT_EQ(readFile(cluster_->raw() + "/leak-app_jmap_T15.txt"),
            readFile(fixturePath("jvm/leak/histo_2.txt")));
}

// hot-app's JVM answers with the percentage-sized heap of a 1 GiB container,
// leak-app's with a metaspace maximum and the dump switch; the other pods'
// JVMs do not answer.
void checkRunningFlagsAskedOnceAfterTheProbeAndMerged() {
  std::map<std::string, std::vector<double>> flagsAt;
  std::map<std::string, double> lastProbe, firstDump;
  for (const auto& c : cluster_->calls()) {
    std::string key = c.ns + "/" + c.pod;
    if (c.tool == "vmflags") {
      flagsAt[key].push_back(c.at);
      EXPECT_EQ(c.args, "in-visit") << key << ": asked in the jcmd of the T0 captures";
    }
    if (c.tool == "jcmd" || c.tool == "jps") lastProbe[key] = c.at;
    if (c.tool == "jstack" && !firstDump.count(key)) firstDump[key] = c.at;
  }
  EXPECT_EQ(flagsAt.size(), 7u) << "every Java pod, not nginx";
  EXPECT_FALSE(flagsAt.count("shop/nginx"));
  for (const auto& [key, at] : flagsAt) {
    ASSERT_EQ(at.size(), 1u) << key;
    EXPECT_GE(at[0], lastProbe[key]) << key;
    EXPECT_LE(at[0], firstDump[key]) << key;
  }

  const PodInfo& hot = pod("shop", "hot-app");
  ASSERT_TRUE(hot.JVMConfig.has_value());
  EXPECT_EQ(hot.JVMConfig->Source, "jvm");
  EXPECT_DOUBLE_EQ(hot.JVMConfig->XmxMB, 768);
  EXPECT_DOUBLE_EQ(hot.JVMConfig->XmsMB, 16);
  EXPECT_DOUBLE_EQ(hot.JVMConfig->MaxMemoryMB, 768);
  EXPECT_NE(hot.JVMConfig->RunningFlags.find("-XX:MaxHeapSize=805306368"), std::string::npos);
  EXPECT_EQ(hot.JVMConfig->RunningFlags.back(), 'C') << "trimmed: ends in +UseG1GC";
  EXPECT_EQ(readFile(cluster_->raw() + "/hot-app_vmflags_T0.txt"),
            readFile(fixturePath("jvm/vmflags/ram_percentage.txt")));

  const PodInfo& leak = pod("shop", "leak-app");
  ASSERT_TRUE(leak.JVMConfig.has_value());
  EXPECT_DOUBLE_EQ(leak.JVMConfig->XmxMB, 64);
  EXPECT_DOUBLE_EQ(leak.JVMConfig->MaxMetaspaceSizeMB, 128);
  EXPECT_DOUBLE_EQ(leak.JVMConfig->MaxMemoryMB, 192);
  EXPECT_TRUE(leak.JVMConfig->HeapDumpOnOOM);

  EXPECT_FALSE(pod("shop", "blocked-app").JVMConfig.has_value()) << "no answer: nothing made up";
  EXPECT_TRUE(startsWith(readFile(cluster_->raw() + "/blocked-app_vmflags_T0.txt"), "ERR: "));
  EXPECT_NE(runLog().find("Pod [hot-app] VM.flags 原始输出: \"1:\\n-XX:CICompilerCount=2 "),
            std::string::npos);
  EXPECT_NE(runLog().find("Pod [hot-app] 运行中 JVM: InitialHeapSize 16Mi / MaxHeapSize 768Mi / "
                          "MaxMetaspaceSize 0Mi"),
            std::string::npos);
  EXPECT_NE(runLog().find("Pod [blocked-app] 未读取到运行中 JVM 的参数"), std::string::npos);
}

void checkToolOptionSecretsAppearNowhere() {
  for (const char* secret : {"s3cr3tPW", "tok-9f8e7d"}) {
    EXPECT_EQ(runLog().find(secret), std::string::npos);
    for (const auto& f : cluster_->rawFiles())
      EXPECT_EQ(readFile(cluster_->raw() + "/" + f).find(secret), std::string::npos) << f;
  }
  // The notice itself is still there, masked, in the log and in the dump.
  EXPECT_NE(runLog().find("Pod [secure-app] jcmd 原始输出: \"Picked up JAVA_TOOL_OPTIONS: "
                          "-Dotel.service.name=cart -Djavax.net.ssl.trustStorePassword=******\\n"),
            std::string::npos)
      << runLog();
  EXPECT_NE(readFile(cluster_->raw() + "/secure-app_jstat_T0.txt")
                .find("-Djavax.net.ssl.trustStorePassword=******"),
            std::string::npos);
}

void checkResourceSeriesOfEveryPodAndNode() {
  using Series = std::vector<double>;
  EXPECT_EQ(report_->Nodes->at("node-a").CpuPctSeries, Series({12, 12}));
  EXPECT_EQ(report_->Nodes->at("node-b").MemPctSeries, Series({0, 0}));
  EXPECT_EQ(pod("shop", "nginx").CpuMilliSeries, Series({1, 1}))
      << "non-Java pods are still topped";
  EXPECT_FALSE(pod("shop", "nginx").NetRxSeries.has_value());
  EXPECT_EQ(pod("a", "web").CpuMilliSeries, Series({4, 4}));
  EXPECT_EQ(pod("b", "web").CpuMilliSeries, Series({6, 6}));
  EXPECT_EQ(pod("shop", "deadlock-app").NetRxSeries, Series({100000, 150000}));
  EXPECT_EQ(pod("shop", "leak-app").DiskWSeries, Series({700, 0}));
  EXPECT_EQ(pod("shop", "secure-app").DiskUsagePct, 5);
}

TEST(TimelineRun, WholeStageOnRealJvmOutput) {
  compilePatterns();
  testing::StandInCluster cluster(fixturePath("sampling/cluster"));
  cluster.ctx().config.SampleInterval = 1;
  cluster.ctx().config.SampleCount = 2;
  cluster.ctx().config.LeakMinBytes = 1048576;
  GlobalReport report = testing::reportWith({{"node-a", "shop", "deadlock-app"},
                                             {"node-a", "shop", "hot-app"},
                                             {"node-a", "shop", "nginx"},
                                             {"node-a", "a", "web"},
                                             {"node-b", "shop", "blocked-app"},
                                             {"node-b", "shop", "leak-app"},
                                             {"node-b", "shop", "secure-app"},
                                             {"node-b", "b", "web"}});
  runDynamicSamplingEngine(report, cluster.ctx());
  cluster_ = &cluster;
  report_ = &report;
  {
    SCOPED_TRACE("ThreePointLinesInOrderAroundTheProbe");
    checkThreePointLinesInOrderAroundTheProbe();
  }
  {
    SCOPED_TRACE("EveryPodFollowsItsOwnClock");
    checkEveryPodFollowsItsOwnClock();
  }
  {
    SCOPED_TRACE("JavaPodsGetTheirDiagnosisOthersNone");
    checkJavaPodsGetTheirDiagnosisOthersNone();
  }
  {
    SCOPED_TRACE("CpuThreadsAndGcTimeShare");
    checkCpuThreadsAndGcTimeShare();
  }
  {
    SCOPED_TRACE("SameNameInTwoNamespacesNeverMixes");
    checkSameNameInTwoNamespacesNeverMixes();
  }
  {
    SCOPED_TRACE("RawHoldsFiveSnapshotsPerJavaPodAndEveryLinkResolves");
    checkRawHoldsFiveSnapshotsPerJavaPodAndEveryLinkResolves();
  }
  {
    SCOPED_TRACE("RunningFlagsAskedOnceAfterTheProbeAndMerged");
    checkRunningFlagsAskedOnceAfterTheProbeAndMerged();
  }
  {
    SCOPED_TRACE("ToolOptionSecretsAppearNowhere");
    checkToolOptionSecretsAppearNowhere();
  }
  {
    SCOPED_TRACE("ResourceSeriesOfEveryPodAndNode");
    checkResourceSeriesOfEveryPodAndNode();
  }
  cluster_ = nullptr;
  report_ = nullptr;
}

// A pod whose first visit starts late keeps its own clock: its T7 and T15
// follow its own T0, not the other pods'.
TEST(TimelineRun, APodStartedLateKeepsItsOwnClock) {
  compilePatterns();
  testing::StandInCluster cluster;
  for (const char* name : {"fast", "slow"}) {
    cluster.writeFixture(std::string("pods/shop/") + name + "/jcmd", "1 App\n");
    cluster.writeFixture(std::string("pods/shop/") + name + "/jstack",
                         readFile(fixturePath("jvm/idle/jstack_1.txt")));
  }
  cluster.writeFixture("pods/shop/slow/visit-delay.1", "2\n");
  cluster.ctx().config.SampleInterval = 1;
  cluster.ctx().config.SampleCount = 2;
  GlobalReport report = testing::reportWith({{"n1", "shop", "fast"}, {"n1", "shop", "slow"}});
  runDynamicSamplingEngine(report, cluster.ctx());
  std::map<std::string, std::vector<double>> dumps;
  for (const auto& c : cluster.calls())
    if (c.tool == "jstack") dumps[c.pod].push_back(c.at);
  ASSERT_EQ(dumps["fast"].size(), 3u);
  ASSERT_EQ(dumps["slow"].size(), 3u);
  for (const char* name : {"fast", "slow"}) {
    SCOPED_TRACE(name);
    const std::vector<double>& at = dumps[name];
    EXPECT_NEAR(at[1] - at[0], 1.0, 0.6);
    EXPECT_NEAR(at[2] - at[0], 2.0, 0.6);
    const auto& offsets = *testing::podOf(report, "shop", name).JVMDiag->PointOffsetsSec;
    EXPECT_NEAR(offsets.at("T7"), at[1] - at[0], 0.5);
  }
  EXPECT_GE(dumps["slow"][0] - dumps["fast"][0], 1.5) << "the slow pod's T0 came late";
  EXPECT_GE(dumps["slow"][1] - dumps["fast"][1], 1.5) << "and so did its T7";
  EXPECT_NE(cluster.log().find("     ├─ [时点] Pod [slow] T7 = T0 +"), std::string::npos)
      << cluster.log();
}

// Throttling comes from the windows in which no JDK tool of ours ran in the
// container, each from the first sample after our jcmd to the read right
// before the next: here the counters jump while our jcmd runs and settles,
// and stay calm in the windows.
TEST(TimelineRun, ThrottlingOnlyFromTheWindowsWithoutOurTools) {
  compilePatterns();
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/spin/jcmd", "1 App\n");
  auto cpuStat = [](const char* read) {
    std::vector<std::string_view> w = splitWords(read);
    return "nr_periods " + std::string(w[0]) + "\nnr_throttled " + std::string(w[1]) +
           "\nthrottled_usec " + std::string(w[2]) + "000\n";
  };
  // The samples (T0, 1 s, T7 at 2 s, 3 s) and the reads before each jcmd
  // (T0, T7, T15 at 4 s).
  const char* samples[] = {"100 10 50", "200 100 950", "225 102 975", "400 250 3000"};
  const char* beforeJcmd[] = {"110 11 60", "250 105 1000", "450 255 3050"};
  for (int i = 0; i < 4; ++i)
    cluster.writeFixture("pods/shop/spin/io." + std::to_string(i + 1),
                         "-\n-\n-\n5\n-\n" + cpuStat(samples[i]));
  for (int i = 0; i < 3; ++i)
    cluster.writeFixture("pods/shop/spin/cpustat." + std::to_string(i + 1), cpuStat(beforeJcmd[i]));
  cluster.ctx().config.SampleInterval = 1;
  cluster.ctx().config.SampleCount = 4;
  GlobalReport report = testing::reportWith({{"n1", "shop", "spin"}});
  runDynamicSamplingEngine(report, cluster.ctx());
  const PodInfo& p = testing::podOf(report, "shop", "spin");
  ASSERT_EQ(sizeOf(p.IOReadTimes), 4u) << cluster.log();
  ASSERT_TRUE(p.CpuThrottledPct.has_value()) << cluster.log();
  EXPECT_DOUBLE_EQ(*p.CpuThrottledPct, 10);  // 10 of 100 periods, not 245 of 350
  ASSERT_TRUE(p.CpuStatWindowSec.has_value());
  // From the sample at 1 s to the T7 jcmd at 2 s, from the sample at 3 s to
  // the T15 jcmd at 4 s.
  EXPECT_GT(*p.CpuStatWindowSec, 1);
  EXPECT_LT(*p.CpuStatWindowSec, 3.2);
  ASSERT_TRUE(p.CpuThrottledMsPerS.has_value());
  // 100 ms throttled in those two windows; the T0 visit's own window (its
  // resource read to the read right before its jcmd: 10 ms in 10 periods)
  // adds 10 ms when the two reads arrive apart. Never the jcmd jumps (890
  // and 2,000 ms). Both figures are rounded to one decimal.
  const double throttledMs = *p.CpuThrottledMsPerS * *p.CpuStatWindowSec;
  EXPECT_TRUE(std::abs(throttledMs - 100) < 4 || std::abs(throttledMs - 110) < 4) << throttledMs;
}

// Dumps and histograms of the earlier points wait on disk for T15, or in
// memory when raw/ cannot be written: the figures are the same either way.
TEST(TimelineRun, FiguresAlikeWhetherEarlierCapturesWaitOnDiskOrInMemory) {
  compilePatterns();
  auto run = [](bool rawWritable) {
    testing::StandInCluster cluster(fixturePath("sampling/cluster"));
    if (!rawWritable) cluster.ctx().rawDir = cluster.root() + "/missing-dir";
    cluster.ctx().config.SampleInterval = 0;
    cluster.ctx().config.SampleCount = 1;
    cluster.ctx().config.LeakMinBytes = 1048576;
    GlobalReport report = testing::reportWith({{"node-a", "shop", "deadlock-app"},
                                               {"node-a", "shop", "hot-app"},
                                               {"node-b", "shop", "blocked-app"},
                                               {"node-b", "shop", "leak-app"}});
    runDynamicSamplingEngine(report, cluster.ctx());
    EXPECT_EQ(cluster.rawFiles().empty(), !rawWritable);
    std::map<std::string, JVMDiag> diags;
    for (PodInfo* p : allPods(report)) diags[p->Name] = p->JVMDiag.value_or(JVMDiag{});
    return diags;
  };
  std::map<std::string, JVMDiag> onDisk = run(true);
  std::map<std::string, JVMDiag> inMemory = run(false);
  auto names = [](const List<ThreadDetail>& l) {
    std::vector<std::string> out;
    if (l)
      for (const auto& t : *l) out.push_back(t.Name + "|" + t.StackTop);
    return out;
  };
  auto leaks = [](const List<ObjectDelta>& l) {
    std::vector<std::string> out;
    if (l)
      for (const auto& o : *l) out.push_back(o.ClassName + "|" + std::to_string(o.IncBytes));
    return out;
  };
  ASSERT_EQ(onDisk.size(), 4u);
  for (const auto& [name, d] : onDisk) {
    SCOPED_TRACE(name);
    const JVMDiag& m = inMemory.at(name);
    EXPECT_EQ(names(d.HotThreads), names(m.HotThreads));
    EXPECT_EQ(names(d.BlockThreads), names(m.BlockThreads));
    EXPECT_EQ(leaks(d.LeakObjects), leaks(m.LeakObjects));
    EXPECT_EQ(d.Deadlocks, m.Deadlocks);
    EXPECT_EQ(d.CpuThreads.has_value(), m.CpuThreads.has_value());
    EXPECT_EQ(d.Gc.YGCTotal, m.Gc.YGCTotal);
    EXPECT_EQ(d.Gc.OldGenPct, m.Gc.OldGenPct);
  }
  // The figures were there to compare.
  EXPECT_FALSE(names(onDisk.at("hot-app").HotThreads).empty());
  EXPECT_FALSE(names(onDisk.at("blocked-app").BlockThreads).empty());
  EXPECT_FALSE(leaks(onDisk.at("leak-app").LeakObjects).empty());
  EXPECT_TRUE(onDisk.at("deadlock-app").Deadlocks.has_value());
  EXPECT_TRUE(onDisk.at("hot-app").CpuThreads.has_value());
}

// A deadlock found at an earlier point stays in the diagnosis when the later
// dumps report none; the last dump's own list replaces an earlier one.
TEST(TimelineRun, ADeadlockFoundEarlierStaysUnlessTheLastDumpReportsOne) {
  compilePatterns();
  const std::string idle = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  const std::string first = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string second = first;
  for (size_t at; (at = second.find("order-writer")) != std::string::npos;)
    second.replace(at, 12, "refund-writer");
  const std::vector<std::string> firstList = parseJstackStream(first).deadlocks;
  const std::vector<std::string> secondList = parseJstackStream(second).deadlocks;
  ASSERT_FALSE(firstList.empty());
  ASSERT_NE(firstList, secondList);
  struct Case {
    const char* name;
    const std::string *t0, *t7, *t15;
    const std::vector<std::string>* want;  ///< null: no deadlock reported
  };
  const Case cases[] = {
      {"found at T0 only", &first, &idle, &idle, &firstList},
      {"found at T7 only", &idle, &first, &idle, &firstList},
      {"T15 reports another", &first, &idle, &second, &secondList},
      {"never found", &idle, &idle, &idle, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StandInCluster cluster;
    cluster.writeFixture("pods/shop/app/jcmd", readFile(fixturePath("jvm/idle/jcmd.txt")));
    cluster.writeFixture("pods/shop/app/jstack.1", *c.t0);
    cluster.writeFixture("pods/shop/app/jstack.2", *c.t7);
    cluster.writeFixture("pods/shop/app/jstack.3", *c.t15);
    cluster.ctx().config.SampleInterval = 0;
    cluster.ctx().config.SampleCount = 1;
    GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
    runDynamicSamplingEngine(report, cluster.ctx());
    const std::optional<JVMDiag>& d = testing::podOf(report, "shop", "app").JVMDiag;
    ASSERT_TRUE(d.has_value()) << cluster.log();
    if (c.want) {
      EXPECT_EQ(d->Deadlocks, *c.want);
    } else {
      EXPECT_FALSE(d->Deadlocks.has_value());
    }
  }
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

/// Highest number of threads of this process seen while `run` runs.
size_t peakThreadsDuring(const std::function<void()>& run) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> peak{0};
  std::thread monitor([&] {
    while (!stop) {
      size_t n = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
      peak = std::max(peak.load(), n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run();
  stop = true;
  monitor.join();
  return peak;
}

TEST(TimelineScale, ManyPodsNeverMeanManyThreads) {
  compilePatterns();
  testing::StandInCluster cluster(fixturePath("sampling/cluster"));  // unknown pods: default/
  ::unsetenv("FAKE_KUBE_STATE");  // no call log: the stand-in answers at once
  cluster.ctx().config.SampleInterval = 0;
  cluster.ctx().config.SampleCount = 1;  // the one sample overlaps the T7 dumps
  std::vector<testing::PodSpec> specs;
  for (int i = 0; i < 30; ++i)
    specs.push_back({"node-" + std::to_string(i % 4), "bulk", "pod-" + std::to_string(i)});
  GlobalReport report = testing::reportWith(specs);
  size_t peak = peakThreadsDuring([&] { runDynamicSamplingEngine(report, cluster.ctx()); });
  // This thread, the monitor, the kubectl top task and the 20 visit
  // workers: 23.
  RecordProperty("peak_threads", static_cast<int>(peak));
  EXPECT_LE(peak, 26u);
  EXPECT_GE(peak, 12u) << "the pools did fan out";
  for (PodInfo* p : allPods(report)) {
    ASSERT_TRUE(p->JVMDiag.has_value()) << p->Name;
    EXPECT_EQ(sizeOf(p->NetRxSeries), 1u) << p->Name;
  }
  EXPECT_EQ(cluster.rawFiles().size(), 30u * 8);
}

}  // namespace
}  // namespace pelorin
