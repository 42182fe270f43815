// A pod whose first (default) container is a sidecar without a JDK: every
// in-pod command of the JVM (probe, captures, resource sample) runs in the
// container its JVM options were found in.
#include <gtest/gtest.h>

#include "model/patterns.h"
#include "sampling/jvm_capture.h"
#include "sampling/pod_visit.h"
#include "sampling/timeline.h"
#include "stand_in_cluster.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

/// The pod "orders": the sidecar answers in its own files (no JDK), the
/// container "app" with the real captures of a JDK 17 server JVM.
void writeSidecarFirstPod(const testing::StandInCluster& cluster) {
  const std::string netio = fixturePath("jvm/netio/");
  const std::string idle = fixturePath("jvm/idle/");
  const std::string noJdk =
      "OCI runtime exec failed: exec failed: unable to start container process: exec: "
      "\"jcmd\": executable file not found in $PATH: unknown\n";
  cluster.writeFixture("pods/shop/orders/jcmd", noJdk);
  cluster.writeFixture("pods/shop/orders/jps", noJdk);
  cluster.writeFixture("pods/shop/orders/io", "-\n-\n-\n7\n");
  cluster.writeFixture("pods/shop/orders/c-app/jcmd", readFile(netio + "jcmd.txt"));
  cluster.writeFixture("pods/shop/orders/c-app/jstack", readFile(netio + "jstack_1.txt"));
  cluster.writeFixture("pods/shop/orders/c-app/gcutil", readFile(idle + "gcutil.txt"));
  cluster.writeFixture("pods/shop/orders/c-app/gc", readFile(idle + "gc.txt"));
  cluster.writeFixture("pods/shop/orders/c-app/histo", readFile(idle + "histo.txt"));
  cluster.writeFixture("pods/shop/orders/c-app/io",
                       readFile(netio + "tcp.txt") + readFile(netio + "tcp6.txt") +
                           "-\n  eth0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n-\n-\n31\n");
  // A pod without JVM options: its default container answers.
  cluster.writeFixture("pods/shop/plain/jcmd", readFile(idle + "jcmd.txt"));
  cluster.writeFixture("pods/shop/plain/io", "-\n-\n-\n5\n");
}

/// The timeline with one sample (taken in the "T0" visit) and the points
/// at once after it.
void runQuickTimeline(testing::StandInCluster& cluster, GlobalReport& report, int64_t interval = 0,
                      int64_t count = 1) {
  cluster.ctx().config.SampleInterval = interval;
  cluster.ctx().config.SampleCount = count;
  runSamplingTimeline(report, cluster.ctx().config, cluster.raw());
}

TEST(JvmContainer, EveryInPodCommandNamesTheContainerOfTheOptions) {
  compilePatterns();
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  GlobalReport report = testing::reportWith({{"n1", "shop", "orders"}, {"n1", "shop", "plain"}});
  PodInfo& orders = testing::podOf(report, "shop", "orders");
  orders.JVMConfig = JVMConfig{};
  orders.JVMConfig->ContainerName = "app";
  runQuickTimeline(cluster, report);

  EXPECT_TRUE(orders.IsJava);
  EXPECT_EQ(orders.JavaPID, "1");
  EXPECT_TRUE(testing::podOf(report, "shop", "plain").IsJava);
  EXPECT_EQ(readFile(cluster.raw() + "/orders_jstat_T0.txt"),
            gcTextFromJstat(readFile(fixturePath("jvm/idle/gcutil.txt")) + "\n-\n" +
                            readFile(fixturePath("jvm/idle/gc.txt"))));
  EXPECT_GT(readSnapshotThreads(cluster.raw(), "orders", "T0")->size(), 20u);
  EXPECT_EQ(readFile(cluster.raw() + "/orders_jmap_T0.txt"),
            readFile(fixturePath("jvm/idle/histo.txt")));
  EXPECT_EQ(orders.TcpEst, 20);
  EXPECT_EQ(orders.TcpWait, 60);
  EXPECT_EQ(orders.DiskUsagePct, 31);

  size_t ordersVisits = 0;
  for (const auto& c : cluster.calls()) {
    if (c.pod == "orders") {
      ordersVisits += c.tool == "visit";
      EXPECT_EQ(c.container, "app") << c.tool;
    } else {
      EXPECT_EQ(c.container, "") << c.pod << " " << c.tool;
    }
  }
  // No perf data here: the first visit finds the JVM in the jcmd listing,
  // a second one captures at "T0"; then "T7" and "T15".
  EXPECT_EQ(ordersVisits, 4u);
}

TEST(JvmContainer, WithoutOptionsTheSidecarAnswersAndNoJvmIsFound) {
  compilePatterns();
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  GlobalReport report = testing::reportWith({{"n1", "shop", "orders"}});
  PodInfo& orders = testing::podOf(report, "shop", "orders");
  runQuickTimeline(cluster, report);
  EXPECT_FALSE(orders.IsJava);
  EXPECT_FALSE(orders.JVMDiag.has_value());
  EXPECT_FALSE(orders.NetRxSeries.has_value()) << "a pod that is not Java gets no in-pod series";
  for (const auto& c : cluster.calls()) EXPECT_EQ(c.container, "");
}

// Each sample records when it was read (monotonic seconds), one time per
// series value; the gaps are the measured time between the reads.
TEST(JvmContainer, EachSampleRecordsItsReadTime) {
  compilePatterns();
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  // The third read has no separators: it records no value and no time.
  cluster.writeFixture("pods/shop/plain/io.3", "error: unable to upgrade connection\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "plain"}});
  PodInfo& plain = testing::podOf(report, "shop", "plain");
  runQuickTimeline(cluster, report, 1, 3);
  ASSERT_EQ(sizeOf(plain.IOReadTimes), 2u);
  ASSERT_EQ(sizeOf(plain.NetRxSeries), 2u);
  EXPECT_GE((*plain.IOReadTimes)[1] - (*plain.IOReadTimes)[0], 0.8);
}

}  // namespace
}  // namespace pelorin
