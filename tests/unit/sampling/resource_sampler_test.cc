/*
 * Tests the sampling steps that write into a GlobalReport through a StandInCluster.
 * collectTopMetrics runs kubectl top and appends each row's figures to the series of the report
 * node of the same name, or to the pod with the same namespace and name. sampleOnce visits each
 * Java pod with an io ask through visitPod and hands any parsed sample to recordIOSample, which
 * fills the pod's series and its TCP and disk usage figures. The cluster answers from fixture
 * files, from files each test writes, or by running the in-container shell line on this machine.
 * LoopbackConnections holds real sockets so that run sees known TCP states.
 */
#include "sampling/resource_sampler.h"
#include "sampling/pod_visit.h"
#include "sampling/snapshot_names.h"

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
  // node-x is in the top output but not in the report, so it must not be added to the report.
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
  // Each call appends one value per matched series, so two calls give series of length two.
  collectTopMetrics(report);
  collectTopMetrics(report);

  EXPECT_EQ(report.Nodes->at("node-a").CpuPctSeries, Series({12, 12}));
  EXPECT_EQ(report.Nodes->at("node-a").MemPctSeries, Series({30, 30}));
  // node-b's <unknown> columns are recorded as 0 values rather than skipped, while node-c, absent
  // from the output, keeps its series unset.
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
  // The failed command leaves every series unset, and its failure line appears in the cluster log.
  testing::StandInCluster cluster;  // no top files: empty output, exit status 1
  GlobalReport report = testing::reportWith({{"node-a", "shop", "p"}});
  collectTopMetrics(report);
  EXPECT_FALSE(report.Nodes->at("node-a").CpuPctSeries.has_value());
  EXPECT_FALSE(testing::podOf(report, "shop", "p").CpuMilliSeries.has_value());
  EXPECT_NE(
      cluster.log().find("⚠️ [警告] 命令执行失败: kubectl top nodes --no-headers"),
      std::string::npos);
}

/// One resource-sample visit of every Java pod, recorded as the timeline
/// records it; the visits' results by pod.
PodMap<VisitResult> sampleOnce(const testing::StandInCluster& cluster,
                               const std::vector<PodInfo*>& pods) {
  // Stems are computed once over all pods, including non-Java ones, and looked up by podKeyOf.
  // Only pods marked IsJava are visited, with their JavaPID and an ask for the io sample alone. A
  // visit that parsed no sample still has its result stored, but nothing is recorded on the pod.
  PodMap<VisitResult> got;
  const PodMap<std::string> stems = snapshotStems(pods);
  VisitAsk ask;
  ask.io = true;
  for (PodInfo* p : pods) {
    if (!p->IsJava) continue;
    VisitResult r = visitPod({}, *p, p->JavaPID, stems.at(podKeyOf(*p)), cluster.raw(), ask);
    if (r.io) recordIOSample(*p, *r.io, r.ioTime);
    got[podKeyOf(*p)] = std::move(r);
  }
  return got;
}

TEST(ResourceSampleVisit, SamplesJavaPodsAndKeepsSamplesWithAnEmptySection) {
  testing::StandInCluster cluster(testing::fixturePath("sampling/cluster"));
  GlobalReport report = testing::reportWith(
      {{"n1", "shop", "leak-app"}, {"n1", "shop", "nginx"}, {"n1", "shop", "hot-app"}});
  // nginx is marked as not Java after the report is built, so sampleOnce skips it.
  testing::podOf(report, "shop", "nginx").IsJava = false;
  auto pods = allPods(report);
  sampleOnce(cluster, pods);
  sampleOnce(cluster, pods);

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
  // Every exec the cluster saw is checked: none went to nginx, and none started a JDK tool.
  for (const auto& c : cluster.calls()) {
    EXPECT_NE(c.pod, "nginx");
    EXPECT_NE(c.tool, "jdk") << "a resource sample starts no JDK tool";
  }
}

TEST(ResourceSampleVisit, OutputWithoutSeparatorsRecordsNothing) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/p/io", "error: unable to upgrade connection\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "p"}});
  PodInfo& p = testing::podOf(report, "shop", "p");
  // A preset TcpEst of 9 shows that a visit whose output cannot be split leaves the pod's existing
  // figures untouched.
  p.TcpEst = 9;
  sampleOnce(cluster, allPods(report));
  EXPECT_EQ(p.TcpEst, 9);
  EXPECT_FALSE(p.NetRxSeries.has_value());
  EXPECT_FALSE(p.DiskRSeries.has_value());
}

/// Loopback TCP connections held open while it lives: `open` whole ones
/// (both ends ESTABLISHED) and `halfClosed` ones that the client closed and
/// the server did not (the server end in CLOSE_WAIT).
class LoopbackConnections {
 public:
  // The address keeps port 0, so bind takes a free loopback port and getsockname reads it back for
  // connect. For the first `open` connections both ends are kept open. For the rest the client end
  // is closed at once, and the server end is kept open.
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
    // Every kept end is closed, whether it was a client or an accepted server socket.
    for (int fd : fds_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  // Copying is deleted so that no two objects close the same descriptors.
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

 private:
  // Stays -1 if socket fails; the destructor closes it only when it is 0 or above.
  int listenFd_ = -1;
  std::vector<int> fds_;
};

TEST(ResourceSampleVisit, TheRealInContainerCommandReadsThisMachine) {
  // The stand-in runs the in-container shell line here: this machine's
  // /proc/net tables, which hold the connections the test keeps open, and df /.
  LoopbackConnections held(3, 2);
  testing::StandInCluster cluster;
  // An empty io.exec fixture makes the cluster run the in-container shell line here instead of
  // returning a fixture's text.
  cluster.writeFixture("pods/shop/local/io.exec", "");
  GlobalReport report = testing::reportWith({{"n1", "shop", "local"}});
  PodInfo& p = testing::podOf(report, "shop", "local");
  sampleOnce(cluster, allPods(report));
  // Exactly one entry per series shows the output split and parsed on this machine. The cluster
  // log is printed if it did not.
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
TEST(ResourceSampleVisit, TheInContainerCommandReadsTheFirstCgroupFileThatOpens) {
  // The tcp file gets two 01 rows, one 08 row and one 0A row, and tcp6 adds one more 01 row. That
  // makes TcpEst 3 and TcpWait 1 in every case.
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
  // In milliseconds, v2's 2000 µs is 2, while v1's 3000000 ns is 3 and its cpu,cpuacct 4000000 ns
  // is 4.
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
      {"cgroup v2",
       {{"io.stat", "8:0 rbytes=300 wbytes=700 rios=1 wios=2\n"}, {"cpu.stat", v2Cpu}},
       300,
       700,
       50,
       5,
       2},
      {"cgroup v1, cpu",
       {{"blkio/blkio.throttle.io_service_bytes", "8:0 Read 40\n8:0 Write 60\n"},
        {"cpu/cpu.stat", v1Cpu}},
       40,
       60,
       70,
       7,
       3},
      {"cgroup v1, cpu,cpuacct", {{"cpu,cpuacct/cpu.stat", v1CpuAcct}}, 0, 0, 90, 9, 4},
      {"every file: v1 blkio and the v2 cpu.stat first",
       {{"io.stat", "8:0 rbytes=300 wbytes=700\n"},
        {"blkio/blkio.throttle.io_service_bytes", "8:0 Read 40\n8:0 Write 60\n"},
        {"cpu.stat", v2Cpu},
        {"cpu/cpu.stat", v1Cpu},
        {"cpu,cpuacct/cpu.stat", v1CpuAcct}},
       40,
       60,
       50,
       5,
       2},
      {"no cgroup file", {}, 0, 0, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandInCluster cluster;
    const std::string root = cluster.root() + "/container";
    // The io.exec fixture holds the directory the shell line reads its container files from.
    cluster.writeFixture("pods/shop/app/io.exec", root);
    // Parent directories are made first, since the cgroup paths nest one or two levels deep.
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
    // The visit result is kept as well, because the cpuStat figures are checked on it and not on
    // the pod.
    const VisitResult r = sampleOnce(cluster, allPods(report)).at({"shop", "app"});
    ASSERT_EQ(sizeOf(p.NetRxSeries), 1u) << cluster.log();
    EXPECT_EQ(p.TcpEst, 3);
    EXPECT_EQ(p.TcpWait, 1);
    EXPECT_EQ(p.NetRxSeries, Series({1000}));
    EXPECT_EQ(p.NetTxSeries, Series({2000}));
    EXPECT_EQ(p.DiskRSeries, Series({c.diskRead}));
    EXPECT_EQ(p.DiskWSeries, Series({c.diskWrite}));
    ASSERT_TRUE(r.io.has_value());
    // A cpuStat is expected exactly when the case gives a period count; otherwise the remaining
    // checks are skipped.
    ASSERT_EQ(r.io->cpuStat.has_value(), c.periods.has_value());
    if (!c.periods) continue;
    EXPECT_EQ(r.io->cpuStat->periods, *c.periods);
    EXPECT_EQ(r.io->cpuStat->throttled, *c.throttled);
    EXPECT_DOUBLE_EQ(r.io->cpuStat->throttledMs, c.throttledMs);
  }
}

}  // namespace
}  // namespace pelorin
