#include "sampling/resource_sampler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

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

  EXPECT_EQ(report.Nodes->at("node-a").CpuPctSeries, Series({12, 12}));
  EXPECT_EQ(report.Nodes->at("node-a").MemPctSeries, Series({30, 30}));
  EXPECT_EQ(report.Nodes->at("node-b").CpuPctSeries, Series({0, 0}));
  EXPECT_EQ(report.Nodes->at("node-b").MemPctSeries, Series({0, 0}));
  EXPECT_FALSE(report.Nodes->at("node-c").CpuPctSeries.has_value());
  EXPECT_EQ(report.Nodes->count("node-x"), 0u);

  EXPECT_EQ(testing::podOf(report, "shop", "orders-7f9").CpuMilliSeries, Series({15, 15}));
  EXPECT_EQ(testing::podOf(report, "shop", "orders-7f9").MemMiBSeries, Series({512, 512}));
  EXPECT_EQ(testing::podOf(report, "a", "web").CpuMilliSeries, Series({4, 4}));
  EXPECT_EQ(testing::podOf(report, "b", "web").MemMiBSeries, Series({101, 101}));
  EXPECT_FALSE(testing::podOf(report, "shop", "idle").CpuMilliSeries.has_value());
}

TEST(CollectTopMetrics, NoMetricsApiAppendsNothing) {
  testing::StandInCluster cluster;  // no top files: empty output, exit status 1
  GlobalReport report = testing::reportWith({{"node-a", "shop", "p"}});
  collectTopMetrics(report);
  EXPECT_FALSE(report.Nodes->at("node-a").CpuPctSeries.has_value());
  EXPECT_FALSE(testing::podOf(report, "shop", "p").CpuMilliSeries.has_value());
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

/// Loopback TCP connections held open while it lives: `open` whole ones
/// (both ends ESTABLISHED) and `halfClosed` ones that the client closed and
/// the server did not (the server end in CLOSE_WAIT).
class LoopbackConnections {
 public:
  LoopbackConnections(int open, int halfClosed) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, open + halfClosed) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    for (int i = 0; i < open + halfClosed; ++i) {
      int client = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect to 127.0.0.1";
        ::close(client);
        return;
      }
      int server = ::accept(listenFd_, nullptr, nullptr);
      fds_.push_back(server);
      if (i < open) {
        fds_.push_back(client);
        continue;
      }
      ::close(client);
      char byte;
      // The end of the stream: the client's FIN has arrived.
      EXPECT_EQ(::recv(server, &byte, 1, 0), 0);
    }
  }
  ~LoopbackConnections() {
    for (int fd : fds_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

 private:
  int listenFd_ = -1;
  std::vector<int> fds_;
};

TEST(CollectDeepIOSeries, TheRealInContainerCommandReadsThisMachine) {
  // The stand-in runs the in-container shell line here: this machine's
  // /proc/net tables, which hold the connections the test keeps open, and df /.
  LoopbackConnections held(3, 2);
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/local/io.exec", "");
  GlobalReport report = testing::reportWith({{"n1", "shop", "local"}});
  PodInfo& p = testing::podOf(report, "shop", "local");
  collectDeepIOSeries(allPods(report));
  ASSERT_EQ(sizeOf(p.NetRxSeries), 1u) << cluster.log();
  EXPECT_EQ(sizeOf(p.DiskWSeries), 1u);
  EXPECT_GT(p.DiskUsagePct, 0);
  EXPECT_LE(p.DiskUsagePct, 100);
  // Other programs' connections may come on top of the test's own.
  EXPECT_GE(p.TcpEst, 6) << "three connections held open, both ends";
  EXPECT_GE(p.TcpWait, 2) << "two connections closed by the client only";
}

// The same shell line on a container's files laid out by the test: the
// figures are those files', and of the cgroup files it reads the first of its
// list that opens.
TEST(CollectDeepIOSeries, TheInContainerCommandReadsTheFirstCgroupFileThatOpens) {
  const std::string tcpHead =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  auto tcpRow = [](const char* state) {
    return std::string("   0: 0100007F:1F90 0100007F:D2A4 ") + state +
           " 00000000:00000000 00:00000000 00000000     0        0 4711 1 0000000000000000 20 4 30 10 -1\n";
  };
  const std::string dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0       0          0\n"
      "  eth0:    1000      10    0    0    0     0          0         0     2000      20    0    0    0     0       0          0\n";
  const std::string v2Cpu = "usage_usec 900\nnr_periods 50\nnr_throttled 5\nthrottled_usec 2000\n";
  const std::string v1Cpu = "nr_periods 70\nnr_throttled 7\nthrottled_time 3000000\n";
  const std::string v1CpuAcct = "nr_periods 90\nnr_throttled 9\nthrottled_time 4000000\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  ///< below sys/fs/cgroup/
    double diskRead, diskWrite;
    std::optional<int64_t> periods, throttled;
    double throttledMs;
  };
  const Case cases[] = {
      {"cgroup v2", {{"io.stat", "8:0 rbytes=300 wbytes=700 rios=1 wios=2\n"}, {"cpu.stat", v2Cpu}},
       300, 700, 50, 5, 2},
      {"cgroup v1, cpu", {{"blkio/blkio.throttle.io_service_bytes", "8:0 Read 40\n8:0 Write 60\n"},
                          {"cpu/cpu.stat", v1Cpu}},
       40, 60, 70, 7, 3},
      {"cgroup v1, cpu,cpuacct", {{"cpu,cpuacct/cpu.stat", v1CpuAcct}}, 0, 0, 90, 9, 4},
      {"every file: v1 blkio and the v2 cpu.stat first",
       {{"io.stat", "8:0 rbytes=300 wbytes=700\n"},
        {"blkio/blkio.throttle.io_service_bytes", "8:0 Read 40\n8:0 Write 60\n"},
        {"cpu.stat", v2Cpu}, {"cpu/cpu.stat", v1Cpu}, {"cpu,cpuacct/cpu.stat", v1CpuAcct}},
       40, 60, 50, 5, 2},
      {"no cgroup file", {}, 0, 0, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandInCluster cluster;
    const std::string root = cluster.root() + "/container";
    cluster.writeFixture("pods/shop/app/io.exec", root);
    auto put = [&](const std::string& rel, const std::string& text) {
      testing::makeDirs(std::filesystem::path(root + "/" + rel).parent_path().string());
      testing::writeFile(root + "/" + rel, text);
    };
    put("proc/net/tcp", tcpHead + tcpRow("01") + tcpRow("01") + tcpRow("08") + tcpRow("0A"));
    put("proc/net/tcp6", tcpHead + tcpRow("01"));
    put("proc/net/dev", dev);
    for (const auto& [rel, text] : c.files) put("sys/fs/cgroup/" + rel, text);
    GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
    PodInfo& p = testing::podOf(report, "shop", "app");
    collectDeepIOSeries(allPods(report));
    ASSERT_EQ(sizeOf(p.NetRxSeries), 1u) << cluster.log();
    EXPECT_EQ(p.TcpEst, 3);
    EXPECT_EQ(p.TcpWait, 1);
    EXPECT_EQ(p.NetRxSeries, Series({1000}));
    EXPECT_EQ(p.NetTxSeries, Series({2000}));
    EXPECT_EQ(p.DiskRSeries, Series({c.diskRead}));
    EXPECT_EQ(p.DiskWSeries, Series({c.diskWrite}));
    ASSERT_EQ(p.FirstCpuStat.has_value(), c.periods.has_value());
    if (!c.periods) continue;
    EXPECT_EQ(p.FirstCpuStat->Periods, *c.periods);
    EXPECT_EQ(p.FirstCpuStat->Throttled, *c.throttled);
    EXPECT_DOUBLE_EQ(p.FirstCpuStat->ThrottledMs, c.throttledMs);
  }
}

}  // namespace
}  // namespace pelorin
