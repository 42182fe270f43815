#include "sampling/jvm_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "analysis/gc_heap.h"
#include "model/patterns.h"
#include "sampling/mono_clock.h"
#include "stand_in_cluster.h"
#include "util/paths.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

struct Maps {
  PodMap<std::string> jstat, jmap;
  PodMap<SnapshotMap> jstack;
  PodMap<std::vector<std::string>> deadlocks;
};

void capture(const std::string& rawDir, const std::vector<PodInfo*>& pods, Maps& m,
             const char* phase) {
  WaitGroup wg;
  bool end = std::string(phase) != "T7";
  executeJVMCommands(rawDir, pods, wg, end ? &m.jstat : nullptr, end ? &m.jmap : nullptr, m.jstack,
                     m.deadlocks, phase);
}

class JvmCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { compilePatterns(); }
};

TEST_F(JvmCaptureTest, EndPointsCaptureAllFourToolsMidPointOnlyTheDump) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  cluster.writeFixture("pods/shop/web-1/jstack", readFile(idle + "jstack_1.txt"));
  cluster.writeFixture("pods/shop/web-1/gcutil", readFile(idle + "gcutil.txt"));
  cluster.writeFixture("pods/shop/web-1/gc", readFile(idle + "gc.txt"));
  cluster.writeFixture("pods/shop/web-1/histo", readFile(idle + "histo.txt"));

  GlobalReport report = testing::reportWith({{"n1", "shop", "web-1"}, {"n1", "shop", "nginx"}});
  PodInfo& web = testing::podOf(report, "shop", "web-1");
  web.JavaPID = "431";
  testing::podOf(report, "shop", "nginx").IsJava = false;
  auto pods = allPods(report);

  Maps m;
  capture(cluster.raw(), pods, m, "T15");
  PodKey key{"shop", "web-1"};
  ASSERT_EQ(m.jstack.size(), 1u);
  ASSERT_EQ(m.jstat.size(), 1u);
  ASSERT_EQ(m.jmap.size(), 1u);
  EXPECT_EQ(m.jstat.at(key), readFile(idle + "gcutil.txt") + "\n-\n" + readFile(idle + "gc.txt"));
  EXPECT_EQ(m.jmap.at(key), readFile(idle + "histo.txt"));
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jstack_T15.txt"), readFile(idle + "jstack_1.txt"));
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jmap_T15.txt"), readFile(idle + "histo.txt"));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(cluster.raw() + "/web-1_jmap_T15.txt").permissions(),
            std::filesystem::perms(0644 & ~mask));

  capture(cluster.raw(), pods, m, "T7");
  EXPECT_EQ(cluster.rawFiles(),
            (std::vector<std::string>{"web-1_jmap_T15.txt", "web-1_jstack_T15.txt",
                                      "web-1_jstack_T7.txt"}));

  std::vector<std::string> tools;
  for (const auto& c : cluster.calls()) {
    EXPECT_EQ(c.pod, "web-1") << "a pod that is not Java is never exec'd into";
    tools.push_back(c.tool);
    if (c.tool != "jstack") continue;
    EXPECT_EQ(c.args, "jstack -l 431 2>&1");
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"jstack", "gcutil", "gc", "histo", "jstack"}));
}

// The time each GC text was read goes beside it, on the monotonic clock,
// for the Java pods captured and no others.
TEST_F(JvmCaptureTest, GcReadTimesBesideTheGcTexts) {
  testing::StandInCluster cluster;
  std::string storm = fixturePath("jvm/gcstorm/");
  cluster.writeFixture("pods/shop/web-1/gcutil", readFile(storm + "gcutil_1.txt"));
  cluster.writeFixture("pods/shop/web-1/gc", readFile(storm + "gc_1.txt"));
  GlobalReport report = testing::reportWith(
      {{"n1", "shop", "web-1"}, {"n1", "shop", "web-2"}, {"n1", "shop", "odd-pid"}, {"n1", "shop", "nginx"}});
  testing::podOf(report, "shop", "web-1").JavaPID = "1";
  testing::podOf(report, "shop", "web-2").JavaPID = "1";
  testing::podOf(report, "shop", "odd-pid").JavaPID = "1; rm -rf /";
  testing::podOf(report, "shop", "nginx").IsJava = false;

  Maps m;
  PodMap<double> times;
  WaitGroup wg;
  const double before = monotonicSeconds();
  executeJVMCommands(cluster.raw(), allPods(report), wg, &m.jstat, &m.jmap, m.jstack, m.deadlocks, "T15", &times);
  const double after = monotonicSeconds();

  std::vector<PodKey> timed, texts;
  for (const auto& [key, t] : times) {
    timed.push_back(key);
    EXPECT_GT(t, before) << key.Name;
    EXPECT_LT(t, after) << key.Name;
  }
  for (const auto& [key, text] : m.jstat) texts.push_back(key);
  EXPECT_EQ(timed, (std::vector<PodKey>{{"shop", "web-1"}, {"shop", "web-2"}}));
  EXPECT_EQ(timed, texts);
  EXPECT_EQ(readGcTimeSec(m.jstat.at({"shop", "web-1"})), 4.568);
}

TEST_F(JvmCaptureTest, EmptyAndMissingToolOutputsBecomePlaceholders) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/nojdk/jstack", "sh: 1: jstack: command not found\n");
  cluster.writeFixture("pods/shop/nojdk/histo", "sh: 1: jmap: command not found\n");
  // pods/shop/silent has no files at all: every command answers nothing.
  GlobalReport report = testing::reportWith({{"n1", "shop", "nojdk"}, {"n1", "shop", "silent"}});
  for (PodInfo* p : allPods(report)) p->JavaPID = "7";
  Maps m;
  capture(cluster.raw(), allPods(report), m, "T0");

  auto cmd = [](const char* pod, const char* tool) {
    return std::string("kubectl exec ") + pod + " -n shop -- sh -c \"" + tool + " 7 2>&1\"";
  };
  for (const char* pod : {"nojdk", "silent"}) {
    std::string dump = readFile(cluster.raw() + "/" + pod + "_jstack_T0.txt");
    EXPECT_EQ(dump, "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd(pod, "jstack -l") +
                        "\n请检查容器内是否安装 JDK 或权限是否受限。")
        << pod;
    EXPECT_TRUE(m.jstack.at({"shop", pod}).empty()) << pod;
    EXPECT_EQ(m.deadlocks.count({"shop", pod}), 0u) << pod;
  }
  // A histogram saying "command not found" is kept; only an empty one is replaced.
  EXPECT_EQ(m.jmap.at({"shop", "nojdk"}), "sh: 1: jmap: command not found\n");
  EXPECT_EQ(readFile(cluster.raw() + "/nojdk_jmap_T0.txt"), "sh: 1: jmap: command not found\n");
  std::string placeholder = "ERR: jmap 抓取失败。\n执行命令: " + cmd("silent", "jmap -histo");
  EXPECT_EQ(m.jmap.at({"shop", "silent"}), placeholder);
  EXPECT_EQ(readFile(cluster.raw() + "/silent_jmap_T0.txt"), placeholder);
  EXPECT_EQ(m.jstat.at({"shop", "silent"}), "\n-\n");
}

TEST_F(JvmCaptureTest, ADeadlockListStaysUntilALaterDumpReportsOne) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  cluster.writeFixture("pods/shop/app/jstack.1", deadlockDump);
  cluster.writeFixture("pods/shop/app/jstack.2", idleDump);
  cluster.writeFixture("pods/shop/app/jstack.3", deadlockDump);
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  Maps m;
  capture(cluster.raw(), allPods(report), m, "T0");
  ASSERT_EQ(m.deadlocks.count({"shop", "app"}), 1u);
  std::vector<std::string> atT0 = m.deadlocks.at({"shop", "app"});
  ASSERT_FALSE(atT0.empty());
  EXPECT_TRUE(startsWith(atT0[0], "Found one Java-level deadlock:"));
  m.deadlocks[{"shop", "app"}].push_back("marker: kept from T0");
  capture(cluster.raw(), allPods(report), m, "T7");
  EXPECT_EQ(m.deadlocks.at({"shop", "app"}).back(), "marker: kept from T0");
  EXPECT_FALSE(m.jstack.at({"shop", "app"}).empty());
  capture(cluster.raw(), allPods(report), m, "T15");
  EXPECT_EQ(m.deadlocks.at({"shop", "app"}), atT0) << "the T15 list replaces the earlier one";
}

TEST_F(JvmCaptureTest, SameNameInTwoNamespacesAndOddNamesStayApartAndInsideRaw) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  cluster.writeFixture("pods/a/web/jstack", deadlockDump);
  cluster.writeFixture("pods/a/web/histo", "histo of a/web\n");
  cluster.writeFixture("pods/b/web/jstack", idleDump);
  cluster.writeFixture("pods/b/web/histo", "histo of b/web\n");
  cluster.writeFixture("default/jstack", idleDump);
  cluster.writeFixture("default/histo", "histo of an odd pod\n");
  GlobalReport report = testing::reportWith(
      {{"n1", "a", "web"}, {"n2", "b", "web"}, {"n1", "x", "../../escape"}, {"n1", "x", "solo"}});
  for (PodInfo* p : allPods(report)) p->JavaPID = "1";
  Maps m;
  capture(cluster.raw(), allPods(report), m, "T0");

  EXPECT_EQ(m.jmap.at({"a", "web"}), "histo of a/web\n");
  EXPECT_EQ(m.jmap.at({"b", "web"}), "histo of b/web\n");
  EXPECT_EQ(m.deadlocks.count({"a", "web"}), 1u);
  EXPECT_EQ(m.deadlocks.count({"b", "web"}), 0u) << "b/web must not get a/web's deadlock";
  EXPECT_EQ(readFile(cluster.raw() + "/a__web_jmap_T0.txt"), "histo of a/web\n");
  EXPECT_EQ(readFile(cluster.raw() + "/b__web_jmap_T0.txt"), "histo of b/web\n");
  EXPECT_EQ(readFile(cluster.raw() + "/a__web_jstack_T0.txt"), deadlockDump);
  EXPECT_EQ(readFile(cluster.raw() + "/b__web_jstack_T0.txt"), idleDump);
  EXPECT_EQ(readFile(cluster.raw() + "/.._.._escape_jmap_T0.txt"), "histo of an odd pod\n");
  EXPECT_EQ(readFile(cluster.raw() + "/solo_jmap_T0.txt"), "histo of an odd pod\n");
  EXPECT_EQ(cluster.rawFiles().size(), 8u);
  // Nothing landed beside raw/ or above the run directory.
  for (const auto& e : std::filesystem::recursive_directory_iterator(cluster.root())) {
    std::string name = e.path().filename().string();
    if (name.find("escape_jstack") == std::string::npos &&
        name.find("escape_jmap") == std::string::npos)
      continue;
    EXPECT_EQ(e.path().parent_path().string(), cluster.raw()) << e.path();
  }
  EXPECT_FALSE(std::filesystem::exists(cluster.root() + "/../escape_jmap_T0.txt"));
}

TEST_F(JvmCaptureTest, ToolOptionSecretsNeverReachMapsOrRaw) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  cluster.writeFixture("pods/shop/secure/jstack", readFile(idle + "jstack_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gcutil", readFile(idle + "gcutil_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gc", readFile(idle + "gc_jto2.txt"));
  cluster.writeFixture("pods/shop/secure/histo", readFile(idle + "histo_jto.txt"));
  GlobalReport report = testing::reportWith({{"n1", "shop", "secure"}});
  testing::podOf(report, "shop", "secure").JavaPID = "1";
  Maps m;
  capture(cluster.raw(), allPods(report), m, "T0");

  PodKey key{"shop", "secure"};
  std::vector<std::string> texts = {m.jstat.at(key), m.jmap.at(key)};
  for (const auto& f : cluster.rawFiles()) texts.push_back(readFile(cluster.raw() + "/" + f));
  ASSERT_EQ(texts.size(), 4u);
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("s3cr3tPW"), std::string::npos);
    EXPECT_EQ(t.find("tok-9f8e7d"), std::string::npos);
    EXPECT_NE(t.find("Picked up JAVA_TOOL_OPTIONS: -Dotel.service.name=cart "
                     "-Djavax.net.ssl.trustStorePassword=******"),
              std::string::npos);
  }
  EXPECT_FALSE(m.jstack.at(key).empty()) << "the masked dump still parses";
  EXPECT_EQ(cluster.log().find("s3cr3tPW"), std::string::npos);
}

TEST_F(JvmCaptureTest, APidThatIsNotAllDigitsIsNeverPutIntoACommand) {
  testing::StandInCluster cluster;
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1; touch /tmp/pwned";
  Maps m;
  capture(cluster.raw(), allPods(report), m, "T0");
  EXPECT_TRUE(cluster.calls().empty());
  EXPECT_TRUE(m.jstack.empty());
  EXPECT_TRUE(cluster.rawFiles().empty());
}

TEST_F(JvmCaptureTest, ReturnsOnlyWhenEverythingCountedInTheWaitGroupHasEnded) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/app/jstack", "\"main\" #1 nid=0x1 runnable\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  WaitGroup wg;
  std::atomic<bool> otherTaskEnded{false};
  wg.add(1);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    otherTaskEnded = true;
    wg.done();
  });
  Maps m;
  executeJVMCommands(cluster.raw(), allPods(report), wg, nullptr, nullptr, m.jstack, m.deadlocks, "T7");
  EXPECT_TRUE(otherTaskEnded.load());
  EXPECT_EQ(m.jstack.size(), 1u);
  other.join();
}

// Without keepWritten a written dump is only searched for deadlocks and a
// written histogram stays on disk; what could not be written is handed over.
TEST_F(JvmCaptureTest, WrittenCapturesCanStayOnDiskOnly) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  cluster.writeFixture("pods/shop/app/jstack", deadlockDump);
  cluster.writeFixture("pods/shop/app/histo", "h\n");
  cluster.writeFixture("pods/shop/app/gc", "g\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  struct Case {
    const char* name;
    bool endPoint, rawWritable;
  } cases[] = {{"end point, raw written", true, true},
               {"middle point, raw written", false, true},
               {"end point, raw not writable", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rawDir = c.rawWritable ? cluster.raw() : cluster.root() + "/missing-dir";
    std::vector<PodCapture> got;
    WaitGroup wg;
    captureJVMs(rawDir, allPods(report), wg, {"T0", c.endPoint, false},
                [&](const PodInfo&, const PodKey& key, const std::string& stem, PodCapture&& g) {
                  EXPECT_EQ(key, (PodKey{"shop", "app"}));
                  EXPECT_EQ(stem, "app");
                  got.push_back(std::move(g));
                });
    ASSERT_EQ(got.size(), 1u);
    const PodCapture& g = got[0];
    EXPECT_EQ(g.dumpWritten, c.rawWritable);
    EXPECT_EQ(g.threads.has_value(), !c.rawWritable);
    EXPECT_EQ(g.deadlocks, parseJstackStream(deadlockDump).deadlocks);
    EXPECT_EQ(g.gc.has_value(), c.endPoint);
    EXPECT_EQ(g.heapWritten, c.endPoint && c.rawWritable);
    EXPECT_EQ(g.heap.has_value(), c.endPoint && !c.rawWritable);
    if (c.rawWritable) {
      EXPECT_EQ(readSnapshot(rawDir, "app", "jstack", "T0"), deadlockDump);
      if (c.endPoint) {
        EXPECT_EQ(readSnapshot(rawDir, "app", "jmap", "T0"), "h\n");
      }
    } else {
      EXPECT_EQ(g.threads->size(), parseJstackStream(deadlockDump).snap.size());
      EXPECT_EQ(g.heap, "h\n");
    }
  }
  EXPECT_EQ(readSnapshot(cluster.raw(), "app", "jstack", "T7"), std::nullopt);
}

TEST_F(JvmCaptureTest, UnwritableRawDirIsWarnedAndTheCaptureGoesOn) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/app/histo", "h\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  const std::string rawDir = cluster.root() + "/missing-dir";
  Maps m;
  capture(rawDir, allPods(report), m, "T0");
  EXPECT_NE(cluster.log().find("⚠️ [警告] 写入 jstack 快照失败 [app-T0]: write file "),
            std::string::npos)
      << cluster.log();
  EXPECT_NE(cluster.log().find("⚠️ [警告] 写入 jmap 快照失败 [app-T0]: write file "),
            std::string::npos);
  EXPECT_EQ(m.jmap.at({"shop", "app"}), "h\n");
  EXPECT_EQ(m.jstack.count({"shop", "app"}), 1u);
}

}  // namespace
}  // namespace pelorin
