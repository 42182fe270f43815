// Reading a metrics.json for comparison: current and older versions, and
// texts that are no Pelorin report.
#include "compare/report_snapshot.h"

#include <gtest/gtest.h>

#include "support/kit.h"

namespace pelorin {
namespace {

// The same fixture directory as the comparison tests.
const std::string kFixtures = PELORIN_SOURCE_DIR "/tests/fixtures/compare/";

// A linear search by Subject equality that returns nullptr when no record matches; callers assert
// on the result before they use it.
const RecordSnapshot* find(const ReportSnapshot& r, RecordKind kind, const std::string& ns,
                           const std::string& name) {
  for (const RecordSnapshot& rec : r.records)
    if (rec.subject == Subject{kind, ns, name}) return &rec;
  return nullptr;
}

// There are two errors. Text that does not parse gives the invalid-JSON message. JSON that is not
// an object, lacks either key, has a script_version that is not a string, or has nodes that is not
// an object gives the missing-fields message.
TEST(ReadReportSnapshot, RefusesTextsThatAreNoReport) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "metrics.json 不是有效的 JSON"},
      {"{\"nodes\": {", "metrics.json 不是有效的 JSON"},
      {"const reportData = {};", "metrics.json 不是有效的 JSON"},
      {"[]", "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {"{\"nodes\": {}}", "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {"{\"script_version\": \"v1\"}",
       "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {"{\"script_version\": 1, \"nodes\": {}}",
       "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {"{\"script_version\": \"v1\", \"nodes\": []}",
       "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {pelorin::testing::readFile(kFixtures + "not_report/metrics.json"),
       "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {pelorin::testing::readFile(kFixtures + "broken/metrics.json"),
       "metrics.json 不是有效的 JSON"},
      // Nested far deeper than any report: refused, not read by recursion.
      {std::string(2'000'000, '['), "metrics.json 不是有效的 JSON"},
      {"{\"script_version\": \"v1\", \"nodes\": {}, \"x\": " + std::string(600, '[') +
           std::string(600, ']') + "}",
       "metrics.json 不是有效的 JSON"},
  };
  for (const auto& c : cases) {
    SnapshotRead r = readReportSnapshot(c.text);
    EXPECT_FALSE(r.report) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// Unlike a missing nodes key, a null nodes value is accepted and gives a report with no records,
// and processed_at is still read.
TEST(ReadReportSnapshot, ARunWithoutNodesIsAnEmptyReport) {
  SnapshotRead r = readReportSnapshot(
      R"({"nodes": null, "flat_metrics": null, "processed_at": "20261217_100000", "script_version": "v1.1.3"})");
  ASSERT_TRUE(r.report) << r.error;
  EXPECT_TRUE(r.report->records.empty());
  EXPECT_EQ(r.report->processedAt, "20261217_100000");
}

// Records are listed as each node followed by its pods, in report order. Pod figures are stored
// under keys that carry their unit, such as cpu_max_m and mem_max_mib.
TEST(ReadReportSnapshot, CurrentReportNodesPodsFindingsAndFigures) {
  SnapshotRead r =
      readReportSnapshot(pelorin::testing::readFile(kFixtures + "before/metrics.json"));
  ASSERT_TRUE(r.report) << r.error;
  EXPECT_EQ(r.report->scriptVersion, "v1.1.3");
  // Nodes and pods in report order: each node, then its pods.
  std::vector<std::string> order;
  for (const RecordSnapshot& rec : r.report->records)
    order.push_back((rec.subject.kind == RecordKind::Node ? "node " : "pod ") + rec.subject.ns +
                    "/" + rec.subject.name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"node /node-a", "pod shop/api-1", "pod shop/web-2",
                                      "pod shop/gone-3", "node /node-b", "pod ledger/db-0"}));

  const RecordSnapshot* api = find(*r.report, RecordKind::Pod, "shop", "api-1");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->node, "node-a");
  EXPECT_EQ(api->level, "danger");
  ASSERT_TRUE(api->findings);
  ASSERT_EQ(api->findings->size(), 2u);
  EXPECT_EQ((*api->findings)[0].code, "deadlock");
  EXPECT_EQ((*api->findings)[1].code, "config.no_metaspace_max");
  EXPECT_EQ((*api->findings)[1].level, "warning");
  // The std::less<> comparator allows lookups with string views; the expected map lists every
  // figure that api-1 has.
  EXPECT_EQ(api->figures, (std::map<std::string, double, std::less<>>{{"restarts", 0},
                                                                      {"fgc_delta", 0},
                                                                      {"gc_time_pct", 1},
                                                                      {"cpu_max_m", 200},
                                                                      {"mem_max_mib", 300},
                                                                      {"cpu_throttled_pct", 0},
                                                                      {"old_gen_pct", 30}}));
  // A pod without a JVM has no JVM figures (jvm_diag is null), not zeros.
  const RecordSnapshot* db = find(*r.report, RecordKind::Pod, "ledger", "db-0");
  ASSERT_TRUE(db);
  // db-0 has a findings list that is engaged but empty, which means it is known to have none; this
  // differs from the older version's disengaged list.
  EXPECT_FALSE(db->figures.contains("old_gen_pct"));
  EXPECT_FALSE(db->figures.contains("fgc_delta"));
  EXPECT_EQ(db->figures.at("mem_max_mib"), 700);
  ASSERT_TRUE(db->findings);
  EXPECT_TRUE(db->findings->empty());
  const RecordSnapshot* node = find(*r.report, RecordKind::Node, "", "node-a");
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->findings);
  EXPECT_EQ((*node->findings)[0].code, "node.os_error");
}

// A report from the older version reads without error. What it lacks is left unknown: findings are
// disengaged and the missing figures are absent keys, while the figures and level it does have are
// kept.
TEST(ReadReportSnapshot, OlderVersionLeavesWhatItLacksUnknown) {
  SnapshotRead r =
      readReportSnapshot(pelorin::testing::readFile(kFixtures + "old_version/metrics.json"));
  ASSERT_TRUE(r.report) << r.error;
  EXPECT_EQ(r.report->scriptVersion, "v1.1.2");
  const RecordSnapshot* web = find(*r.report, RecordKind::Pod, "shop", "web-2");
  ASSERT_TRUE(web);
  EXPECT_FALSE(web->findings);  // no findings key: unknown, not "none"
  EXPECT_FALSE(web->figures.contains("gc_time_pct"));
  EXPECT_FALSE(web->figures.contains("cpu_throttled_pct"));
  EXPECT_EQ(web->figures.at("old_gen_pct"), 85);
  EXPECT_EQ(web->level, "warning");
  const RecordSnapshot* node = find(*r.report, RecordKind::Node, "", "node-a");
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->findings);
}

// Values of the wrong type are dropped rather than refusing the report. A numeric diag_level
// leaves level empty, a string findings value leaves findings unknown, and restarts given as a
// string, a null cpu_max and a numeric jvm_diag give no figures. Only mem_max is kept, as
// mem_max_mib. With no namespace field the pod's namespace is empty and its name is taken from the
// map key.
TEST(ReadReportSnapshot, WrongTypesAndMissingNamesAreUnknownOrTheMapKey) {
  SnapshotRead r = readReportSnapshot(R"({"script_version": "v0", "nodes": {
      "n1": {"diag_level": 3, "findings": "none", "pods": {
        "p1": {"restarts": "2", "cpu_max": null, "mem_max": 12.5, "jvm_diag": 7}}}}})");
  ASSERT_TRUE(r.report) << r.error;
  ASSERT_EQ(r.report->records.size(), 2u);
  const RecordSnapshot& node = r.report->records[0];
  EXPECT_EQ(node.subject, (Subject{RecordKind::Node, "", "n1"}));
  EXPECT_FALSE(node.level);
  EXPECT_FALSE(node.findings);
  const RecordSnapshot& pod = r.report->records[1];
  EXPECT_EQ(pod.subject, (Subject{RecordKind::Pod, "", "p1"}));
  EXPECT_EQ(pod.figures, (std::map<std::string, double, std::less<>>{{"mem_max_mib", 12.5}}));
}

}  // namespace
}  // namespace pelorin
