// The report data that the page tests load (tests/page/fixtures/*.data.js,
// written by tests/page/fixtures/generate.js) and the exporter's golden files
// (tests/fixtures/report) must hold every key the exporter writes, in the
// exporter's order, at every level: otherwise the page is tested against data
// the program never writes. The keys come from the real exporter here, so a
// key added there fails this test until the fixtures have it too.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/report_json.h"
#include "support/kit.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using Json = rapidjson::Value;

/// Members whose keys are data (node, pod, link, figure names), not fields.
const std::set<std::string> kMapMembers = {"nodes", "pods", "raw_links", "value_origins",
                                           "running_values"};

/// A report in which every record of the exporter appears once, with every
/// list holding one element. With `optionals` the members that the exporter
/// leaves out when they are unknown are set too.
GlobalReport everyRecordReport(bool optionals) {
  JVMDiag diag;
  diag.Deadlocks = std::vector<std::string>{"Found one Java-level deadlock:"};
  diag.LeakObjects = std::vector<ObjectDelta>{{"[B", 10, 1048576}};
  diag.HotThreads = std::vector<ThreadDetail>{{"0x1", "worker", "RUNNABLE", "at A.run"}};
  diag.BlockThreads = diag.HotThreads;
  diag.RawLinks = std::map<std::string, std::string>{{"jstack_T0", "raw/app_jstack_T0.txt"}};
  diag.CpuThreads = std::vector<ThreadCpu>{{"0x1", "worker", "RUNNABLE", 900, 45, "at A.run"}};
  diag.GcTimePct = 3.5;
  JVMConfig config;
  config.ValueOrigins = {{"xmx_mb", "jvm"}};
  config.RunningFlags = "-XX:MaxHeapSize=1073741824";
  config.RunningValues = {{"xmx_mb", 1024}};
  ConfigCheck check;
  check.Messages = std::vector<std::string>{"message"};
  PodInfo pod;
  pod.Name = "app";
  pod.Events = std::vector<std::string>{"event"};
  pod.CpuMilliSeries = pod.MemMiBSeries = pod.NetRxSeries = pod.NetTxSeries = pod.DiskRSeries =
      pod.DiskWSeries = std::vector<double>{1};
  pod.JVMDiag = diag;
  pod.ConfigCheck = check;
  if (optionals) {
    config.HeapDump.DirExists = true;
    config.ErrorFile.DirExists = false;
    pod.CpuThrottledPct = 12.5;
    pod.CpuThrottledMsPerS = 40;
  }
  pod.JVMConfig = config;
  NodeInfo node;
  node.Name = "n1";
  node.CpuPctSeries = node.MemPctSeries = std::vector<double>{1};
  node.OSLogs = std::vector<std::string>{"log line"};
  node.Pods = std::map<std::string, PodInfo>{{pod.Name, pod}};
  GlobalReport report;
  report.Nodes = std::map<std::string, NodeInfo>{{node.Name, node}};
  report.FlatMetrics = std::vector<FlatMetric>{FlatMetric{}};
  report.KubeContext = "prod";
  report.MissingPermissions = {MissingPermission{
      KubePermission::PodExec, "create pods/exec", "shop", "costs", {"shop/app"}}};
  return report;
}

/// What the exporter writes at one place of the tree.
struct Shape {
  enum Kind { Scalar, Record, List, Map } kind = Scalar;
  std::vector<std::string> keys;         ///< a record's keys in order
  std::set<std::string> optional;        ///< those left out when unknown
  std::map<std::string, Shape> members;  ///< a record's non-scalar members
  std::vector<Shape> element;            ///< a list's element, a map's value (one or none)
};

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> out;
  for (const auto& m : object.GetObject()) out.emplace_back(m.name.GetString());
  return out;
}

/// The shape of `full` (exported with every optional member) beside `lean`
/// (the same without them).
Shape shapeOf(const Json& full, const Json& lean, bool isMap) {
  Shape s;
  if (full.IsArray()) {
    s.kind = Shape::List;
    if (!full.Empty()) s.element.push_back(shapeOf(full[0], lean[0], false));
  } else if (full.IsObject() && isMap) {
    s.kind = Shape::Map;
    if (full.MemberCount() > 0)
      s.element.push_back(shapeOf(full.MemberBegin()->value, lean.MemberBegin()->value, false));
  } else if (full.IsObject()) {
    s.kind = Shape::Record;
    s.keys = keysOf(full);
    for (const std::string& k : s.keys) {
      if (!lean.HasMember(k.c_str())) {
        s.optional.insert(k);
        continue;
      }
      const Json& v = full[k.c_str()];
      if (v.IsObject() || v.IsArray())
        s.members[k] = shapeOf(v, lean[k.c_str()], kMapMembers.count(k));
    }
  }
  return s;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

/// Every place where `v` has other keys than the exporter writes, or another
/// order, as "PATH: keys ... want ...".
void findKeyDrift(const Json& v, const Shape& s, const std::string& path,
                  std::vector<std::string>& out) {
  if (v.IsNull() || s.kind == Shape::Scalar) return;
  if (s.kind == Shape::Record) {
    if (!v.IsObject()) return out.push_back(path + ": not an object");
    std::vector<std::string> want;
    for (const std::string& k : s.keys)
      if (!s.optional.count(k) || v.HasMember(k.c_str())) want.push_back(k);
    std::vector<std::string> got = keysOf(v);
    if (got != want) {
      std::vector<std::string> missing, extra;
      for (const std::string& k : want)
        if (std::find(got.begin(), got.end(), k) == got.end()) missing.push_back(k);
      for (const std::string& k : got)
        if (std::find(want.begin(), want.end(), k) == want.end()) extra.push_back(k);
      out.push_back(path + ": keys differ (missing: " + joined(missing) + "; extra: " +
                    joined(extra) + ")\n  got  " + joined(got) + "\n  want " + joined(want));
    }
    for (const auto& [k, member] : s.members)
      if (v.HasMember(k.c_str())) findKeyDrift(v[k.c_str()], member, path + "." + k, out);
    return;
  }
  if (s.element.empty()) return;
  if (s.kind == Shape::List) {
    if (!v.IsArray()) return out.push_back(path + ": not a list");
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
      findKeyDrift(v[i], s.element[0], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (!v.IsObject()) return out.push_back(path + ": not a map");
  for (const auto& m : v.GetObject())
    findKeyDrift(m.value, s.element[0], path + "." + m.name.GetString(), out);
}

/// The exporter's shape of the whole report.
Shape exporterShape() {
  rapidjson::Document full, lean;
  full.Parse(reportToJSON(everyRecordReport(true)).c_str());
  lean.Parse(reportToJSON(everyRecordReport(false)).c_str());
  return shapeOf(full, lean, false);
}

/// The report data of a fixture: a metrics.json, or a data.js
/// ("const reportData = " JSON ";").
std::string reportText(const fs::path& file) {
  std::string text = testing::readFile(file.string());
  const std::string lead = "const reportData = ";
  if (file.extension() != ".js") return text;
  if (text.rfind(lead, 0) != 0 || text.size() < lead.size() + 2) return "";
  size_t end = text.find_last_of(';');
  return end == std::string::npos || end < lead.size()
             ? ""
             : text.substr(lead.size(), end - lead.size());
}

/// Page fixtures whose records are left incomplete on purpose: the page's
/// reading of partial data.
const std::set<std::string> kSparseFixtures = {"sparse.data.js"};

/// The golden files and every page fixture not in kSparseFixtures.
std::vector<fs::path> reportFixtures() {
  const fs::path root = fs::path(PELORIN_SOURCE_DIR) / "tests";
  std::vector<fs::path> out = {root / "fixtures/report/metrics.json",
                               root / "fixtures/report/data.js"};
  for (const auto& e : fs::directory_iterator(root / "page/fixtures")) {
    const std::string name = e.path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".data.js") == 0 &&
        !kSparseFixtures.count(name))
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReportFixtureKeys, EveryFixtureHoldsTheExportersKeysInItsOrder) {
  const Shape shape = exporterShape();
  ASSERT_EQ(shape.kind, Shape::Record);
  // The shape reaches every record the exporter writes.
  const Shape& pod = shape.members.at("nodes").element.at(0).members.at("pods").element.at(0);
  for (const char* record : {"jvm_diag", "jvm_config", "config_check"})
    EXPECT_EQ(pod.members.at(record).kind, Shape::Record) << record;
  EXPECT_EQ(pod.members.at("jvm_diag").members.at("cpu_threads").element.at(0).kind, Shape::Record);
  EXPECT_EQ(shape.members.at("flat_metrics").element.at(0).kind, Shape::Record);
  EXPECT_EQ(pod.optional, (std::set<std::string>{"cpu_throttled_pct", "cpu_throttled_ms_per_s"}));
  EXPECT_EQ(pod.members.at("jvm_config").optional,
            (std::set<std::string>{"heap_dump_dir_exists", "error_file_dir_exists"}));

  const std::vector<fs::path> files = reportFixtures();
  ASSERT_GT(files.size(), 2u) << "no page fixture found";
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    rapidjson::Document doc;
    doc.Parse(reportText(file).c_str());
    ASSERT_FALSE(doc.HasParseError()) << "not report data";
    std::vector<std::string> drift;
    findKeyDrift(doc, shape, "report", drift);
    for (const std::string& d : drift) ADD_FAILURE() << d;
  }
}

/// Replaces the first `from` in `text` with `to` (the test fails when there
/// is none).
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The comparison itself: a key missing, one too many, two swapped, or an
// optional one out of place, at any depth, is found and named by its path.
TEST(ReportFixtureKeys, DriftIsFoundAtItsPlace) {
  const Shape shape = exporterShape();
  const std::string exported = reportToJSON(everyRecordReport(true));
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    std::string path;  ///< where the drift is reported; empty: none
  };
  const std::vector<Case> cases = {
      {"as exported", [](std::string&) {}, ""},
      {"a key missing in a pod", [](std::string& t) { replaceOnce(t, "\"tcp_wait\": 0,", ""); },
       "report.nodes.n1.pods.app: keys differ"},
      {"a key renamed in a leak object",
       [](std::string& t) { replaceOnce(t, "\"inc_count\"", "\"count\""); },
       "report.nodes.n1.pods.app.jvm_diag.leak_objects[0]: keys differ"},
      {"an extra key in a flat row",
       [](std::string& t) {
         replaceOnce(t, "\"timestamp\": \"\",", "\"timestamp\": \"\", \"extra\": 1,");
       },
       "report.flat_metrics[0]: keys differ"},
      {"two keys swapped in a thread's CPU use",
       [](std::string& t) {
         replaceOnce(t, "\"cpu_ms\": 900,", "@@");
         replaceOnce(t, "\"cpu_pct\": 45,", "\"cpu_ms\": 900,");
         replaceOnce(t, "@@", "\"cpu_pct\": 45,");
       },
       "report.nodes.n1.pods.app.jvm_diag.cpu_threads[0]: keys differ"},
      {"a key missing in the JVM options",
       [](std::string& t) {
         replaceOnce(t, "\"running_flags\": \"-XX:MaxHeapSize=1073741824\",", "");
       },
       "report.nodes.n1.pods.app.jvm_config: keys differ"},
      {"an optional key out of place",
       [](std::string& t) {
         replaceOnce(t, "\"cpu_throttled_pct\": 12.5,", "");
         replaceOnce(t, "\"name\": \"app\",", "\"name\": \"app\", \"cpu_throttled_pct\": 12.5,");
       },
       "report.nodes.n1.pods.app: keys differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = exported;
    c.edit(text);
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError()) << text;
    std::vector<std::string> drift;
    findKeyDrift(doc, shape, "report", drift);
    if (c.path.empty()) {
      EXPECT_TRUE(drift.empty()) << joined(drift);
    } else {
      ASSERT_EQ(drift.size(), 1u) << joined(drift);
      EXPECT_EQ(drift[0].rfind(c.path, 0), 0u) << drift[0];
    }
  }
  // A pod without the optional members at all is as the exporter writes it.
  rapidjson::Document lean;
  lean.Parse(reportToJSON(everyRecordReport(false)).c_str());
  std::vector<std::string> drift;
  findKeyDrift(lean, shape, "report", drift);
  EXPECT_TRUE(drift.empty()) << joined(drift);
}

}  // namespace
}  // namespace pelorin
