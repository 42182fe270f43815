/*
 * Implements the diff subcommand: readReportDir checks a directory and parses its metrics.json
 * into a ReportSnapshot or one refusal line, and runDiffCommand reads both sides, reports the
 * refusals, compares the reports, prints the table and writes diff.json and diff.html into the
 * newer directory. The HTML page is built from the JSON text, so the JSON is made first.
 */
#include "app/diff_command.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "compare/diff_output.h"
#include "compare/report_diff.h"
#include "exec/runner.h"
#include "util/paths.h"

namespace pelorin {
namespace {

constexpr std::string_view kUsageLine = "用法: pelorin diff <旧报告目录> <新报告目录>\n";

// Flushes after each write so the text is out before the next step, even on a buffered stream.
void printTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

ReportDirRead refused(std::string line) { return {std::nullopt, std::move(line)}; }

/// The refusal for a directory that stat() could not look at or that is no directory.
std::optional<std::string> dirProblem(const std::string& dir) {
  struct stat st {};
  // A missing directory gets its own line; any other stat failure, such as a refused permission,
  // is reported with strerror.
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return fmt::format("❌ [错误] 报告目录不存在: {}", dir);
    return fmt::format("❌ [错误] 无法访问报告目录 {}: {}", dir, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fmt::format("❌ [错误] 不是目录: {}", dir);
  return std::nullopt;
}

DiffSide sideOf(const std::string& dir, const ReportSnapshot& report) {
  return {dir, report.scriptVersion, report.processedAt};
}

/// Writes one output file; the warning line on failure.
std::optional<std::string> writeOutput(const std::string& path, std::string_view data) {
  if (auto err = writeFileLogged(path, data, kPrivateFilePerm))
    return fmt::format("⚠️ [警告] 写入 {} 失败: {}", path, *err);
  return std::nullopt;
}

}  // namespace

ReportDirRead readReportDir(const std::string& dir) {
  if (auto problem = dirProblem(dir)) return refused(*problem);
  const std::string path = joinPath(dir, "metrics.json");
  struct stat st {};
  // Only a missing file gets the "no metrics.json" line; other stat failures fall through so that
  // readWholeFile's errno names the cause.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
    return refused(fmt::format("❌ [错误] {} 中没有 metrics.json，不是 Pelorin 报告目录", dir));
  std::optional<std::string> text = readWholeFile(path);
  if (!text) return refused(fmt::format("❌ [错误] 无法读取 {}: {}", path, std::strerror(errno)));
  SnapshotRead read = readReportSnapshot(*text);
  if (!read.report)
    return refused(fmt::format("❌ [错误] {} 不是 Pelorin 报告目录: {}", dir, read.error));
  return {std::move(read.report), ""};
}

int runDiffCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    printTo(stderr, std::string(kUsageLine));
    return 0;
  }
  if (args.size() != 2) {
    printTo(stderr, std::string(kUsageLine));
    return 2;
  }
  ReportDirRead before = readReportDir(args[0]);
  ReportDirRead after = readReportDir(args[1]);
  bool refusedAny = false;
  // Both directories are read before any refusal is printed, so one run names every bad directory.
  for (const ReportDirRead* r : {&before, &after}) {
    if (r->report) continue;
    printTo(stderr, r->error + "\n");
    refusedAny = true;
  }
  if (refusedAny) return 1;

  const ReportDiff diff = compareReports(*before.report, *after.report);
  const DiffSide was = sideOf(args[0], *before.report), is = sideOf(args[1], *after.report);
  printTo(stdout, diffTable(diff, was, is));
  const std::string json = diffJSON(diff, was, is);
  int status = 0;
  // A failed write of one file does not stop the other; either failure sets the status to 1 and
  // suppresses the written-files line.
  for (const auto& [name, data] :
       {std::pair<std::string, std::string>{"diff.json", json}, {"diff.html", diffPage(json)}}) {
    if (auto warning = writeOutput(joinPath(args[1], name), data)) {
      printTo(stderr, *warning + "\n");
      status = 1;
    }
  }
  if (status == 0)
    printTo(stdout, fmt::format("  📁 已写入: {} 与 {}\n", joinPath(args[1], "diff.html"),
                                joinPath(args[1], "diff.json")));
  return status;
}

}  // namespace pelorin
