// A pod whose first (default) container is a sidecar without a JDK: every
// in-pod command of the JVM (probe, captures, resource sample) runs in the
// container its JVM options were found in.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "model/patterns.h"
#include "sampling/java_pid_probe.h"
#include "sampling/jvm_capture.h"
#include "sampling/resource_sampler.h"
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

TEST(JvmContainer, EveryInPodCommandNamesTheContainerOfTheOptions) {
  compilePatterns();
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  GlobalReport report = testing::reportWith({{"n1", "shop", "orders"}, {"n1", "shop", "plain"}});
  PodInfo& orders = testing::podOf(report, "shop", "orders");
  orders.JVMConfig = JVMConfig{};
  orders.JVMConfig->ContainerName = "app";
  for (PodInfo* p : allPods(report)) p->IsJava = false;  // as discovery leaves them
  auto pods = allPods(report);

  probeJavaPIDs(pods);
  EXPECT_TRUE(orders.IsJava);
  EXPECT_EQ(orders.JavaPID, "1");
  EXPECT_TRUE(testing::podOf(report, "shop", "plain").IsJava);

  WaitGroup wg;
  std::mutex mu;
  std::optional<std::string> ordersGc;
  captureJVMs(cluster.raw(), pods, wg, {"T0", true, false},
              [&](const PodInfo&, const PodKey& key, const std::string&, PodCapture&& got) {
                std::lock_guard<std::mutex> lock(mu);
                if (key == PodKey{"shop", "orders"}) ordersGc = got.gc;
              });
  EXPECT_EQ(ordersGc, readFile(fixturePath("jvm/idle/gcutil.txt")) + "\n-\n" +
                          readFile(fixturePath("jvm/idle/gc.txt")));
  EXPECT_GT(readSnapshotThreads(cluster.raw(), "orders", "T0")->size(), 20u);
  EXPECT_EQ(readFile(cluster.raw() + "/orders_jmap_T0.txt"), readFile(fixturePath("jvm/idle/histo.txt")));
  collectDeepIOSeries(pods);
  EXPECT_EQ(orders.TcpEst, 20);
  EXPECT_EQ(orders.TcpWait, 60);
  EXPECT_EQ(orders.DiskUsagePct, 31);

  size_t ordersCalls = 0;
  for (const auto& c : cluster.calls()) {
    if (c.pod == "orders") {
      ++ordersCalls;
      EXPECT_EQ(c.container, "app") << c.tool;
    } else {
      EXPECT_EQ(c.container, "") << c.pod << " " << c.tool;
    }
  }
  EXPECT_EQ(ordersCalls, 6u);  // jcmd, jstack, gcutil, gc, histo, io
}

TEST(JvmContainer, WithoutOptionsTheSidecarAnswersAndNoJvmIsFound) {
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  GlobalReport report = testing::reportWith({{"n1", "shop", "orders"}});
  PodInfo& orders = testing::podOf(report, "shop", "orders");
  orders.IsJava = false;
  probeJavaPIDs(allPods(report));
  EXPECT_FALSE(orders.IsJava);
  for (const auto& c : cluster.calls()) EXPECT_EQ(c.container, "");
}

// Each sample records when it was read (monotonic seconds), one time per
// series value; the gaps are the measured time between the reads.
TEST(JvmContainer, EachSampleRecordsItsReadTime) {
  testing::StandInCluster cluster;
  writeSidecarFirstPod(cluster);
  GlobalReport report = testing::reportWith({{"n1", "shop", "plain"}});
  PodInfo& plain = testing::podOf(report, "shop", "plain");
  auto pods = allPods(report);
  collectDeepIOSeries(pods);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  collectDeepIOSeries(pods);
  ASSERT_EQ(sizeOf(plain.IOReadTimes), 2u);
  ASSERT_EQ(sizeOf(plain.NetRxSeries), 2u);
  EXPECT_GE((*plain.IOReadTimes)[1] - (*plain.IOReadTimes)[0], 0.3);

  // An output without separators records no value and no time.
  cluster.writeFixture("pods/shop/plain/io", "error: unable to upgrade connection\n");
  collectDeepIOSeries(pods);
  EXPECT_EQ(sizeOf(plain.IOReadTimes), 2u);
}

}  // namespace
}  // namespace pelorin
