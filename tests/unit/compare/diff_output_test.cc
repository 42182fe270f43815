// The terminal table, diff.json and diff.html of a comparison.
#include "compare/diff_output.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include "compare/diff_page.h"
#include "support/kit.h"

namespace pelorin {
namespace {

// PELORIN_SOURCE_DIR is joined to the path as a string literal at compile time, so the fixtures
// are read from the source tree and not from the build directory.
const std::string kFixtures = PELORIN_SOURCE_DIR "/tests/fixtures/compare/";

// When the read fails, it records a non-fatal failure that carries the reader's error and returns
// an empty snapshot, so the calling test goes on and reports its own mismatches.
ReportSnapshot fixture(const std::string& name) {
  SnapshotRead r =
      readReportSnapshot(pelorin::testing::readFile(kFixtures + name + "/metrics.json"));
  EXPECT_TRUE(r.report) << name << ": " << r.error;
  return r.report ? *r.report : ReportSnapshot{};
}

// The fields are the directory, the version and the processed-at time, in that order. The table
// header prints all three, and the JSON writes them under old and new.
const DiffSide kBefore{"runs/a", "v1.1.3", "20261217_100000"};
const DiffSide kAfter{"runs/b", "v1.1.3", "20261217_103000"};

// A find result of 0 means the table starts with exactly this header. Its counts (2 appeared, 1
// gone, 3 level changes, 5 finding changes, 4 figure changes) are the same fixture diff that
// report_diff_test checks. Figure rows show the old value, the new value and the signed change,
// for example 3 to 27 is +24 and 85 to 70 is -15.
TEST(DiffTable, SectionsWithRowsAndAlignedColumns) {
  ReportDiff d = compareReports(fixture("before"), fixture("after"));
  const std::string t = diffTable(d, kBefore, kAfter);
  EXPECT_EQ(t.find("Pelorin 报告对比\n"
                   "  旧: runs/a  (版本 v1.1.3, 时间 20261217_100000)\n"
                   "  新: runs/b  (版本 v1.1.3, 时间 20261217_103000)\n"
                   "  新增 2 · 消失 1 · 级别变化 3 · 发现变化 5 · 指标变化 4\n"
                   "  发现变化 (5):\n"
                   "    变化  对象            代码              级别         说明\n"
                   "    消失  节点 node-a     node.os_error     danger → -   底层OS报错\n"
                   "    消失  Pod shop/api-1  deadlock          danger → -   发现死锁\n"),
            0u)
      << t;
  EXPECT_NE(t.find("    新增  Pod shop/web-2  frequent_full_gc  - → danger   频繁FGC\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("    Pod shop/web-2  GC 耗时占比 (%)      3   27  +24\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("    Pod shop/web-2  老年代占用 (%)       85  70  -15\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("  消失的节点与 Pod (1):\n"), std::string::npos) << t;
  // When both sides are complete reports, there is neither a nothing-changed line nor an unknown
  // line.
  EXPECT_EQ(t.find("没有超出噪声的变化"), std::string::npos);
  EXPECT_EQ(t.find("未知"), std::string::npos);
  // The table ends with a newline, so it can be printed as it is.
  EXPECT_EQ(t.back(), '\n');
}

// Comparing a report with itself gives the nothing-changed line and no findings section. Against
// the older version, 3 records have no findings on the old side and 4 figures have a value on one
// side only.
TEST(DiffTable, NothingChangedAndUnknownLines) {
  ReportSnapshot r = fixture("after");
  const std::string same = diffTable(compareReports(r, r), kBefore, kAfter);
  EXPECT_NE(same.find("  两次运行之间没有超出噪声的变化。\n"), std::string::npos) << same;
  EXPECT_EQ(same.find("发现变化 ("), std::string::npos) << same;

  const std::string old = diffTable(compareReports(fixture("old_version"), r), kBefore, kAfter);
  EXPECT_NE(old.find("  未知: 3 个对象在一侧报告中没有 findings (旧版本报告)，其发现变化未知\n"),
            std::string::npos)
      << old;
  EXPECT_NE(old.find("  未知: 4 项指标只有一侧报告有值，未计为 0，也未比较\n"), std::string::npos)
      << old;
}

// Twelve pods whose restarts go from 0 to i+1, so p10 moves by 1 and p21 moves by 12. Every move
// counts, because any change in restarts lies beyond its noise. The header counts all 12, but only
// the 10 largest moves are listed.
TEST(DiffTable, ShowsTheLargestFiguresOnly) {
  ReportSnapshot before, after;
  for (int i = 0; i < 12; ++i) {
    RecordSnapshot p;
    // The names p10 to p21 all have two digits, and each searched name is followed by a space, so
    // a match cannot be part of a longer name.
    p.subject = {RecordKind::Pod, "ns", "p" + std::to_string(10 + i)};
    // Engaged but empty findings on both sides mean the findings are known, so no unknown line is
    // written.
    p.findings.emplace();
    p.figures = {{"restarts", 0}};
    before.records.push_back(p);
    p.figures = {{"restarts", double(i + 1)}};
    after.records.push_back(p);
  }
  const std::string t = diffTable(compareReports(before, after), kBefore, kAfter);
  EXPECT_NE(t.find("  变化最大的指标 (前 10 项，超出噪声) (12):\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Pod ns/p21"), std::string::npos);   // the largest move
  EXPECT_EQ(t.find("Pod ns/p11 "), std::string::npos);  // the two smallest are left out
  EXPECT_EQ(t.find("Pod ns/p10 "), std::string::npos);
}

// The old_version fixture has no findings, so finding_changes is empty and findings_unknown lists
// its 3 records. A figure missing on one side is written with null on that side, for example
// gc_time_pct with old null and new 1.5.
TEST(DiffJSON, ListsAndUnknownsAsNull) {
  const std::string json =
      diffJSON(compareReports(fixture("old_version"), fixture("after")), kBefore, kAfter);
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json;
  EXPECT_STREQ(doc["old"]["dir"].GetString(), "runs/a");
  EXPECT_STREQ(doc["new"]["processed_at"].GetString(), "20261217_103000");
  ASSERT_EQ(doc["appeared"].Size(), 4u);
  const auto& db = doc["appeared"][2];
  EXPECT_STREQ(db["kind"].GetString(), "pod");
  EXPECT_STREQ(db["namespace"].GetString(), "ledger");
  EXPECT_STREQ(db["node"].GetString(), "node-c");
  EXPECT_TRUE(db["codes"].IsArray());
  EXPECT_EQ(doc["finding_changes"].Size(), 0u);
  ASSERT_EQ(doc["findings_unknown"].Size(), 3u);
  EXPECT_FALSE(doc["findings_unknown"][0]["old_known"].GetBool());
  EXPECT_TRUE(doc["findings_unknown"][0]["new_known"].GetBool());
  ASSERT_EQ(doc["figures_unknown"].Size(), 4u);
  const auto& gc = doc["figures_unknown"][0];
  EXPECT_STREQ(gc["figure"].GetString(), "gc_time_pct");
  EXPECT_STREQ(gc["label"].GetString(), "GC 耗时占比 (%)");
  EXPECT_TRUE(gc["old"].IsNull());
  EXPECT_EQ(gc["new"].GetDouble(), 1.5);
  const auto& fgc = doc["figure_changes"][0];
  EXPECT_STREQ(fgc["figure"].GetString(), "fgc_delta");
  EXPECT_EQ(fgc["old"].GetDouble(), 0);
  EXPECT_EQ(fgc["new"].GetDouble(), 6);
  EXPECT_EQ(fgc["change"].GetDouble(), 6);

  // The complete fixtures are compared again to check how a gone finding is written: the old level
  // is kept and new_level is null.
  const std::string changes =
      diffJSON(compareReports(fixture("before"), fixture("after")), kBefore, kAfter);
  doc.Parse(changes.c_str());
  // Index 1 is the deadlock that disappeared; this is the same order as report_diff_test's list,
  // where the node's os_error comes first.
  const auto& gone = doc["finding_changes"][1];
  EXPECT_STREQ(gone["change"].GetString(), "gone");
  EXPECT_STREQ(gone["code"].GetString(), "deadlock");
  EXPECT_STREQ(gone["old_level"].GetString(), "danger");
  EXPECT_TRUE(gone["new_level"].IsNull());
  EXPECT_STREQ(gone["message"].GetString(), "发现死锁");
  EXPECT_STREQ(doc["level_changes"][0]["new_level"].GetString(), "success");
}

TEST(DiffPage, DataWrittenIntoTheOnePlaceholderAndNoMarkupEscapes) {
  const std::string tmpl(diffPageTemplate());
  // find equals rfind also when both are npos, so the next assertion is needed to prove the
  // placeholder exists.
  ASSERT_EQ(tmpl.find(kDiffDataPlaceholder), tmpl.rfind(kDiffDataPlaceholder));
  ASSERT_NE(tmpl.find(kDiffDataPlaceholder), std::string::npos);
  EXPECT_EQ(tmpl.find("<link"), std::string::npos);  // style sheet and script written in
  EXPECT_EQ(tmpl.find("<script src="), std::string::npos);
  EXPECT_EQ(tmpl.find("http"), std::string::npos);  // nothing from the network

  ReportSnapshot before, after;
  RecordSnapshot p;
  p.subject = {RecordKind::Pod, "ns", "x"};
  p.findings = std::vector<FindingSnapshot>{};
  before.records.push_back(p);
  p.findings = std::vector<FindingSnapshot>{{"config.unclassified", "warning", "</script><b>x"}};
  after.records.push_back(p);
  const std::string json = diffJSON(compareReports(before, after), kBefore, kAfter);
  const std::string page = diffPage(json);
  EXPECT_EQ(page.find(kDiffDataPlaceholder), std::string::npos);
  EXPECT_NE(page.find(json), std::string::npos);
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cb\\u003ex"), std::string::npos);
  EXPECT_EQ(page.size(), tmpl.size() - kDiffDataPlaceholder.size() + json.size());
}

}  // namespace
}  // namespace pelorin
