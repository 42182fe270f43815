#include "analysis/gc_heap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvm_fixture.h"

namespace pelorin {
namespace {

void expectSame(const GcFigures& got, const GcFigures& want, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(got.YGCTotal, want.YGCTotal);
  EXPECT_EQ(got.FGCTotal, want.FGCTotal);
  EXPECT_EQ(got.YGCDelta, want.YGCDelta);
  EXPECT_EQ(got.FGCDelta, want.FGCDelta);
  EXPECT_DOUBLE_EQ(got.OldGenPct, want.OldGenPct);
  EXPECT_DOUBLE_EQ(got.MetaUsagePct, want.MetaUsagePct);
  EXPECT_DOUBLE_EQ(got.MetaMaxMB, want.MetaMaxMB);
  EXPECT_DOUBLE_EQ(got.MetaUsedMB, want.MetaUsedMB);
  EXPECT_DOUBLE_EQ(got.OldUsedGrowthMB, want.OldUsedGrowthMB);
}

/// The figures of two combined jstat texts, read as the sampling reads them.
GcFigures figuresOf(std::string_view start, std::string_view end) {
  return calcGcFigures(readJstatSnapshot(start), readJstatSnapshot(end));
}

/// The GC time share of two combined jstat texts `wallSec` apart.
std::optional<double> gcTimePctOf(std::string_view start, std::string_view end, double wallSec) {
  return calcGcTimePct(readJstatSnapshot(start), readJstatSnapshot(end), wallSec);
}

/// The GCT column of one combined jstat text.
std::optional<double> gctOf(std::string_view text) { return readJstatSnapshot(text).GCT; }

/// `text` without the JVM's "Picked up ..." notice lines.
std::string withoutNotices(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + pos, end - pos);
    if (line.rfind("Picked up ", 0) != 0) out.append(line);
    pos = end;
  }
  return out;
}

// ---- calcGcFigures on real jstat output ---------------------------------

// The old generation's used KiB (jstat -gc OU) between two captures: the
// leaking JVM's grows by 47.8 MiB in 15 s; the JVM collecting all the time
// against a constant live set (a 32m heap, SerialGC) keeps it level, a
// little lower 12 s later, while its histogram counts the garbage made
// between two collections.
TEST(CalcGcFiguresReal, OldGenerationGrowthTellsALeakFromGarbage) {
  const std::string leak1 = gcText(jvmFixture("leak/gcutil_1.txt"), jvmFixture("leak/gc_1.txt"));
  const std::string leak2 = gcText(jvmFixture("leak/gcutil_2.txt"), jvmFixture("leak/gc_2.txt"));
  const std::string storm1 =
      gcText(jvmFixture("gcstorm/gcutil_1.txt"), jvmFixture("gcstorm/gc_1.txt"));
  const std::string storm2 =
      gcText(jvmFixture("gcstorm/gcutil_2.txt"), jvmFixture("gcstorm/gc_2.txt"));
  EXPECT_DOUBLE_EQ(figuresOf(leak1, leak2).OldUsedGrowthMB, 48896.0 / 1024);
  EXPECT_DOUBLE_EQ(figuresOf(storm1, storm2).OldUsedGrowthMB, (19046.4 - 19061.4) / 1024);
  // The O column of -gcutil reads 82.02 % then 82.04 %: a percentage
  // rounded to two places that would read as growth.
  EXPECT_GT(figuresOf(storm1, storm2).OldGenPct, 82.02);
  // Without the -gc part there is no figure.
  EXPECT_EQ(figuresOf(gcText(jvmFixture("leak/gcutil_1.txt"), ""), leak2).OldUsedGrowthMB, 0);
}

TEST(CalcGcFiguresReal, FiguresOfCapturedJvms) {
  struct Case {
    std::string name, start, end;
    GcFigures want;
  } cases[] = {
      // A JVM that made two young collections at start-up and then idled.
      {"idle",
       gcText(jvmFixture("idle/gcutil_fresh.txt"), ""),
       gcText(jvmFixture("idle/gcutil.txt"), jvmFixture("idle/gc.txt")),
       {2, 0, 2, 0, 2.65, 24.90, 320.0 / 1024, 79.7 / 1024, 0}},  // no OU at the start
      // A leaking JVM, 15 s between the captures: four more young collections.
      {"leak",
       gcText(jvmFixture("leak/gcutil_1.txt"), jvmFixture("leak/gc_1.txt")),
       gcText(jvmFixture("leak/gcutil_2.txt"), jvmFixture("leak/gc_2.txt")),
       {5, 0, 4, 0, 13.97, 43.00, 320.0 / 1024, 137.6 / 1024, (64949.0 - 16053.0) / 1024}},
      // A JVM that never collected: "M" shows "-" and "MC" is 0.0.
      {"fresh",
       gcText(jvmFixture("hot/gcutil.txt"), jvmFixture("hot/gc.txt")),
       gcText(jvmFixture("hot/gcutil.txt"), jvmFixture("hot/gc.txt")),
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) expectSame(figuresOf(c.start, c.end), c.want, c.name);
}

TEST(CalcGcFiguresReal, NoticeOfJavaToolOptionsChangesNoFigure) {
  // The tools ran with JAVA_TOOL_OPTIONS set, so the JVM's notice precedes
  // the header of both jstat outputs.
  struct Case {
    std::string mode, gcutilJto, gcJto;
  } cases[] = {
      {"idle", "idle/gcutil_jto.txt", "idle/gc_jto.txt"},
      {"idle, two notices", "idle/gcutil_jto.txt", "idle/gc_jto2.txt"},
      {"leak", "leak/gcutil_jto.txt", "leak/gc_jto.txt"},
      {"hot", "hot/gcutil_jto.txt", "hot/gc_jto.txt"},
      {"blocked", "blocked/gcutil_jto.txt", "blocked/gc_jto.txt"},
      {"deadlock", "deadlock/gcutil_jto.txt", "deadlock/gc_jto.txt"},
  };
  for (const auto& c : cases) {
    std::string noticed = gcText(jvmFixture(c.gcutilJto), jvmFixture(c.gcJto));
    ASSERT_NE(noticed.find("Picked up JAVA_TOOL_OPTIONS: "), std::string::npos) << c.mode;
    std::string plain = withoutNotices(noticed);
    expectSame(figuresOf("", noticed), figuresOf("", plain), c.mode);
    expectSame(figuresOf(noticed, noticed), figuresOf(plain, plain), c.mode);
  }
  // The idle JVM's outputs were taken back to back with and without the
  // variable; the figures are real numbers, not zeros.
  GcFigures jto =
      figuresOf("", gcText(jvmFixture("idle/gcutil_jto.txt"), jvmFixture("idle/gc_jto.txt")));
  expectSame(jto, figuresOf("", gcText(jvmFixture("idle/gcutil.txt"), jvmFixture("idle/gc.txt"))),
             "idle, separate captures");
  EXPECT_EQ(jto.YGCTotal, 2);
  EXPECT_DOUBLE_EQ(jto.OldGenPct, 2.65);
  EXPECT_DOUBLE_EQ(jto.MetaUsagePct, 24.90);
}

// ---- calcGcFigures on the rules -----------------------------------------

/// A combined text of small jstat outputs: "O M" utilisation, then a capacity
/// header and value line.
std::string gcStats(std::string_view util, std::string_view capHeader, std::string_view capValues) {
  return gcText(util, std::string(capHeader) + "\n" + std::string(capValues) + "\n");
}

constexpr std::string_view kUtil = "  S0     O      M   \n  0.00  55.50  80.25\n";

TEST(CalcGcFigures, Rules) {
  std::string header = "YGC  FGC  MC  MU";
  struct Case {
    std::string name, start, end;
    GcFigures want;
  } cases[] = {
      {"counts and deltas",
       gcStats(kUtil, header, "10 1 512.0 384.0"),
       gcStats(kUtil, header, "25 3 512.0 384.0"),
       {25, 3, 15, 2, 55.5, 80.25, 0.5, 0.375}},
      {"JVM restarted between the points",
       gcStats(kUtil, header, "40 4 0 0"),
       gcStats(kUtil, header, "5 0 0 0"),
       {5, 0, 0, 0, 55.5, 80.25, 0, 0}},
      {"start yields nothing",
       "\n-\n",
       gcStats(kUtil, header, "25 3 0 0"),
       {25, 3, 25, 3, 55.5, 80.25, 0, 0}},
      {"MC 0.0 falls back to MCMX",
       "",
       gcStats(kUtil, "MC MCMX MU YGC", "0.0 1048576.0 2048.0 1"),
       {1, 0, 1, 0, 55.5, 80.25, 1024, 2}},
      {"MC not 0 ignores MCMX",
       "",
       gcStats(kUtil, "MCMX MC", "1048576.0 512.0"),
       {0, 0, 0, 0, 55.5, 80.25, 0.5, 0}},
      {"columns by name in any order, extra columns",
       "",
       gcStats("M X O\n1.5 9 2.5", "S0C MU FGC EU YGC", "7 1024 2 8 3"),
       {3, 2, 3, 2, 2.5, 1.5, 0, 1}},
      {"a repeated column counts at its last position",
       "",
       gcStats("O O\n1 2", "YGC YGC", "1 2"),
       {2, 0, 2, 0, 2, 0, 0, 0}},
      {"dash in M reads 0",
       "",
       gcStats("O M\n3.5 -", header, "1 0 8 4"),
       {1, 0, 1, 0, 3.5, 0, 8.0 / 1024, 4.0 / 1024}},
      {"fraction of a count dropped",
       "",
       gcStats(kUtil, header, "12.9 1.99 0 0"),
       {12, 1, 12, 1, 55.5, 80.25, 0, 0}},
      {"value missing at the end of the line",
       "",
       gcStats(kUtil, header, "7 1"),
       {7, 1, 7, 1, 55.5, 80.25, 0, 0}},
      {"capacity output of one line",
       "",
       gcText(kUtil, "YGC FGC\n"),
       {0, 0, 0, 0, 55.5, 80.25, 0, 0}},
      {"end without separator",
       gcStats(kUtil, header, "1 1 0 0"),
       std::string(kUtil) + "YGC FGC\n9 9\n",
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"start with two separators",
       gcStats(kUtil, header, "1 1 0 0") + "\n-\n",
       gcStats(kUtil, header, "9 4 0 0"),
       {9, 4, 9, 4, 55.5, 80.25, 0, 0}},
      {"notices before each header skipped",
       "",
       gcText("Picked up JAVA_TOOL_OPTIONS: -Da=1\n" + std::string(kUtil),
              "Picked up JAVA_TOOL_OPTIONS: -Da=1\nPicked up _JAVA_OPTIONS: -Xss1m\n" + header +
                  "\n6 2 512 256\n"),
       {6, 2, 6, 2, 55.5, 80.25, 0.5, 0.25}},
      {"tool error instead of output",
       "",
       gcText("1234 not found\n", "1234 not found\n"),
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"counts beyond the 64-bit range are clamped",
       gcStats(kUtil, header, "-1e30 0 0 0"),
       gcStats(kUtil, header, "1e30 0 0 0"),
       {INT64_MAX, 0, INT64_MAX, 0, 55.5, 80.25, 0, 0}},
  };
  for (const auto& c : cases) expectSame(figuresOf(c.start, c.end), c.want, c.name);
}

// The snapshot holds the columns as jstat prints them (KiB, seconds); the
// conversions happen once, in calcGcFigures, whatever filled the snapshot.
TEST(ReadJstatSnapshot, ColumnsAsPrinted) {
  GcSnapshot s = readJstatSnapshot(
      gcText("O M\n12.5 97.25\n", "YGC FGC MC MCMX MU GCT\n8 3 4480.0 1056768.0 4187.5 0.750\n"));
  EXPECT_EQ(s.YGC, 8);
  EXPECT_EQ(s.FGC, 3);
  EXPECT_EQ(s.O, 12.5);
  EXPECT_EQ(s.M, 97.25);
  EXPECT_EQ(s.MC, 4480);
  EXPECT_EQ(s.MCMX, 1056768);
  EXPECT_EQ(s.MU, 4187.5);
  EXPECT_EQ(s.GCT, 0.75);

  GcSnapshot none = readJstatSnapshot("no separator");
  EXPECT_EQ(none.YGC, 0);
  EXPECT_EQ(none.O, 0);
  EXPECT_EQ(none.MU, 0);
  EXPECT_FALSE(none.GCT.has_value());
}

TEST(CalcGcFigures, FromSnapshotsOfAnySource) {
  GcSnapshot start;
  start.YGC = 100;
  start.FGC = 2;
  start.GCT = 1.5;
  GcSnapshot end = start;
  end.YGC = 130;
  end.FGC = 5;
  end.O = 64.5;
  end.M = 91;
  end.MC = 0;
  end.MCMX = 2048;
  end.MU = 512;
  end.GCT = 4.5;
  expectSame(calcGcFigures(start, end), {130, 5, 30, 3, 64.5, 91, 2, 0.5}, "counters grew");
  std::optional<double> pct = calcGcTimePct(start, end, 30);
  ASSERT_TRUE(pct.has_value());
  EXPECT_DOUBLE_EQ(*pct, 10);
  end.GCT.reset();
  EXPECT_FALSE(calcGcTimePct(start, end, 30).has_value()) << "a source without GCT";
}

// ---- calcJmapDelta ---------------------------------------------------------

constexpr int64_t kMiB = 1048576;

std::string histo(const std::vector<std::tuple<int64_t, int64_t, std::string>>& rows) {
  std::string out =
      " num     #instances         #bytes  class name (module)\n"
      "-------------------------------------------------------\n";
  int rank = 1;
  for (const auto& [count, bytes, name] : rows)
    out += "   " + std::to_string(rank++) + ":  " + std::to_string(count) + "  " +
           std::to_string(bytes) + "  " + name + "\n";
  return out + "Total  1  1\n";
}

std::vector<std::string> classNames(const List<ObjectDelta>& list) {
  std::vector<std::string> names;
  if (list)
    for (const auto& d : *list) names.push_back(d.ClassName);
  return names;
}

TEST(CalcJmapDeltaReal, LeakingClassListedIdleJvmNothing) {
  List<ObjectDelta> leak =
      calcJmapDelta(jvmFixture("leak/histo_1.txt"), jvmFixture("leak/histo_2.txt"), kMiB);
  ASSERT_TRUE(leak.has_value());
  ASSERT_EQ(leak->size(), 1u);  // the 64 KiB payloads; their small holders stay below 1 MiB
  EXPECT_EQ((*leak)[0].ClassName, "[B");
  EXPECT_EQ((*leak)[0].IncBytes, 71655208 - 29701928);
  EXPECT_EQ((*leak)[0].IncCount, 8339 - 7699);

  // With a lower threshold the holder class shows up too, after the payloads.
  List<ObjectDelta> low =
      calcJmapDelta(jvmFixture("leak/histo_1.txt"), jvmFixture("leak/histo_2.txt"), 8 * 1024);
  std::vector<std::string> names = classNames(low);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "[B");
  EXPECT_NE(std::find(names.begin(), names.end(), "Workload$LeakHolder"), names.end());

  // A notice of JAVA_TOOL_OPTIONS before the histograms changes nothing.
  const std::string notice =
      "Picked up JAVA_TOOL_OPTIONS: -Dotel.service.name=cart "
      "-Djavax.net.ssl.trustStorePassword=s3cr3tPW\n";
  List<ObjectDelta> noticed = calcJmapDelta(notice + jvmFixture("leak/histo_1.txt"),
                                            notice + jvmFixture("leak/histo_2.txt"), 8 * 1024);
  EXPECT_EQ(classNames(noticed), names);

  // Two histograms of the idle JVM (the second one taken by a tool that
  // printed the notice): nothing grew; the list stays absent.
  EXPECT_FALSE(calcJmapDelta(jvmFixture("idle/histo.txt"), jvmFixture("idle/histo_jto.txt"), kMiB)
                   .has_value());
}

TEST(CalcJmapDelta, Rules) {
  std::string start = histo({{10, 100, "A"}, {10, 100, "B"}, {50, 5 * kMiB, "C"}});
  std::string end = histo({{11, 100 + kMiB, "A"},      // exactly the threshold: not listed
                           {12, 100 + kMiB + 1, "B"},  // one byte more: listed
                           {20, 9 * kMiB, "C"},        // fewer instances, more bytes
                           {1, 90 * kMiB, "OnlyAtEnd"}});
  List<ObjectDelta> got = calcJmapDelta(start, end, kMiB);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ClassName, "C");
  EXPECT_EQ((*got)[0].IncCount, -30);
  EXPECT_EQ((*got)[0].IncBytes, 4 * kMiB);
  EXPECT_EQ((*got)[1].ClassName, "B");
  EXPECT_EQ((*got)[1].IncCount, 2);
  EXPECT_EQ((*got)[1].IncBytes, kMiB + 1);
}

TEST(CalcJmapDelta, TenLargestFirst) {
  std::vector<std::tuple<int64_t, int64_t, std::string>> s, e;
  for (int i = 1; i <= 12; ++i) {
    std::string name = "com.shop.Cls" + std::to_string(i);
    s.emplace_back(1, 0, name);
    e.emplace_back(1, (i + 1) * kMiB, name);
  }
  std::vector<std::string> want;
  for (int i = 12; i >= 3; --i) want.push_back("com.shop.Cls" + std::to_string(i));
  EXPECT_EQ(classNames(calcJmapDelta(histo(s), histo(e), kMiB)), want);
}

TEST(CalcJmapDelta, RowReading) {
  struct Case {
    std::string name, start, end;
    std::vector<std::string> want;
  } cases[] = {
      {"module after the class name ignored",
       "1: 1 10 [B (java.base@17.0.15)\n",
       "1: 2 3000000 [B (java.base@17.0.15)\n",
       {"[B"}},
      {"a later row of the same class replaces the earlier one",
       "1: 1 10 A\n2: 1 2000000 A\n",
       "1: 1 2500000 A\n",
       {}},
      {"signed numbers read", "1: +1 -2000000 A\n", "1: 1 +10 A\n", {"A"}},
      {"rows with words that are not whole numbers skipped",
       "1: 1 10 A\n2: x 10 B\n3: 1 1.5 C\n",
       "1: 1 9000000 A\n2: 1 9000000 B\n3: 1 9000000 C\n",
       {"A"}},
      {"numbers beyond the 64-bit range skipped",
       "1: 1 99999999999999999999 A\n2: 1 1 B\n",
       "1: 1 9000000 A\n2: 1 9000000 B\n",
       {"B"}},
      {"lines of three words skipped", "1: 1 10\n", "1: 1 9000000\n", {}},
      {"placeholder text instead of a histogram",
       "ERR: jmap 抓取失败。\n执行命令: x",
       "1: 1 9000000 A\n",
       {}},
      {"CR before the line feed", "1: 1 10 A\r\n", "1: 1 9000000 A\r\n", {"A"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classNames(calcJmapDelta(c.start, c.end, kMiB)), c.want) << c.name;
}

TEST(CalcJmapDelta, ExtremeBytesSaturate) {
  List<ObjectDelta> got = calcJmapDelta("1: -9223372036854775808 -9223372036854775808 A\n",
                                        "1: 9223372036854775807 9223372036854775807 A\n", kMiB);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0].IncBytes, INT64_MAX);
  EXPECT_EQ((*got)[0].IncCount, INT64_MAX);
}

TEST(CalcJmapDelta, OverLongLineEndsTheReading) {
  std::string tail = "2: 1 9000000 B\n";
  std::string start = "1: 1 10 A\n2: 1 10 B\n";
  std::string end = "1: 1 9000000 A\n" + std::string(64 * 1024 + 1, 'x') + "\n" + tail;
  EXPECT_EQ(classNames(calcJmapDelta(start, end, kMiB)), std::vector<std::string>{"A"});
  // A line of exactly 64 KiB is still read.
  std::string fits = "1: 1 9000000 A\n" + std::string(64 * 1024, 'x') + "\n" + tail;
  EXPECT_EQ(classNames(calcJmapDelta(start, fits, kMiB)), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

// ---- GC time share -----------------------------------------------------------

/// The seconds of `key` ("gc_1 start=694.02") in a timing.txt fixture.
double timingOf(const std::string& timing, const std::string& key) {
  size_t at = timing.find(key + " start=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in timing.txt";
    return 0;
  }
  return std::stod(timing.substr(at + key.size() + 7));
}

// A JVM collecting all the time (a small heap under steady allocation) and
// a leaking one that collects now and then, with their real GCT columns.
TEST(GcTimeReal, ShareOfCapturedJvms) {
  const std::string storm1 =
      gcText(jvmFixture("gcstorm/gcutil_1.txt"), jvmFixture("gcstorm/gc_1.txt"));
  const std::string storm2 =
      gcText(jvmFixture("gcstorm/gcutil_2.txt"), jvmFixture("gcstorm/gc_2.txt"));
  const std::string leak1 = gcText(jvmFixture("leak/gcutil_1.txt"), jvmFixture("leak/gc_1.txt"));
  const std::string leak2 = gcText(jvmFixture("leak/gcutil_2.txt"), jvmFixture("leak/gc_2.txt"));
  EXPECT_EQ(gctOf(storm1), 4.568);
  EXPECT_EQ(gctOf(storm2), 16.041);
  EXPECT_EQ(gctOf(leak1), 0.120);
  EXPECT_EQ(gctOf(leak2), 0.287);

  // The storm's two captures were 12.38 s apart on the boot-time clock.
  const std::string timing = jvmFixture("gcstorm/timing.txt");
  double wall = timingOf(timing, "gc_2") - timingOf(timing, "gc_1");
  EXPECT_NEAR(wall, 12.38, 1e-9);
  std::optional<double> storm = gcTimePctOf(storm1, storm2, wall);
  ASSERT_TRUE(storm.has_value());
  EXPECT_NEAR(*storm, (16.041 - 4.568) / 12.38 * 100, 1e-9);
  EXPECT_NEAR(*storm, 92.67, 0.01);

  // The leaking JVM, 15 s between its captures: about 1 %.
  std::optional<double> leak = gcTimePctOf(leak1, leak2, 15);
  ASSERT_TRUE(leak.has_value());
  EXPECT_NEAR(*leak, (0.287 - 0.120) / 15 * 100, 1e-9);
}

TEST(GcTimeReal, NoticeOfJavaToolOptionsKeepsTheColumn) {
  std::string plain = gcText(jvmFixture("idle/gcutil.txt"), jvmFixture("idle/gc.txt"));
  std::string noticed = gcText(jvmFixture("idle/gcutil_jto.txt"), jvmFixture("idle/gc_jto2.txt"));
  ASSERT_TRUE(gctOf(plain).has_value());
  EXPECT_EQ(gctOf(noticed), gctOf(plain));
}

TEST(CalcGcTimePct, Rules) {
  const std::string header = "YGC  FGC  FGCT     CGC    CGCT       GCT";
  auto gc = [&](std::string_view values) { return gcStats(kUtil, header, values); };
  const struct {
    const char* name;
    std::string start, end;
    double wallSec;
    std::optional<double> want;
  } cases[] = {
      {"a quarter of the time", gc("1 0 0 - - 1.000"), gc("9 2 2 - - 3.500"), 10, 25},
      {"no collection at all", gc("1 0 0 0 0 0.120"), gc("1 0 0 0 0 0.120"), 10, 0},
      {"GCT went down: the JVM restarted", gc("9 2 2 0 0 5.000"), gc("1 0 0 0 0 0.100"), 10,
       std::nullopt},
      {"no time between the captures", gc("1 0 0 - - 1.0"), gc("2 0 0 - - 2.0"), 0, std::nullopt},
      {"negative time", gc("1 0 0 - - 1.0"), gc("2 0 0 - - 2.0"), -3, std::nullopt},
      {"start is a tool error", gcText("1 not found\n", "1 not found\n"), gc("2 0 0 - - 2.0"), 10,
       std::nullopt},
      {"end lacks the GCT value", gc("1 0 0 - - 1.0"), gc("2 0 0 - -"), 10, std::nullopt},
      {"GCT not a number", gc("1 0 0 - - 1.0"), gc("2 0 0 - - -"), 10, std::nullopt},
      {"growth beyond the range of a double", gc("1 0 0 - - -1e308"), gc("2 0 0 - - 1e308"), 10,
       std::nullopt},
      {"end without the gc part", gc("1 0 0 - - 1.0"), std::string(kUtil), 10, std::nullopt},
      {"GCT taken from the gc part, not gcutil",
       gcText("O M GCT\n1 2 100.0\n", header + "\n1 0 0 - - 1.0\n"),
       gcText("O M GCT\n1 2 900.0\n", header + "\n1 0 0 - - 2.0\n"), 10, 10},
  };
  for (const auto& c : cases) {
    std::optional<double> got = gcTimePctOf(c.start, c.end, c.wallSec);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.name;
    }
  }
}

}  // namespace
}  // namespace pelorin
