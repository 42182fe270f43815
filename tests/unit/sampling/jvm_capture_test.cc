/*
 * Tests captureJVMs. For each pod that is Java and has an all-digit PID, it execs JDK tools
 * through a StandInCluster, writes the thread dump and heap histogram into the raw directory under
 * a per-pod file stem, and hands a PodCapture to a callback. At end points it runs jstack, two
 * jstat views and the histogram; at the middle point it runs only jstack. What reached disk stays
 * there, what could not be written is handed over in memory, and tool text is masked before it is
 * stored or logged. The tests read the files back with the snapshot readers and inspect the
 * cluster's recorded calls and log.
 */
#include "sampling/jvm_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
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

/// What the captures at `phase` ("T0", "T7" or "T15") gave for each pod,
/// taken as the sampling timeline takes them: the end points with GC
/// statistics and the histogram, and a written dump or histogram left on disk.
PodMap<PodCapture> capture(const std::string& rawDir, const std::vector<PodInfo*>& pods,
                           std::string_view phase, WaitGroup& wg) {
  // got collects one PodCapture per pod, keyed by PodKey. The mutex keeps inserts from overlapping
  // should callbacks run on several threads.
  PodMap<PodCapture> got;
  std::mutex mu;
  // The options are the phase, whether it is an end point (true for T0 and T15, false for T7), and
  // false for keepWritten. With keepWritten false, a dump or histogram that was written comes back
  // only as dumpWritten or heapWritten, not as threads or heap.
  captureJVMs(rawDir, pods, wg, {phase, phase != "T7", false},
              [&](const PodInfo&, const PodKey& key, const std::string&, PodCapture&& g) {
                std::lock_guard<std::mutex> lock(mu);
                got[key] = std::move(g);
              });
  return got;
}

// For tests with no other work in flight: the fresh WaitGroup is counted only by the capture
// itself.
PodMap<PodCapture> capture(const std::string& rawDir, const std::vector<PodInfo*>& pods,
                           std::string_view phase) {
  WaitGroup wg;
  return capture(rawDir, pods, phase, wg);
}

class JvmCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { compilePatterns(); }
};

TEST_F(JvmCaptureTest, EndPointsCaptureAllFourToolsMidPointOnlyTheDump) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  // Fixture files are named by tool: jstack, gcutil, gc and histo answer the matching commands for
  // pod shop/web-1.
  cluster.writeFixture("pods/shop/web-1/jstack", readFile(idle + "jstack_1.txt"));
  cluster.writeFixture("pods/shop/web-1/gcutil", readFile(idle + "gcutil.txt"));
  cluster.writeFixture("pods/shop/web-1/gc", readFile(idle + "gc.txt"));
  cluster.writeFixture("pods/shop/web-1/histo", readFile(idle + "histo.txt"));

  GlobalReport report = testing::reportWith({{"n1", "shop", "web-1"}, {"n1", "shop", "nginx"}});
  PodInfo& web = testing::podOf(report, "shop", "web-1");
  web.JavaPID = "431";
  // nginx is marked non-Java, so only web-1 is captured or exec'd into.
  testing::podOf(report, "shop", "nginx").IsJava = false;
  auto pods = allPods(report);

  PodMap<PodCapture> got = capture(cluster.raw(), pods, "T15");
  PodKey key{"shop", "web-1"};
  ASSERT_EQ(got.size(), 1u);
  const PodCapture& end = got.at(key);
  // The GC text is the gcutil output, then a "\n-\n" separator, then the gc output.
  EXPECT_EQ(end.gc, readFile(idle + "gcutil.txt") + "\n-\n" + readFile(idle + "gc.txt"));
  EXPECT_TRUE(end.gcTime.has_value());
  EXPECT_TRUE(end.dumpWritten && end.heapWritten) << "both wait on disk";
  // Both files were written and keepWritten is false, so neither the parsed threads nor the
  // histogram text is handed over; both are read back from raw below.
  EXPECT_FALSE(end.threads.has_value());
  EXPECT_FALSE(end.heap.has_value());
  EXPECT_EQ(readSnapshotThreads(cluster.raw(), "web-1", "T15")->size(),
            parseJstackStream(readFile(idle + "jstack_1.txt")).snap.size());
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jstack_T15.txt"), readFile(idle + "jstack_1.txt"));
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jmap_T15.txt"), readFile(idle + "histo.txt"));
  // The umask can only be read by setting it, so it is set to 0 and put straight back. The
  // histogram file must have mode 0600 less that mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(cluster.raw() + "/web-1_jmap_T15.txt").permissions(),
            std::filesystem::perms(0600 & ~mask));

  // At T7 only the dump is taken, with no GC text, read time or histogram.
  const PodCapture middle = capture(cluster.raw(), pods, "T7").at(key);
  EXPECT_TRUE(middle.dumpWritten);
  EXPECT_FALSE(middle.gc || middle.gcTime || middle.heap || middle.heapWritten);
  // There are three files, the T15 dump and histogram and the T7 dump, each named stem_tool_phase.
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
  // T15 ran jstack, gcutil, gc and histo in that order, and T7 ran only jstack. Each jstack call
  // is "jstack -l" with the PID and stderr joined to stdout.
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
  // A PID holding shell syntax is never run, so odd-pid gets no GC text and no time.
  testing::podOf(report, "shop", "odd-pid").JavaPID = "1; rm -rf /";
  testing::podOf(report, "shop", "nginx").IsJava = false;

  // Every read time must fall strictly between these two clock readings.
  const double before = monotonicSeconds();
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T15");
  const double after = monotonicSeconds();

  std::vector<PodKey> timed, texts;
  for (const auto& [key, g] : got) {
    if (g.gc) texts.push_back(key);
    if (!g.gcTime) continue;
    timed.push_back(key);
    EXPECT_GT(*g.gcTime, before) << key.Name;
    EXPECT_LT(*g.gcTime, after) << key.Name;
  }
  // Only web-1 and web-2 got a GC text and a time. web-2 has no fixture yet has both, since an
  // empty answer still yields a GC text.
  EXPECT_EQ(timed, (std::vector<PodKey>{{"shop", "web-1"}, {"shop", "web-2"}}));
  EXPECT_EQ(timed, texts);
  // The captured text parses as a jstat snapshot carrying the fixture's GC time.
  EXPECT_EQ(readJstatSnapshot(*got.at({"shop", "web-1"}).gc).GCT, 4.568);
}

TEST_F(JvmCaptureTest, EmptyAndMissingToolOutputsBecomePlaceholders) {
  testing::StandInCluster cluster;
  // Output naming a missing command counts as no dump, the same as an empty answer.
  cluster.writeFixture("pods/shop/nojdk/jstack", "sh: 1: jstack: command not found\n");
  cluster.writeFixture("pods/shop/nojdk/histo", "sh: 1: jmap: command not found\n");
  // pods/shop/silent has no files at all: every command answers nothing.
  GlobalReport report = testing::reportWith({{"n1", "shop", "nojdk"}, {"n1", "shop", "silent"}});
  for (PodInfo* p : allPods(report)) p->JavaPID = "7";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0");

  // Builds the command quoted in a placeholder. For "silent" and "jmap -histo" it gives kubectl
  // exec silent -n shop -- sh -c "jmap -histo 7 2>&1".
  auto cmd = [](const char* pod, const char* tool) {
    return std::string("kubectl exec ") + pod + " -n shop -- sh -c \"" + tool + " 7 2>&1\"";
  };
  for (const char* pod : {"nojdk", "silent"}) {
    std::string dump = readFile(cluster.raw() + "/" + pod + "_jstack_T0.txt");
    EXPECT_EQ(dump, "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd(pod, "jstack -l") +
                        "\n请检查容器内是否安装 JDK 或权限是否受限。")
        << pod;
    // A placeholder dump reads back as an empty thread map, not a missing one, and it yields no
    // deadlocks.
    std::optional<SnapshotMap> threads = readSnapshotThreads(cluster.raw(), pod, "T0");
    ASSERT_TRUE(threads.has_value()) << pod;
    EXPECT_TRUE(threads->empty()) << pod;
    EXPECT_TRUE(got.at({"shop", pod}).deadlocks.empty()) << pod;
  }
  // A histogram saying "command not found" is kept; only an empty one is replaced.
  EXPECT_EQ(readFile(cluster.raw() + "/nojdk_jmap_T0.txt"), "sh: 1: jmap: command not found\n");
  std::string placeholder = "ERR: jmap 抓取失败。\n执行命令: " + cmd("silent", "jmap -histo");
  EXPECT_EQ(readFile(cluster.raw() + "/silent_jmap_T0.txt"), placeholder);
  // With no gcutil or gc output, only the separator is left.
  EXPECT_EQ(got.at({"shop", "silent"}).gc, "\n-\n");
}

// Each capture hands over the deadlocks of its own dump, none when it reports
// none (what an earlier one found is the timeline's to keep).
TEST_F(JvmCaptureTest, EachCaptureHandsOverTheDeadlocksOfItsOwnDump) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  // The .1 and .2 suffixes give the first and second jstack calls different dumps, the deadlocked
  // one at T0 and the idle one at T7.
  cluster.writeFixture("pods/shop/app/jstack.1", deadlockDump);
  cluster.writeFixture("pods/shop/app/jstack.2", idleDump);
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  const PodKey key{"shop", "app"};
  std::vector<std::string> atT0 = capture(cluster.raw(), allPods(report), "T0").at(key).deadlocks;
  EXPECT_EQ(atT0, parseJstackStream(deadlockDump).deadlocks);
  ASSERT_FALSE(atT0.empty());
  EXPECT_TRUE(startsWith(atT0[0], "Found one Java-level deadlock:"));
  // T7's dump has no deadlock, so none are handed over even though T0 found one.
  EXPECT_TRUE(capture(cluster.raw(), allPods(report), "T7").at(key).deadlocks.empty());
  EXPECT_FALSE(readSnapshotThreads(cluster.raw(), "app", "T7")->empty());
}

TEST_F(JvmCaptureTest, SameNameInTwoNamespacesAndOddNamesStayApartAndInsideRaw) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  cluster.writeFixture("pods/a/web/jstack", deadlockDump);
  cluster.writeFixture("pods/a/web/histo", "histo of a/web\n");
  cluster.writeFixture("pods/b/web/jstack", idleDump);
  cluster.writeFixture("pods/b/web/histo", "histo of b/web\n");
  // Files under default/ answer pods that have no fixtures of their own, here both pods of
  // namespace x.
  cluster.writeFixture("default/jstack", idleDump);
  cluster.writeFixture("default/histo", "histo of an odd pod\n");
  // Two pods named web sit in namespaces a and b, a third name holds path parts, and a fourth name
  // is unique.
  GlobalReport report = testing::reportWith(
      {{"n1", "a", "web"}, {"n2", "b", "web"}, {"n1", "x", "../../escape"}, {"n1", "x", "solo"}});
  for (PodInfo* p : allPods(report)) p->JavaPID = "1";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0");

  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(got.at({"a", "web"}).deadlocks.empty());
  EXPECT_TRUE(got.at({"b", "web"}).deadlocks.empty()) << "b/web must not get a/web's deadlock";
  // A name shared across namespaces gets the stem namespace__name, so a/web becomes a__web. A name
  // used once keeps just the name, as solo does.
  EXPECT_EQ(readFile(cluster.raw() + "/a__web_jmap_T0.txt"), "histo of a/web\n");
  EXPECT_EQ(readFile(cluster.raw() + "/b__web_jmap_T0.txt"), "histo of b/web\n");
  EXPECT_EQ(readFile(cluster.raw() + "/a__web_jstack_T0.txt"), deadlockDump);
  EXPECT_EQ(readFile(cluster.raw() + "/b__web_jstack_T0.txt"), idleDump);
  // The slashes of ../../escape become underscores, giving .._.._escape, a plain file name inside
  // raw.
  EXPECT_EQ(readFile(cluster.raw() + "/.._.._escape_jmap_T0.txt"), "histo of an odd pod\n");
  EXPECT_EQ(readFile(cluster.raw() + "/solo_jmap_T0.txt"), "histo of an odd pod\n");
  // Four pods, each with a dump and a histogram at T0, make eight files.
  EXPECT_EQ(cluster.rawFiles().size(), 8u);
  // Nothing landed beside raw/ or above the run directory.
  for (const auto& e : std::filesystem::recursive_directory_iterator(cluster.root())) {
    // Any file under the root whose name holds escape_jstack or escape_jmap must sit directly in
    // raw.
    std::string name = e.path().filename().string();
    if (name.find("escape_jstack") == std::string::npos &&
        name.find("escape_jmap") == std::string::npos)
      continue;
    EXPECT_EQ(e.path().parent_path().string(), cluster.raw()) << e.path();
  }
  EXPECT_FALSE(std::filesystem::exists(cluster.root() + "/../escape_jmap_T0.txt"));
}

TEST_F(JvmCaptureTest, ToolOptionSecretsNeverReachCapturesOrRaw) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  cluster.writeFixture("pods/shop/secure/jstack", readFile(idle + "jstack_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gcutil", readFile(idle + "gcutil_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gc", readFile(idle + "gc_jto2.txt"));
  cluster.writeFixture("pods/shop/secure/histo", readFile(idle + "histo_jto.txt"));
  GlobalReport report = testing::reportWith({{"n1", "shop", "secure"}});
  testing::podOf(report, "shop", "secure").JavaPID = "1";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0");

  PodKey key{"shop", "secure"};
  ASSERT_TRUE(got.at(key).gc.has_value());
  // The GC text is checked from the capture, and the dump and histogram from their files in raw.
  std::vector<std::string> texts = {*got.at(key).gc};
  for (const auto& f : cluster.rawFiles()) texts.push_back(readFile(cluster.raw() + "/" + f));
  ASSERT_EQ(texts.size(), 3u) << "the GC text, the dump and the histogram";
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("s3cr3tPW"), std::string::npos);
    EXPECT_EQ(t.find("tok-9f8e7d"), std::string::npos);
    // Notice lines stay, with secret values replaced by asterisks and other options left as they
    // are.
    EXPECT_NE(t.find("Picked up JAVA_TOOL_OPTIONS: -Dotel.service.name=cart "
                     "-Djavax.net.ssl.trustStorePassword=******"),
              std::string::npos);
  }
  EXPECT_FALSE(readSnapshotThreads(cluster.raw(), "secure", "T0")->empty()) << "the masked dump still parses";
  EXPECT_EQ(cluster.log().find("s3cr3tPW"), std::string::npos);
}

TEST_F(JvmCaptureTest, APidThatIsNotAllDigitsIsNeverPutIntoACommand) {
  testing::StandInCluster cluster;
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1; touch /tmp/pwned";
  // "1; touch /tmp/pwned" is not all digits, so there is no capture, no exec and no file.
  EXPECT_TRUE(capture(cluster.raw(), allPods(report), "T0").empty());
  EXPECT_TRUE(cluster.calls().empty());
  EXPECT_TRUE(cluster.rawFiles().empty());
}

TEST_F(JvmCaptureTest, ReturnsOnlyWhenEverythingCountedInTheWaitGroupHasEnded) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/app/jstack", "\"main\" #1 nid=0x1 runnable\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  WaitGroup wg;
  std::atomic<bool> otherTaskEnded{false};
  // The group already counts one task, which the other thread ends after about 300 ms.
  wg.add(1);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    otherTaskEnded = true;
    wg.done();
  });
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T7", wg);
  // The flag is set just before done(), so true here means captureJVMs waited on the whole group
  // and not only on its own captures.
  EXPECT_TRUE(otherTaskEnded.load());
  EXPECT_EQ(got.size(), 1u);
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
    // A directory that does not exist makes every write fail.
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
    // threads comes back exactly when the dump could not be written, while deadlocks come back
    // either way.
    EXPECT_EQ(g.dumpWritten, c.rawWritable);
    EXPECT_EQ(g.threads.has_value(), !c.rawWritable);
    EXPECT_EQ(g.deadlocks, parseJstackStream(deadlockDump).deadlocks);
    // The GC text and histogram are taken only at the end point, and the histogram is handed over
    // only when it could not be written.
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
  // Only T0 was captured in every case, so no T7 dump exists.
  EXPECT_EQ(readSnapshot(cluster.raw(), "app", "jstack", "T7"), std::nullopt);
}

TEST_F(JvmCaptureTest, UnwritableRawDirIsWarnedAndTheCaptureGoesOn) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/app/histo", "h\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  const std::string rawDir = cluster.root() + "/missing-dir";
  PodMap<PodCapture> got = capture(rawDir, allPods(report), "T0");
  // The warning names the tool, then the stem and phase as [app-T0], then the write error.
  EXPECT_NE(cluster.log().find("⚠️ [警告] 写入 jstack 快照失败 [app-T0]: write file "),
            std::string::npos)
      << cluster.log();
  EXPECT_NE(cluster.log().find("⚠️ [警告] 写入 jmap 快照失败 [app-T0]: write file "),
            std::string::npos);
  const PodCapture& g = got.at({"shop", "app"});
  // The failed writes do not stop the capture: the histogram text and the parsed threads come back
  // in memory.
  EXPECT_EQ(g.heap, "h\n") << "what could not be written is handed over";
  EXPECT_TRUE(g.threads.has_value());
}

}  // namespace
}  // namespace pelorin
