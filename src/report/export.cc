/*
 * Writes a run's four result files into one directory: metrics.json, metrics.csv, data.js and
 * index.html. The JSON text is built once behind a script prefix, so metrics.json is written from
 * a view that skips the prefix, and only then is the suffix appended for data.js. metrics.csv is
 * driven by a table of columns, each pairing a header with a function that formats one cell from
 * the report and a flat metric row. A failed file is logged and does not stop the others.
 */
#include "report/export.h"

#include <cmath>

#include <fmt/format.h>

#include "exec/runner.h"
#include "report/csv_writer.h"
#include "report/page.h"
#include "report/report_json.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/paths.h"

namespace pelorin {

namespace {

// Fixed-point with 0, 1 or 2 decimals, rounded as the report page rounds
// (an exact half away from zero). A value that is not finite is written as
// 0, as in the JSON text.
std::string f0(double v) { return formatFixedHalfUp(v, 0); }
std::string f1(double v) { return formatFixedHalfUp(v, 1); }
std::string f2(double v) { return formatFixedHalfUp(v, 2); }
// Integers are written in full, without grouping or rounding.
std::string integer(int64_t v) { return fmt::format("{}", v); }
// Booleans as the lowercase words true and false.
std::string boolean(bool v) { return v ? "true" : "false"; }

/// One metrics.csv column: its header and the text of its cell in a row.
struct CsvColumn {
  std::string_view header;
  // A plain function pointer: the column lambdas capture nothing, so each converts to one.
  std::string (*cell)(const GlobalReport& report, const FlatMetric& m);
};

/// The 51 columns of metrics.csv, in file order.
const CsvColumn kCsvColumns[] = {
    {"ProcessedAt",
     [](const GlobalReport& report, const FlatMetric&) { return std::string(report.ProcessedAt); }},
    {"ScriptVersion", [](const GlobalReport& report,
                         const FlatMetric&) { return std::string(report.ScriptVersion); }},
    {"Timestamp",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.Timestamp); }},
    {"Node", [](const GlobalReport&, const FlatMetric& m) { return std::string(m.NodeName); }},
    {"Node_Cpu_Cap",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f1(m.NodeCpuCap)); }},
    {"Node_Mem_Cap",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.NodeMemCap)); }},
    {"Pod", [](const GlobalReport&, const FlatMetric& m) { return std::string(m.PodName); }},
    {"Namespace",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.Namespace); }},
    {"Pod_Started_At",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.PodStartedAt); }},
    {"Phase", [](const GlobalReport&, const FlatMetric& m) { return std::string(m.Phase); }},
    {"Restarts",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.RestartCount)); }},
    {"ExitCode",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.ExitCode)); }},
    {"Reason",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.RestartReason); }},
    {"Cpu_Req(m)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.CpuReq)); }},
    {"Cpu_Lim(m)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.CpuLim)); }},
    {"Cpu_Min(m)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.CpuMin)); }},
    {"Cpu_Max(m)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.CpuMax)); }},
    {"Prom_Cpu_30m(m)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.PromCpu30m)); }},
    {"Mem_Req(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.MemReqMB)); }},
    {"Mem_Lim(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.MemLimMB)); }},
    {"Mem_Min(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.MemMinMB)); }},
    {"Mem_Max(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.MemMaxMB)); }},
    {"Prom_Restarts_30m",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.PromRestarts)); }},
    {"Disk_Usage(%)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f1(m.DiskUsagePct)); }},
    {"TCP_Est",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.TcpEst)); }},
    {"TCP_Wait",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.TcpCloseWait)); }},
    {"YGC_Total",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.Gc.YGCTotal)); }},
    {"FGC_Total",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.Gc.FGCTotal)); }},
    {"YGC",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.Gc.YGCDelta)); }},
    {"FGC",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(integer(m.Gc.FGCDelta)); }},
    {"OldGen(%)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f1(m.Gc.OldGenPct)); }},
    {"Meta(%)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f1(m.Gc.MetaUsagePct)); }},
    {"Deadlock",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(boolean(m.HasDeadlock)); }},
    {"Leak",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(boolean(m.HasLeak)); }},
    {"OS_Error",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(boolean(m.HasOSError)); }},
    {"JVM_Source",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.JvmSource); }},
    {"JVM_Container",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.JvmContainer); }},
    {"Xms(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.JvmXmsMB)); }},
    {"Xmx(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.JvmXmxMB)); }},
    {"MetaSize(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.JvmMetaSizeMB)); }},
    {"MetaMax(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.JvmMetaMaxMB)); }},
    {"JvmMaxMem(MB)",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f0(m.JvmMaxMemMB)); }},
    {"Mem_Limit_Request_Ratio",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f2(m.MemLimitReqRatio)); }},
    {"Cpu_Limit_Request_Ratio",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f2(m.CpuLimitReqRatio)); }},
    {"Node_Limit_Request_Ratio",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f2(m.NodeLimitReqRatio)); }},
    {"Node_Limit_Capacity_Ratio",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(f2(m.NodeLimitCapRatio)); }},
    {"Node_Mem_Pressure(%)",
     [](const GlobalReport&, const FlatMetric& m) {
       // This percentage keeps one decimal like the other percentage columns, while the ratio
       // columns above keep two.
       return std::string(f1(m.NodeMemPressurePct));
     }},
    {"ConfigRisk",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(boolean(m.ConfigRisk)); }},
    {"ConfigRiskMsg",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.ConfigRiskMsg); }},
    {"DiagLevel",
     [](const GlobalReport&, const FlatMetric& m) { return std::string(m.DiagLevel); }},
    {"DiagMsg", [](const GlobalReport&, const FlatMetric& m) { return std::string(m.DiagMsg); }},
};

/// Writes metrics.csv: byte-order mark, header, one row per flat metric.
std::optional<std::string> writeMetricsCSV(const GlobalReport& report, const std::string& path) {
  // The file is created or truncated with private permissions; an open failure is kept inside the
  // writer, so the writes below do nothing and close reports it.
  CsvFileWriter csv(path, kPrivateFilePerm);
  // The byte-order mark goes through writeRaw, which adds the bytes as they are, where writeRecord
  // would treat them as a field.
  csv.writeRaw("\xEF\xBB\xBF");
  std::vector<std::string> fields;
  // The header row comes from the same table as the cells, so headers and cells cannot drift
  // apart.
  for (const CsvColumn& c : kCsvColumns) fields.emplace_back(c.header);
  csv.writeRecord(fields);
  // An absent FlatMetrics list yields a file with only the header.
  if (report.FlatMetrics) {
    for (const FlatMetric& m : *report.FlatMetrics) {
      // One vector is reused for every row; clearing it keeps the capacity it reached for 51
      // strings.
      fields.clear();
      for (const CsvColumn& c : kCsvColumns) fields.push_back(c.cell(report, m));
      csv.writeRecord(fields);
    }
  }
  // close flushes what is left and returns the first error of open, write or close.
  return csv.close();
}

}  // namespace

void exportResultsTo(const GlobalReport& report, const std::string& dir) {
  // data.js is the JSON text with a prefix and a suffix: build it once, in
  // place, and write metrics.json from the middle of it.
  constexpr std::string_view kPrefix = "const reportData = ";
  constexpr std::string_view kSuffix = ";\n";
  // script starts with kPrefix and goes on with the report's JSON text, so the JSON begins at
  // offset kPrefix.size().
  std::string script = reportToJSONAfter(report, std::string(kPrefix), kSuffix.size());
  // The view aliases script, so it must be used before script grows: appending the suffix may
  // reallocate and leave the view dangling.
  std::string_view json = std::string_view(script).substr(kPrefix.size());

  // Each failure is only logged; the function goes on to the next file and returns nothing.
  if (auto err = writeFileLogged(joinPath(dir, "metrics.json"), json, kPrivateFilePerm)) {
    logf("⚠️ [警告] 写入 metrics.json 失败: {}", *err);
  }
  // metrics.csv reads report.FlatMetrics directly, not the JSON text.
  if (auto err = writeMetricsCSV(report, joinPath(dir, "metrics.csv"))) {
    logf("⚠️ [警告] 写入 metrics.csv 失败: {}", *err);
  }
  // The suffix is appended only after metrics.json was written from the view; script now holds
  // prefix, JSON and ";\n".
  script += kSuffix;
  if (auto err = writeFileLogged(joinPath(dir, "data.js"), script, kPrivateFilePerm)) {
    logf("⚠️ [警告] 写入 data.js 失败: {}", *err);
  }
  // index.html does not depend on the report; it is written from reportPage alone.
  if (auto err = writeFileLogged(joinPath(dir, "index.html"), reportPage(), kPrivateFilePerm)) {
    logf("⚠️ [警告] 写入 index.html 失败: {}", *err);
  }
}

// Writes into the run's report directory; exportResultsTo takes any directory, so it can also be
// called without a RunContext.
void exportResults(const GlobalReport& report, const RunContext& ctx) {
  exportResultsTo(report, ctx.reportDir);
}

}  // namespace pelorin
