// pelorin diff: report directories refused or read, and the program's
// status, output and files for the subcommand.
#include "app/diff_command.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/kit.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using pelorin::testing::readFile;
using pelorin::testing::TempDir;
using pelorin::testing::writeFile;

// PELORIN_SOURCE_DIR is a string macro joined to the literal at compile time, so kFixtures ends in
// a slash and a fixture name is appended to it directly.
const std::string kFixtures = PELORIN_SOURCE_DIR "/tests/fixtures/compare/";

/// The fixture report directory `name` copied into `dir`.
std::string copyFixture(const TempDir& dir, const std::string& name) {
  // The copy lands at an absolute path under the temporary directory, and that path is returned.
  // Only metrics.json is copied, since it is the file the refusal cases and the subcommand read.
  const std::string to = dir.path() + "/" + name;
  // std::filesystem::copy_file does not make parent directories, so the report directory is
  // created first.
  fs::create_directories(to);
  // With default options copy_file throws if the target already exists, so one TempDir can take
  // each fixture name only once.
  fs::copy_file(kFixtures + name + "/metrics.json", to + "/metrics.json");
  return to;
}

// Each kind of refusal is covered here: a missing path, a plain file, no metrics.json, a
// metrics.json that cannot be read, JSON without the report keys, and JSON that does not parse.
TEST(ReadReportDir, RefusedDirectoriesSayWhy) {
  TempDir tmp;
  const std::string base = tmp.path();
  writeFile(base + "/plain-file", "x");
  fs::create_directories(base + "/empty");
  // Making metrics.json a directory means the name exists but reading it fails, so the operating
  // system's "Is a directory" text ends up in the error.
  fs::create_directories(base + "/metrics-is-dir/metrics.json");
  const std::string notReport = copyFixture(tmp, "not_report");
  const std::string broken = copyFixture(tmp, "broken");
  struct Case {
    std::string dir, error;
  } cases[] = {
      {base + "/missing", "❌ [错误] 报告目录不存在: " + base + "/missing"},
      {base + "/plain-file", "❌ [错误] 不是目录: " + base + "/plain-file"},
      {base + "/empty", "❌ [错误] " + base + "/empty 中没有 metrics.json，不是 Pelorin 报告目录"},
      {base + "/metrics-is-dir",
       "❌ [错误] 无法读取 " + base + "/metrics-is-dir/metrics.json: Is a directory"},
      {notReport,
       "❌ [错误] " + notReport +
           " 不是 Pelorin 报告目录: metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes"},
      {broken, "❌ [错误] " + broken + " 不是 Pelorin 报告目录: metrics.json 不是有效的 JSON"},
  };
  // Every refused directory must give no report and exactly the expected text, and that text
  // embeds the path just as it was passed in.
  for (const auto& c : cases) {
    ReportDirRead r = readReportDir(c.dir);
    EXPECT_FALSE(r.report) << c.dir;
    EXPECT_EQ(r.error, c.error);
  }
  // A report from an older script version is still accepted, and its scriptVersion is read out of
  // metrics.json.
  ReportDirRead ok = readReportDir(copyFixture(tmp, "old_version"));
  ASSERT_TRUE(ok.report) << ok.error;
  EXPECT_EQ(ok.report->scriptVersion, "v1.1.2");
}

// A status of -1 marks a process that did not exit normally, so a crash can never pass for a real
// exit status.
struct Outcome {
  int status = -1;
  std::string out, err;
};

/// Runs "pelorin diff ARGS" in `dir`.
Outcome runDiff(const TempDir& dir, const std::string& args) {
  // The shell first changes into the temporary directory, so relative report names in ARGS and the
  // out.txt and err.txt redirections all resolve there.
  const std::string command =
      "cd '" + dir.path() + "' && '" PELORIN_BINARY "' diff " + args + " >out.txt 2>err.txt";
  int raw = std::system(command.c_str());
  Outcome o;
  // WEXITSTATUS is only meaningful when WIFEXITED holds, so a process killed by a signal is given
  // -1.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = readFile(dir.path() + "/out.txt");
  o.err = readFile(dir.path() + "/err.txt");
  return o;
}

// The second argument is the newer report, and only that directory receives diff.html and
// diff.json.
TEST(DiffCommand, WritesTheFilesIntoTheNewerReport) {
  TempDir tmp;
  copyFixture(tmp, "before");
  copyFixture(tmp, "after");
  Outcome o = runDiff(tmp, "before after");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // An rfind starting at position 0 equal to 0 is a starts-with check on the header lines.
  EXPECT_EQ(o.out.rfind("Pelorin 报告对比\n  旧: before  (版本 v1.1.3, 时间 20261217_100000)\n", 0),
            0u)
      << o.out;
  EXPECT_NE(o.out.find("消失  Pod shop/api-1  deadlock"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  📁 已写入: after/diff.html 与 after/diff.json\n"), std::string::npos);
  const std::string json = readFile(tmp.path() + "/after/diff.json");
  const std::string page = readFile(tmp.path() + "/after/diff.html");
  EXPECT_NE(json.find("\"code\": \"deadlock\""), std::string::npos);
  // The whole diff.json text must appear verbatim inside diff.html.
  EXPECT_NE(page.find(json), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.path() + "/before/diff.json"));
  // The reports themselves are left as they were.
  EXPECT_EQ(readFile(tmp.path() + "/after/metrics.json"),
            readFile(kFixtures + "after/metrics.json"));
}

// Usage mistakes exit with 2, -h exits with 0 and prints the usage to stderr, and refused
// directories exit with 1. In each case stdout stays empty.
TEST(DiffCommand, StatusForRefusalsAndUsage) {
  TempDir tmp;
  copyFixture(tmp, "after");
  copyFixture(tmp, "not_report");
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"", 2, "用法: pelorin diff <旧报告目录> <新报告目录>\n"},
      {"after", 2, "用法: pelorin diff <旧报告目录> <新报告目录>\n"},
      {"after after after", 2, "用法: pelorin diff <旧报告目录> <新报告目录>\n"},
      {"-h", 0, "用法: pelorin diff <旧报告目录> <新报告目录>\n"},
      {"nowhere after", 1, "❌ [错误] 报告目录不存在: nowhere\n"},
      // Both refusals are named at once.
      {"not_report gone", 1,
       "❌ [错误] not_report 不是 Pelorin 报告目录: metrics.json 中没有 Pelorin 报告应有的 "
       "script_version 与 nodes\n❌ [错误] 报告目录不存在: gone\n"},
  };
  for (const auto& c : cases) {
    Outcome o = runDiff(tmp, c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
  }
  // No refusal may leave a diff.json behind in the newer report.
  EXPECT_FALSE(fs::exists(tmp.path() + "/after/diff.json"));
}

TEST(DiffCommand, UnwritableNewerReportIsAWarningAndStatus1) {
  TempDir tmp;
  copyFixture(tmp, "before");
  copyFixture(tmp, "after");
  fs::create_directories(tmp.path() + "/after/diff.json");  // a directory where the file goes
  Outcome o = runDiff(tmp, "before after");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("deadlock"), std::string::npos);  // the table is shown all the same
  // The failed write is only a warning: the table is still printed and the status becomes 1, not
  // the usage status 2.
  EXPECT_EQ(
      o.err,
      "⚠️ [警告] 写入 after/diff.json 失败: write file after/diff.json: Is a directory\n");
  // diff.html is still written even though diff.json could not be.
  EXPECT_TRUE(fs::is_regular_file(tmp.path() + "/after/diff.html"));
}

}  // namespace
}  // namespace pelorin
