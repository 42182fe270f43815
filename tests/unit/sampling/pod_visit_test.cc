// One visit of a pod at one point, against the stand-in kubectl: what it
// captures, writes to raw/ and hands over, and what it never does.
#include "sampling/pod_visit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "analysis/gc_heap.h"
#include "model/patterns.h"
#include "sampling/mono_clock.h"
#include "sampling/snapshot_names.h"
#include "stand_in_cluster.h"
#include "util/paths.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

/// What the visits at `phase` ("T0", "T7" or "T15") gave for each Java pod,
/// taken as the sampling timeline takes them (pointAsk): the end points with
/// GC statistics and the histogram, and a written dump or histogram left on
/// disk. The command lines that ran go to `cmds` when given.
PodMap<PodCapture> capture(const std::string& rawDir, const std::vector<PodInfo*>& pods,
                           std::string_view phase, PodMap<std::string>* cmds = nullptr,
                           bool keepWritten = false) {
  PodMap<PodCapture> got;
  // Stems are computed once over all pods, so each pod's file stem is chosen with the others in
  // view. For example, web in namespaces a and b becomes a__web and b__web, while solo stays solo.
  const PodMap<std::string> stems = snapshotStems(pods);
  for (const PodInfo* p : pods) {
    // A pod that is not Java is skipped, so it never appears in the map and is never exec'd into.
    if (!p->IsJava) continue;
    VisitAsk ask = pointAsk(phase);
    // keepWritten defaults to false, so a dump or histogram written to raw/ is not also handed
    // over in the capture.
    ask.keepWritten = keepWritten;
    VisitResult r = visitPod({}, *p, p->JavaPID, stems.at(podKeyOf(*p)), rawDir, ask);
    // An empty cmd means no command ran, as with a PID that is not all digits; such a pod is left
    // out, so the map can be smaller than the set of Java pods.
    if (r.cmd.empty()) continue;
    if (cmds) (*cmds)[podKeyOf(*p)] = r.cmd;
    got[podKeyOf(*p)] = std::move(r.capture);
  }
  return got;
}

/// The calls of the stand-in, as "TOOL" for each exec and "TOOL(in)" for a
/// tool answered inside a visit.
std::vector<std::string> callTools(const testing::StandInCluster& cluster) {
  std::vector<std::string> tools;
  for (const auto& c : cluster.calls())
    tools.push_back(startsWith(c.args, "in-visit") ? c.tool + "(in)" : c.tool);
  return tools;
}

/// The jstat fallback's GC text for two outputs.
std::string jstatText(const std::string& util, const std::string& gc) {
  // gcutil output, "\n-\n", then gc output is the input shape gcTextFromJstat reads.
  return gcTextFromJstat(util + "\n-\n" + gc);
}

class PodVisitTest : public ::testing::Test {
 protected:
  // compilePatterns runs before every test, since each one needs the compiled patterns.
  void SetUp() override { compilePatterns(); }
};

TEST_F(PodVisitTest, EndPointsCaptureGcDumpAndHistogramMidPointOnlyTheDump) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  cluster.writeFixture("pods/shop/web-1/jstack", readFile(idle + "jstack_1.txt"));
  cluster.writeFixture("pods/shop/web-1/gcutil", readFile(idle + "gcutil.txt"));
  cluster.writeFixture("pods/shop/web-1/gc", readFile(idle + "gc.txt"));
  cluster.writeFixture("pods/shop/web-1/histo", readFile(idle + "histo.txt"));

  GlobalReport report = testing::reportWith({{"n1", "shop", "web-1"}, {"n1", "shop", "nginx"}});
  PodInfo& web = testing::podOf(report, "shop", "web-1");
  web.JavaPID = "431";
  // nginx is marked not Java, so only web-1 may be visited.
  testing::podOf(report, "shop", "nginx").IsJava = false;
  auto pods = allPods(report);

  // T15 is an end point, so GC text, dump and histogram are all taken.
  PodMap<PodCapture> got = capture(cluster.raw(), pods, "T15");
  PodKey key{"shop", "web-1"};
  ASSERT_EQ(got.size(), 1u);
  const PodCapture& end = got.at(key);
  // No perf-data file in this pod: jstat's own texts, after their source line.
  EXPECT_EQ(end.gc, jstatText(readFile(idle + "gcutil.txt"), readFile(idle + "gc.txt")));
  EXPECT_TRUE(startsWith(*end.gc, "# 数据来源: jstat"));
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jstat_T15.txt"), *end.gc);
  EXPECT_TRUE(end.gcTime.has_value());
  // Both were written to raw/, so threads and heap below stay empty (keepWritten is false).
  EXPECT_TRUE(end.dumpWritten && end.heapWritten) << "both wait on disk";
  EXPECT_FALSE(end.threads.has_value());
  EXPECT_FALSE(end.heap.has_value());
  EXPECT_EQ(readSnapshotThreads(cluster.raw(), "web-1", "T15")->size(),
            parseJstackStream(readFile(idle + "jstack_1.txt")).snap.size());
  // jcmd's Thread.print and GC.class_histogram, cut apart, as jstack and jmap wrote them.
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jstack_T15.txt"), readFile(idle + "jstack_1.txt"));
  EXPECT_EQ(readFile(cluster.raw() + "/web-1_jmap_T15.txt"), readFile(idle + "histo.txt"));
  // umask can only be read by setting it, so it is set to 0 and restored at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The histogram file is created with mode 0600 less the process umask.
  EXPECT_EQ(std::filesystem::status(cluster.raw() + "/web-1_jmap_T15.txt").permissions(),
            std::filesystem::perms(0600 & ~mask));

  const PodCapture middle = capture(cluster.raw(), pods, "T7").at(key);
  EXPECT_TRUE(middle.dumpWritten);
  // The middle point takes only the dump: no GC text, no read time, no histogram.
  EXPECT_FALSE(middle.gc || middle.gcTime || middle.heap || middle.heapWritten);
  // T7 added only its jstack file to the three files from T15.
  EXPECT_EQ(cluster.rawFiles(),
            (std::vector<std::string>{"web-1_jmap_T15.txt", "web-1_jstack_T15.txt",
                                      "web-1_jstack_T7.txt", "web-1_jstat_T15.txt"}));

  for (const auto& c : cluster.calls())
    EXPECT_EQ(c.pod, "web-1") << "a pod that is not Java is never exec'd into";
  // One exec per point; one jcmd for the dump and the histogram.
  EXPECT_EQ(
      callTools(cluster),
      (std::vector<std::string>{"visit", "jdk(in)", "gcutil(in)", "jdk(in)", "gc(in)", "jdk(in)",
                                "jstack(in)", "histo(in)", "visit", "jdk(in)", "jstack(in)"}));
}

// The time each GC text was read goes beside it, on the monotonic clock,
// for the Java pods captured and no others.
TEST_F(PodVisitTest, GcReadTimesBesideTheGcTexts) {
  testing::StandInCluster cluster;
  std::string storm = fixturePath("jvm/gcstorm/");
  cluster.writeFixture("pods/shop/web-1/gcutil", readFile(storm + "gcutil_1.txt"));
  cluster.writeFixture("pods/shop/web-1/gc", readFile(storm + "gc_1.txt"));
  GlobalReport report = testing::reportWith({{"n1", "shop", "web-1"},
                                             {"n1", "shop", "web-2"},
                                             {"n1", "shop", "odd-pid"},
                                             {"n1", "shop", "nginx"}});
  testing::podOf(report, "shop", "web-1").JavaPID = "1";
  testing::podOf(report, "shop", "web-2").JavaPID = "1";
  // This PID holds shell characters, so the pod is dropped before any command and gets neither
  // text nor time.
  testing::podOf(report, "shop", "odd-pid").JavaPID = "1; rm -rf /";
  testing::podOf(report, "shop", "nginx").IsJava = false;

  const double before = monotonicSeconds();
  // The clock is read before and after so every read time must fall inside that window.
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
  // web-2 has no GC fixtures, yet it still gets a text (built from empty outputs) and a time.
  EXPECT_EQ(timed, (std::vector<PodKey>{{"shop", "web-1"}, {"shop", "web-2"}}));
  // A time appears exactly where a GC text does.
  EXPECT_EQ(timed, texts);
  EXPECT_EQ(readJstatSnapshot(*got.at({"shop", "web-1"}).gc).GCT, 4.568);
}

// The GC figures from the JVM's perf-data file (a real one, with jstat's
// lines read from the same JVM at the same moment), without a JDK tool.
TEST_F(PodVisitTest, GcFiguresFromThePerfDataFileWithoutJstat) {
  testing::StandInCluster cluster;
  const std::string perf = fixturePath("sampling/perfdata/");
  // The perf-data file sits under the pod's root at the path the JVM would use for PID 4242.
  cluster.writeFixture("pods/shop/app/root/tmp/hsperfdata_app/4242", readFile(perf + "serial.bin"));
  // Were jstat asked, this answer would spoil the expected text; the loop below also checks that
  // no gcutil call was made.
  cluster.writeFixture("pods/shop/app/gcutil", "must not be asked\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "4242";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0");
  const PodCapture& g = got.at({"shop", "app"});
  ASSERT_TRUE(g.gc.has_value());
  // The source line names the file where it was found, followed by the two jstat tables built from
  // it.
  EXPECT_EQ(*g.gc, "# 数据来源: JVM 性能数据文件 " + cluster.root() +
                       "/fixtures/pods/shop/app/root/tmp/hsperfdata_app/4242\n" +
                       readFile(perf + "serial_gcutil.txt") + "\n-\n" +
                       readFile(perf + "serial_gc.txt"));
  EXPECT_TRUE(g.gcTime.has_value());
  for (const auto& c : cluster.calls()) EXPECT_NE(c.tool, "gcutil");
}

TEST_F(PodVisitTest, EmptyAndMissingToolOutputsBecomePlaceholders) {
  testing::StandInCluster cluster;
  // No jcmd in the image: jstack and jmap are asked, and are missing too.
  cluster.writeFixture("pods/shop/nojdk/no-jcmd", "");
  cluster.writeFixture("pods/shop/nojdk/jstack", "sh: 1: jstack: command not found\n");
  cluster.writeFixture("pods/shop/nojdk/histo", "sh: 1: jmap: command not found\n");
  // pods/shop/silent has no files at all: every tool answers nothing.
  GlobalReport report = testing::reportWith({{"n1", "shop", "nojdk"}, {"n1", "shop", "silent"}});
  // Both pods get a digit-only PID, so both are visited.
  for (PodInfo* p : allPods(report)) p->JavaPID = "7";
  PodMap<std::string> cmds;
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0", &cmds);

  for (const char* pod : {"nojdk", "silent"}) {
    const std::string& cmd = cmds.at({"shop", pod});
    // The recorded command is a kubectl exec into the pod's namespace that runs a shell script.
    EXPECT_TRUE(startsWith(cmd, std::string("kubectl exec ") + pod + " -n shop -- sh -c ")) << cmd;
    std::string dump = readFile(cluster.raw() + "/" + pod + "_jstack_T0.txt");
    // The placeholder repeats the full command so the raw file shows what was run.
    EXPECT_EQ(dump, "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd +
                        "\n请检查容器内是否安装 JDK 或权限是否受限。")
        << pod;
    std::optional<SnapshotMap> threads = readSnapshotThreads(cluster.raw(), pod, "T0");
    ASSERT_TRUE(threads.has_value()) << pod;
    // The placeholder dump parses to an empty thread map, not to a missing one.
    EXPECT_TRUE(threads->empty()) << pod;
    EXPECT_TRUE(got.at({"shop", pod}).deadlocks.empty()) << pod;
  }
  // A histogram saying "command not found" is kept; only an empty one is replaced.
  EXPECT_EQ(readFile(cluster.raw() + "/nojdk_jmap_T0.txt"), "sh: 1: jmap: command not found\n");
  EXPECT_EQ(readFile(cluster.raw() + "/silent_jmap_T0.txt"),
            "ERR: jmap 抓取失败。\n执行命令: " + cmds.at({"shop", "silent"}));
  // With every tool silent, the GC text is the jstat fallback built from two empty outputs.
  EXPECT_EQ(got.at({"shop", "silent"}).gc, jstatText("", ""));
}

// Each capture hands over the deadlocks of its own dump, none when it reports
// none (what an earlier one found is the timeline's to keep).
TEST_F(PodVisitTest, EachCaptureHandsOverTheDeadlocksOfItsOwnDump) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  // The numbered fixtures answer the first and the second jstack call, so T0 gets the deadlocked
  // dump and T7 the idle one.
  cluster.writeFixture("pods/shop/app/jstack.1", deadlockDump);
  cluster.writeFixture("pods/shop/app/jstack.2", idleDump);
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  const PodKey key{"shop", "app"};
  std::vector<std::string> atT0 = capture(cluster.raw(), allPods(report), "T0").at(key).deadlocks;
  EXPECT_EQ(atT0, parseJstackStream(deadlockDump).deadlocks);
  ASSERT_FALSE(atT0.empty());
  EXPECT_TRUE(startsWith(atT0[0], "Found one Java-level deadlock:"));
  // T7 hands over no deadlocks even though T0 found one; keeping earlier findings is not the
  // visit's job.
  EXPECT_TRUE(capture(cluster.raw(), allPods(report), "T7").at(key).deadlocks.empty());
  // An empty deadlock list at T7 still comes with a parsed dump on disk.
  EXPECT_FALSE(readSnapshotThreads(cluster.raw(), "app", "T7")->empty());
}

TEST_F(PodVisitTest, SameNameInTwoNamespacesAndOddNamesStayApartAndInsideRaw) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  std::string idleDump = readFile(fixturePath("jvm/idle/jstack_1.txt"));
  cluster.writeFixture("pods/a/web/jstack", deadlockDump);
  cluster.writeFixture("pods/a/web/histo",
                       " num     #instances         #bytes  class name\n of a/web\n");
  cluster.writeFixture("pods/b/web/jstack", idleDump);
  cluster.writeFixture("pods/b/web/histo",
                       " num     #instances         #bytes  class name\n of b/web\n");
  // Pods with no files of their own, here x/../../escape and x/solo, are answered by these default
  // fixtures.
  cluster.writeFixture("default/jstack", idleDump);
  cluster.writeFixture("default/histo",
                       " num     #instances         #bytes  class name\n of an odd pod\n");
  GlobalReport report = testing::reportWith(
      {{"n1", "a", "web"}, {"n2", "b", "web"}, {"n1", "x", "../../escape"}, {"n1", "x", "solo"}});
  for (PodInfo* p : allPods(report)) p->JavaPID = "1";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T0");

  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(got.at({"a", "web"}).deadlocks.empty());
  // Each pod's deadlocks come from its own dump, even when pod names match.
  EXPECT_TRUE(got.at({"b", "web"}).deadlocks.empty()) << "b/web must not get a/web's deadlock";
  EXPECT_TRUE(endsWith(readFile(cluster.raw() + "/a__web_jmap_T0.txt"), "of a/web\n"));
  EXPECT_TRUE(endsWith(readFile(cluster.raw() + "/b__web_jmap_T0.txt"), "of b/web\n"));
  EXPECT_EQ(readFile(cluster.raw() + "/a__web_jstack_T0.txt"), deadlockDump);
  EXPECT_EQ(readFile(cluster.raw() + "/b__web_jstack_T0.txt"), idleDump);
  // The slashes in the odd name became "_", so the file stays directly in raw/.
  EXPECT_TRUE(endsWith(readFile(cluster.raw() + "/.._.._escape_jmap_T0.txt"), "of an odd pod\n"));
  EXPECT_TRUE(endsWith(readFile(cluster.raw() + "/solo_jmap_T0.txt"), "of an odd pod\n"));
  // Four pods each wrote a dump, a histogram and a GC text, giving 12 files.
  EXPECT_EQ(cluster.rawFiles().size(), 12u) << "dump, histogram and GC text of each";
  // Nothing landed beside raw/ or above the run directory.
  for (const auto& e : std::filesystem::recursive_directory_iterator(cluster.root())) {
    std::string name = e.path().filename().string();
    if (name.find("escape_") == std::string::npos) continue;
    // Any file whose name contains "escape_" must sit directly in raw/, not in a directory above
    // or beside it.
    EXPECT_EQ(e.path().parent_path().string(), cluster.raw()) << e.path();
  }
  // The traversal target one level above the run root must not exist.
  EXPECT_FALSE(std::filesystem::exists(cluster.root() + "/../escape_jmap_T0.txt"));
}

TEST_F(PodVisitTest, ToolOptionSecretsNeverReachCapturesOrRaw) {
  testing::StandInCluster cluster;
  std::string idle = fixturePath("jvm/idle/");
  cluster.writeFixture("pods/shop/secure/jstack", readFile(idle + "jstack_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gcutil", readFile(idle + "gcutil_jto.txt"));
  cluster.writeFixture("pods/shop/secure/gc", readFile(idle + "gc_jto2.txt"));
  cluster.writeFixture("pods/shop/secure/histo", readFile(idle + "histo_jto.txt"));
  GlobalReport report = testing::reportWith({{"n1", "shop", "secure"}});
  testing::podOf(report, "shop", "secure").JavaPID = "1";
  PodMap<PodCapture> got = capture(cluster.raw(), allPods(report), "T15");

  PodKey key{"shop", "secure"};
  ASSERT_TRUE(got.at(key).gc.has_value());
  std::vector<std::string> texts = {*got.at(key).gc};
  for (const auto& f : cluster.rawFiles()) texts.push_back(readFile(cluster.raw() + "/" + f));
  // The GC text plus three raw files (jstack, jmap, jstat) gives four texts to check.
  ASSERT_EQ(texts.size(), 4u) << "the GC text, the dump, the histogram and the GC text's raw file";
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("s3cr3tPW"), std::string::npos);
    EXPECT_EQ(t.find("tok-9f8e7d"), std::string::npos);
  }
  // jstat's notices stand masked in the GC text.
  EXPECT_NE(texts[0].find("-Djavax.net.ssl.trustStorePassword=******"), std::string::npos)
      << texts[0];
  EXPECT_FALSE(readSnapshotThreads(cluster.raw(), "secure", "T15")->empty())
      << "the masked dump still parses";
  // The log must not carry the secret value either.
  EXPECT_EQ(cluster.log().find("s3cr3tPW"), std::string::npos);
}

TEST_F(PodVisitTest, APidThatIsNotAllDigitsIsNeverPutIntoACommand) {
  testing::StandInCluster cluster;
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1; touch /tmp/pwned";
  // A PID that is not all digits yields no capture, no call and no raw file.
  EXPECT_TRUE(capture(cluster.raw(), allPods(report), "T0").empty());
  EXPECT_TRUE(cluster.calls().empty());
  EXPECT_TRUE(cluster.rawFiles().empty());
}

// Without keepWritten a written dump is only searched for deadlocks and a
// written histogram stays on disk; what could not be written is handed over.
TEST_F(PodVisitTest, WrittenCapturesCanStayOnDiskOnly) {
  testing::StandInCluster cluster;
  std::string deadlockDump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  const std::string histo = " num     #instances         #bytes  class name\nh\n";
  cluster.writeFixture("pods/shop/app/jstack", deadlockDump);
  cluster.writeFixture("pods/shop/app/histo", histo);
  // A gc answer is given so the end-point case has GC text to hand over.
  cluster.writeFixture("pods/shop/app/gc", "g\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  struct Case {
    const char* name;
    const char* phase;
    bool rawWritable;
  } cases[] = {{"end point, raw written", "T0", true},
               {"middle point, raw written", "T7", true},
               {"end point, raw not writable", "T0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Among these cases only T0 is an end point; T7 takes only the dump.
    const bool endPoint = std::string_view(c.phase) == "T0";
    // A directory that does not exist makes every write to raw/ fail.
    const std::string rawDir = c.rawWritable ? cluster.raw() : cluster.root() + "/missing-dir";
    PodMap<PodCapture> all = capture(rawDir, allPods(report), c.phase);
    ASSERT_EQ(all.size(), 1u);
    const PodCapture& g = all.begin()->second;
    EXPECT_EQ(g.dumpWritten, c.rawWritable);
    // Threads are handed over exactly when the dump could not be written.
    EXPECT_EQ(g.threads.has_value(), !c.rawWritable);
    // Deadlocks are handed over in every case, whether or not the dump was written.
    EXPECT_EQ(g.deadlocks, parseJstackStream(deadlockDump).deadlocks);
    EXPECT_EQ(g.gc.has_value(), endPoint);
    EXPECT_EQ(g.heapWritten, endPoint && c.rawWritable);
    // The histogram is handed over only at an end point whose write failed.
    EXPECT_EQ(g.heap.has_value(), endPoint && !c.rawWritable);
    if (c.rawWritable) {
      // The written dump must hold the whole text, deadlock section included.
      EXPECT_EQ(readSnapshot(rawDir, "app", "jstack", c.phase), deadlockDump);
      if (endPoint) {
        EXPECT_EQ(readSnapshot(rawDir, "app", "jmap", "T0"), histo);
      }
    } else {
      EXPECT_EQ(g.threads->size(), parseJstackStream(deadlockDump).snap.size());
      EXPECT_EQ(g.heap, histo);
    }
  }
}

TEST_F(PodVisitTest, UnwritableRawDirIsWarnedAndTheCaptureGoesOn) {
  testing::StandInCluster cluster;
  cluster.writeFixture("pods/shop/app/histo", " num     #instances\nh\n");
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"}});
  testing::podOf(report, "shop", "app").JavaPID = "1";
  const std::string rawDir = cluster.root() + "/missing-dir";
  PodMap<PodCapture> got = capture(rawDir, allPods(report), "T0");
  // Each of jstack, jmap and jstat logs its own warning with the pod and phase, and the visit goes
  // on to the next tool.
  for (const char* tool : {"jstack", "jmap", "jstat"})
    EXPECT_NE(cluster.log().find(std::string("⚠️ [警告] 写入 ") + tool +
                                 " 快照失败 [app-T0]: write file "),
              std::string::npos)
        << tool << "\n"
        << cluster.log();
  const PodCapture& g = got.at({"shop", "app"});
  // The histogram that could not be written comes back in the capture rather than being lost.
  EXPECT_EQ(g.heap, " num     #instances\nh\n") << "what could not be written is handed over";
  EXPECT_TRUE(g.threads.has_value());
}

}  // namespace
}  // namespace pelorin
