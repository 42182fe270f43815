// Comparing two read reports: records that came and went, findings by code,
// levels, and figures against their noise.
#include "compare/report_diff.h"

#include <gtest/gtest.h>

#include "support/kit.h"

namespace pelorin {
namespace {

// Fixtures are read from the source tree; the same directory as in diff_output_test.
const std::string kFixtures = PELORIN_SOURCE_DIR "/tests/fixtures/compare/";

// A failed read is recorded as a non-fatal failure, and an empty snapshot lets the test go on.
ReportSnapshot fixture(const std::string& name) {
  SnapshotRead r =
      readReportSnapshot(pelorin::testing::readFile(kFixtures + name + "/metrics.json"));
  EXPECT_TRUE(r.report) << name << ": " << r.error;
  return r.report ? *r.report : ReportSnapshot{};
}

// Nodes have an empty namespace, so they read as "node /node-a" in the expected lists.
std::string named(const Subject& s) {
  return (s.kind == RecordKind::Node ? "node " : "pod ") + s.ns + "/" + s.name;
}

std::vector<std::string> names(const std::vector<RecordSnapshot>& records) {
  std::vector<std::string> out;
  for (const RecordSnapshot& r : records) out.push_back(named(r.subject));
  return out;
}

// Indexes kChange by the enum value, so it depends on the change kinds being declared in the order
// new, gone, level. A gone finding has an empty after and a new finding has an empty before, which
// gives forms such as "danger>".
std::string describe(const FindingChange& f) {
  static const char* kChange[] = {"new", "gone", "level"};
  return named(f.subject) + " " + kChange[static_cast<int>(f.change)] + " " + f.code + " " +
         f.before + ">" + f.after;
}

std::vector<std::string> describe(const std::vector<FindingChange>& list) {
  std::vector<std::string> out;
  for (const FindingChange& f : list) out.push_back(describe(f));
  return out;
}

// Every pod made here is in namespace shop on node-a at level warning, so the two sides of a case
// differ only in the findings and figures passed in.
RecordSnapshot pod(const std::string& name, std::vector<FindingSnapshot> findings,
                   std::map<std::string, double, std::less<>> figures = {}) {
  RecordSnapshot r;
  r.subject = {RecordKind::Pod, "shop", name};
  r.node = "node-a";
  r.level = "warning";
  r.findings = std::move(findings);
  r.figures = std::move(figures);
  return r;
}

// db-0 appears in neither appeared nor vanished even though it changed nodes, because pods are
// matched by namespace and name. node-c is new. Findings that are gone are listed before new ones
// within a record.
TEST(CompareReports, FixturesBeforeAndAfter) {
  ReportDiff d = compareReports(fixture("before"), fixture("after"));
  EXPECT_EQ(names(d.appeared), (std::vector<std::string>{"node /node-c", "pod shop/new-4"}));
  EXPECT_EQ(names(d.vanished), (std::vector<std::string>{"pod shop/gone-3"}));
  // db-0 moved from node-b to node-c: the same pod, nothing changed.
  EXPECT_EQ(describe(d.findings),
            (std::vector<std::string>{"node /node-a gone node.os_error danger>",
                                      "pod shop/api-1 gone deadlock danger>",
                                      "pod shop/web-2 gone old_gen_high warning>",
                                      "pod shop/web-2 new frequent_full_gc >danger",
                                      "pod shop/web-2 new abnormal_restart >warning"}));
  std::vector<std::string> levels;
  for (const LevelChange& l : d.levels)
    levels.push_back(named(l.subject) + " " + l.before.value_or("?") + ">" + l.after.value_or("?"));
  EXPECT_EQ(levels, (std::vector<std::string>{"node /node-a danger>success",
                                              "pod shop/api-1 danger>warning",
                                              "pod shop/web-2 warning>danger"}));
  // api-1's CPU, memory and GC time moved within their noise; web-2's
  // figures beyond it, the largest move (in noise units) first.
  std::vector<std::string> figures;
  for (const FigureChange& f : d.figures)
    figures.push_back(named(f.subject) + " " + std::string(f.figure->key));
  EXPECT_EQ(figures,
            (std::vector<std::string>{"pod shop/web-2 gc_time_pct", "pod shop/web-2 fgc_delta",
                                      "pod shop/web-2 restarts", "pod shop/web-2 old_gen_pct"}));
  // Both fixtures are in the current format, so nothing is unknown.
  EXPECT_TRUE(d.findingsUnknown.empty());
  EXPECT_TRUE(d.figuresUnknown.empty());
  EXPECT_FALSE(nothingChanged(d));
}

TEST(CompareReports, AReportAgainstItselfHasNoChange) {
  ReportSnapshot r = fixture("after");
  ReportDiff d = compareReports(r, r);
  EXPECT_TRUE(nothingChanged(d));
  EXPECT_TRUE(d.findingsUnknown.empty());
  EXPECT_TRUE(d.figuresUnknown.empty());
}

// When one side has no findings list, the record goes to findingsUnknown with knownBefore false,
// and nothing is reported as new or gone. A figure missing on one side goes to figuresUnknown and
// is never compared as if it were 0.
TEST(CompareReports, OlderVersionGivesUnknownsNotChanges) {
  ReportDiff d = compareReports(fixture("old_version"), fixture("after"));
  // No findings in the old report: nothing is called new or gone.
  EXPECT_TRUE(d.findings.empty());
  std::vector<std::string> unknown;
  for (const FindingsUnknown& u : d.findingsUnknown) {
    unknown.push_back(named(u.subject));
    EXPECT_FALSE(u.knownBefore);
    EXPECT_TRUE(u.knownAfter);
  }
  EXPECT_EQ(unknown,
            (std::vector<std::string>{"node /node-a", "pod shop/api-1", "pod shop/web-2"}));
  // GC time and throttling the old version did not write: unknown, never a move from 0.
  std::vector<std::string> figures;
  for (const FigureUnknown& f : d.figuresUnknown) {
    figures.push_back(named(f.subject) + " " + std::string(f.figure->key));
    EXPECT_FALSE(f.before);
    EXPECT_TRUE(f.after);
  }
  EXPECT_EQ(figures, (std::vector<std::string>{
                         "pod shop/api-1 gc_time_pct", "pod shop/api-1 cpu_throttled_pct",
                         "pod shop/web-2 gc_time_pct", "pod shop/web-2 cpu_throttled_pct"}));
  // The unknown figures must not also show up as changes.
  for (const FigureChange& f : d.figures) {
    EXPECT_NE(f.figure->key, "gc_time_pct");
    EXPECT_NE(f.figure->key, "cpu_throttled_pct");
  }
}

// Findings are matched by code and by how many times each code occurs. Messages are ignored, so a
// changed number in the text is no change. The same code at another level is a level change. Two
// occurrences before and one after gives one gone. Order does not matter. A replaced code gives a
// gone finding followed by a new one.
TEST(CompareReports, FindingsMatchedByCodeAndOccurrence) {
  using F = FindingSnapshot;
  struct Case {
    std::string what;
    std::vector<F> before, after;
    std::vector<std::string> want;
  } cases[] = {
      {"same codes, other messages (figures in the text)",
       {{"config.cpu_ratio_edge", "warning", "比值 2.1"}},
       {{"config.cpu_ratio_edge", "warning", "比值 2.4"}},
       {}},
      {"same code at another level",
       {{"config.unclassified", "warning", "a"}},
       {{"config.unclassified", "danger", "a"}},
       {"pod shop/p level config.unclassified warning>danger"}},
      {"two of one code before, one after",
       {{"config.unclassified", "warning", "a"}, {"config.unclassified", "warning", "b"}},
       {{"config.unclassified", "warning", "a"}},
       {"pod shop/p gone config.unclassified warning>"}},
      {"order does not matter",
       {{"deadlock", "danger", ""}, {"tcp_leak", "warning", ""}},
       {{"tcp_leak", "warning", ""}, {"deadlock", "danger", ""}},
       {}},
      {"one replaced by another",
       {{"old_gen_high", "warning", ""}},
       {{"frequent_full_gc", "danger", ""}},
       {"pod shop/p gone old_gen_high warning>", "pod shop/p new frequent_full_gc >danger"}},
  };
  // Each case puts a single pod p on both sides, so every change is about p.
  for (const auto& c : cases) {
    ReportSnapshot before, after;
    before.records.push_back(pod("p", c.before));
    after.records.push_back(pod("p", c.after));
    EXPECT_EQ(describe(compareReports(before, after).findings), c.want) << c.what;
  }
}

// Each case decides whether one figure's move lies beyond its noise. Restarts count any change.
// For cpu_max_m, 200 to 290 moves only 90, while 1000 to 1150 moves 150 but less than half of
// 1150, so neither counts. For mem_max_mib, 60 does not count and 120 does. For old_gen_pct, 9
// does not count and 20 does, in either direction. For gc_time_pct, 4 does not count and 5 does.
// fgc_delta from 0 to 1 does not count.
TEST(CompareReports, FiguresAgainstTheirNoise) {
  struct Case {
    std::string key;
    double before, after;
    bool counts;
  } cases[] = {
      {"restarts", 3, 3, false},          {"restarts", 3, 4, true},
      {"cpu_max_m", 200, 290, false},    // less than 100m
      {"cpu_max_m", 200, 400, true},     // 200m, half of the larger value
      {"cpu_max_m", 1000, 1150, false},  // 150m, but less than half
      {"mem_max_mib", 300, 360, false},   {"mem_max_mib", 300, 420, true},
      {"old_gen_pct", 40, 49, false},     {"old_gen_pct", 49, 40, false},
      {"old_gen_pct", 40, 60, true},      {"old_gen_pct", 60, 40, true},
      {"gc_time_pct", 0, 4, false},       {"gc_time_pct", 0, 5, true},
      {"cpu_throttled_pct", 5, 30, true}, {"fgc_delta", 0, 1, false},
  };
  for (const auto& c : cases) {
    ReportSnapshot before, after;
    before.records.push_back(pod("p", {}, {{c.key, c.before}}));
    after.records.push_back(pod("p", {}, {{c.key, c.after}}));
    ReportDiff d = compareReports(before, after);
    // ASSERT ends the test at the first case with the wrong count, before d.figures[0] is read.
    ASSERT_EQ(d.figures.size(), c.counts ? 1u : 0u) << c.key << " " << c.before << ">" << c.after;
    if (c.counts) {
      EXPECT_EQ(d.figures[0].figure->key, c.key);
      EXPECT_EQ(d.figures[0].before, c.before);
      EXPECT_EQ(d.figures[0].after, c.after);
    }
  }
}

// Two pods share the name db-0 in different namespaces. The ledger one moves to another node and
// is still the same pod, so only billing/db-0 vanishes and nothing appears.
TEST(CompareReports, PodsAreKeyedByNamespaceAndName) {
  ReportSnapshot before, after;
  RecordSnapshot billing = pod("db-0", {});
  billing.subject.ns = "billing";
  RecordSnapshot ledger = pod("db-0", {});
  ledger.subject.ns = "ledger";
  before.records = {billing, ledger};
  RecordSnapshot moved = ledger;
  moved.node = "node-z";
  after.records = {moved};
  ReportDiff d = compareReports(before, after);
  EXPECT_EQ(names(d.vanished), (std::vector<std::string>{"pod billing/db-0"}));
  EXPECT_TRUE(d.appeared.empty());
  EXPECT_TRUE(d.findings.empty());
}

}  // namespace
}  // namespace pelorin
