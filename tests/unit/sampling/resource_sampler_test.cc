#include "sampling/resource_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <fstream>
#include <sstream>

#include "stand_in_cluster.h"
#include "unit/analysis/jvm_fixture.h"

namespace pelorin {
namespace {

using Series = std::vector<double>;

TEST(CollectTopMetrics, AppendsToTheMatchingNodeAndPodOnly) {
  testing::StandInCluster cluster;
  cluster.writeFixture("top_nodes.txt",
                       "node-a   250m   12%   2048Mi   30%\n"
                       "node-b   <unknown>   <unknown>   <unknown>   <unknown>\n"
                       "node-x   1m   1%   1Mi   1%\n");
  cluster.writeFixture("top_pods.txt",
                       "shop    orders-7f9   15m   512Mi\n"
                       "a       web          4m    100Mi\n"
                       "b       web          6m    101Mi\n"
                       "other   orders-7f9   99m   999Mi\n");
  GlobalReport report = testing::reportWith({{"node-a", "shop", "orders-7f9"},
                                             {"node-a", "a", "web"},
                                             {"node-b", "b", "web"},
                                             {"node-c", "shop", "idle"}});
  collectTopMetrics(report);
  collectTopMetrics(report);

  EXPECT_EQ(report.Nodes->at("node-a").CpuSeries, Series({12, 12}));
  EXPECT_EQ(report.Nodes->at("node-a").MemSeries, Series({30, 30}));
  EXPECT_EQ(report.Nodes->at("node-b").CpuSeries, Series({0, 0}));
  EXPECT_EQ(report.Nodes->at("node-b").MemSeries, Series({0, 0}));
  EXPECT_FALSE(report.Nodes->at("node-c").CpuSeries.has_value());
  EXPECT_EQ(report.Nodes->count("node-x"), 0u);

  EXPECT_EQ(testing::podOf(report, "shop", "orders-7f9").CpuSeries, Series({15, 15}));
  EXPECT_EQ(testing::podOf(report, "shop", "orders-7f9").MemSeries, Series({512, 512}));
  EXPECT_EQ(testing::podOf(report, "a", "web").CpuSeries, Series({4, 4}));
  EXPECT_EQ(testing::podOf(report, "b", "web").MemSeries, Series({101, 101}));
  EXPECT_FALSE(testing::podOf(report, "shop", "idle").CpuSeries.has_value());
}

TEST(CollectTopMetrics, NoMetricsApiAppendsNothing) {
  testing::StandInCluster cluster;  // no top files: empty output, exit status 1
  GlobalReport report = testing::reportWith({{"node-a", "shop", "p"}});
  collectTopMetrics(report);
  EXPECT_FALSE(report.Nodes->at("node-a").CpuSeries.has_value());
  EXPECT_FALSE(testing::podOf(report, "shop", "p").CpuSeries.has_value());
  EXPECT_NE(
      cluster.log().find("⚠️ [警告] 命令执行失败: kubectl top nodes --no-headers"),
      std::string::npos);
}

TEST(CollectDeepIOSeries, SamplesJavaPodsAndKeepsSamplesWithAnEmptySection) {
  testing::StandInCluster cluster(testing::fixturePath("sampling/cluster"));
  GlobalReport report = testing::reportWith(
      {{"n1", "shop", "leak-app"}, {"n1", "shop", "nginx"}, {"n1", "shop", "hot-app"}});
  testing::podOf(report, "shop", "nginx").IsJava = false;
  auto pods = allPods(report);
  collectDeepIOSeries(pods);
  collectDeepIOSeries(pods);

  PodInfo& leak = testing::podOf(report, "shop", "leak-app");
  // Sample 1: cgroup v1 rows; sample 2: no cgroup file, the rest still counts.
  EXPECT_EQ(leak.NetRxSeries, Series({2000, 2500}));
  EXPECT_EQ(leak.NetTxSeries, Series({1000, 1500}));
  EXPECT_EQ(leak.DiskRSeries, Series({300, 0}));
  EXPECT_EQ(leak.DiskWSeries, Series({700, 0}));
  EXPECT_EQ(leak.TcpEst, 1);
  EXPECT_EQ(leak.TcpWait, 2);
  EXPECT_EQ(leak.DiskUsagePct, 18);

  PodInfo& hot = testing::podOf(report, "shop", "hot-app");
  EXPECT_EQ(hot.NetRxSeries, Series({100000, 150000}));
  EXPECT_EQ(hot.DiskWSeries, Series({8192, 16384}));
  EXPECT_EQ(hot.TcpEst, 2);
  EXPECT_EQ(hot.TcpWait, 0);
  EXPECT_EQ(hot.DiskUsagePct, 43);

  // Not Java: never exec'd, nothing recorded.
  PodInfo& nginx = testing::podOf(report, "shop", "nginx");
  EXPECT_FALSE(nginx.NetRxSeries.has_value());
  for (const auto& c : cluster.calls()) EXPECT_NE(c.pod, "nginx");
}

TEST(CollectDeepIOSeries, OutputWithoutSeparatorsRecordsNothing) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/p/io", "error: unable to upgrade connection\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "p"}});
  PodInfo& p = testing::podOf(report, "shop", "p");
  p.TcpEst = 9;
  collectDeepIOSeries(allPods(report));
  EXPECT_EQ(p.TcpEst, 9);
  EXPECT_FALSE(p.NetRxSeries.has_value());
  EXPECT_FALSE(p.DiskRSeries.has_value());
}

// The first and the last readable cpu.stat make the window; the rate uses
// the read times the sampler measured around each exec.
TEST(CollectDeepIOSeries, CpuThrottlingFromFirstAndLastReadableCpuStat) {
  testing::StandInCluster cluster;
  const std::string head = "-\n  eth0: 1 2 3 4 5 6 7 8 9 10\n-\n-\n12\n-\n";
  const std::string spin1 = jvmFixture("cpustat/v1_spin_1.txt");
  const std::string spin2 = jvmFixture("cpustat/v1_spin_2.txt");
  cluster.writeFixture("pods/shop/spin/io.1", head + spin1);
  cluster.writeFixture("pods/shop/spin/io.2", head);  // unreadable this once
  cluster.writeFixture("pods/shop/spin/io.3", head + spin2);
  cluster.writeFixture("pods/shop/nostat/io", head);
  cluster.writeFixture("pods/shop/restarted/io.1", head + spin2);
  cluster.writeFixture("pods/shop/restarted/io", head + spin1);
  cluster.writeFixture("pods/shop/once/io.1", head + spin1);
  cluster.writeFixture("pods/shop/once/io", head);
  GlobalReport report = testing::reportWith({{"n1", "shop", "spin"},
                                             {"n1", "shop", "nostat"},
                                             {"n1", "shop", "restarted"},
                                             {"n1", "shop", "once"}});
  for (int i = 0; i < 3; ++i) collectDeepIOSeries(allPods(report));

  PodInfo& spin = testing::podOf(report, "shop", "spin");
  ASSERT_EQ(sizeOf(spin.IOReadTimes), 3u) << cluster.log();
  ASSERT_TRUE(spin.CpuThrottledPct.has_value());
  EXPECT_DOUBLE_EQ(*spin.CpuThrottledPct, 47.1);  // 24 of 51 periods
  const auto& at = *spin.IOReadTimes;
  ASSERT_TRUE(spin.FirstCpuStat && spin.LastCpuStat);
  EXPECT_EQ(spin.FirstCpuStat->ReadTime, at[0]);
  EXPECT_EQ(spin.LastCpuStat->ReadTime, at[2]);
  ASSERT_TRUE(spin.CpuThrottledMsPerS.has_value());
  EXPECT_NEAR(*spin.CpuThrottledMsPerS, (657.628653 - 413.646871) / (at[2] - at[0]), 0.05);

  PodInfo& nostat = testing::podOf(report, "shop", "nostat");
  EXPECT_EQ(sizeOf(nostat.IOReadTimes), 3u);
  EXPECT_FALSE(nostat.FirstCpuStat.has_value());
  EXPECT_FALSE(nostat.CpuThrottledPct.has_value());
  EXPECT_FALSE(nostat.CpuThrottledMsPerS.has_value());

  for (const char* name : {"restarted", "once"}) {
    PodInfo& p = testing::podOf(report, "shop", name);
    EXPECT_EQ(sizeOf(p.IOReadTimes), 3u) << name;
    EXPECT_TRUE(p.FirstCpuStat.has_value()) << name;
    EXPECT_FALSE(p.CpuThrottledPct.has_value()) << name;
    EXPECT_FALSE(p.CpuThrottledMsPerS.has_value()) << name;
  }
}

// Reads taken once the JDK tools run inside the containers count for every
// series but not for throttling: the window ends at the last read before.
TEST(CollectDeepIOSeries, ThrottlingOnlyFromReadsBeforeTheJdkTools) {
  testing::StandInCluster cluster;
  const std::string head = "-\n  eth0: 1 2 3 4 5 6 7 8 9 10\n-\n-\n12\n-\n";
  cluster.writeFixture("pods/shop/spin/io.1", head + jvmFixture("cpustat/v1_spin_1.txt"));
  cluster.writeFixture("pods/shop/spin/io.2", head + jvmFixture("cpustat/v1_spin_2.txt"));
  cluster.writeFixture("pods/shop/spin/io.3", head + jvmFixture("cpustat/v1_spin_1.txt"));
  GlobalReport report = testing::reportWith({{"n1", "shop", "spin"}});
  std::atomic<double> toolsFrom{std::numeric_limits<double>::infinity()};
  collectDeepIOSeries(allPods(report), &toolsFrom);
  collectDeepIOSeries(allPods(report), &toolsFrom);
  toolsFrom = 0;  // from now on
  collectDeepIOSeries(allPods(report), &toolsFrom);  // counters that went back: would clear

  PodInfo& spin = testing::podOf(report, "shop", "spin");
  ASSERT_EQ(sizeOf(spin.IOReadTimes), 3u) << cluster.log();
  EXPECT_EQ(sizeOf(spin.NetRxSeries), 3u);
  ASSERT_TRUE(spin.LastCpuStat.has_value());
  EXPECT_EQ(spin.LastCpuStat->ReadTime, spin.IOReadTimes->at(1));
  ASSERT_TRUE(spin.CpuThrottledPct.has_value());
  EXPECT_DOUBLE_EQ(*spin.CpuThrottledPct, 47.1);
}

TEST(RecordCpuStat, AWindowThatBecomesUnknownClearsTheFigures) {
  PodInfo p;
  recordCpuStat(p, {100, 10, 50}, 10);
  EXPECT_FALSE(p.CpuThrottledPct.has_value());  // one read is no window
  recordCpuStat(p, {200, 60, 250}, 20);
  ASSERT_TRUE(p.CpuThrottledPct && p.CpuThrottledMsPerS);
  EXPECT_DOUBLE_EQ(*p.CpuThrottledPct, 50);
  EXPECT_DOUBLE_EQ(*p.CpuThrottledMsPerS, 20);
  recordCpuStat(p, {5, 0, 0}, 30);  // counters restarted from zero
  EXPECT_FALSE(p.CpuThrottledPct.has_value());
  EXPECT_FALSE(p.CpuThrottledMsPerS.has_value());
  EXPECT_EQ(p.FirstCpuStat->Periods, 100);
  EXPECT_EQ(p.LastCpuStat->Periods, 5);
}

TEST(CollectDeepIOSeries, TheRealInContainerCommandReadsThisMachine) {
  // The stand-in runs the in-container shell line here: real /proc/net
  // tables, whichever cgroup file exists (often none: an empty section), df /.
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/local/io.exec", "");
  GlobalReport report = testing::reportWith({{"n1", "shop", "local"}});
  PodInfo& p = testing::podOf(report, "shop", "local");
  collectDeepIOSeries(allPods(report));
  ASSERT_EQ(sizeOf(p.NetRxSeries), 1u) << cluster.log();
  EXPECT_EQ(sizeOf(p.DiskWSeries), 1u);
  EXPECT_GT(p.DiskUsagePct, 0);
  EXPECT_LE(p.DiskUsagePct, 100);
  EXPECT_GE(p.TcpEst, 0);
  // The cpu.stat section holds the first of the three files that opens here.
  std::optional<CpuStatCounters> expected;
  for (const char* path : {"/sys/fs/cgroup/cpu.stat", "/sys/fs/cgroup/cpu/cpu.stat",
                           "/sys/fs/cgroup/cpu,cpuacct/cpu.stat"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    expected = parseCpuStat(text.str());
    break;
  }
  EXPECT_EQ(p.FirstCpuStat.has_value(), expected.has_value());
  if (expected && p.FirstCpuStat) EXPECT_LE(p.FirstCpuStat->Periods, expected->periods);
}

}  // namespace
}  // namespace pelorin
