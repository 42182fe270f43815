/*
 * Covers path handling and the per-run directory setup. cleanPath and joinPath work on text alone,
 * and readWholeFile returns a file's full bytes or nullopt. setupDirectories makes the report, raw
 * and logs directories under an output directory with private modes, claims a unique run name, and
 * opens the run's log file. The fixture isolates each test in a process-specific directory with
 * umask 0 and captures log output.
 */
#include "util/paths.h"
#include "app/output_tree.h"

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/kit.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

// ".." above the root of an absolute path is dropped, while a relative path keeps it. An empty
// input cleans to ".".
TEST(CleanPath, LexicalRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b", "a/b"},
      {"a//b/", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/b/../..", "."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"output/pelorin_report_1/raw", "output/pelorin_report_1/raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(ReadWholeFile, ContentOrAbsent) {
  testing::TempDir dir;
  const std::string path = dir / "f.txt";
  std::string content(200000, 'a');
  // The length argument keeps the embedded NUL, which a C-string constructor would cut off at.
  content += std::string("\n\0end", 5);
  { std::ofstream(path, std::ios::binary) << content; }
  EXPECT_EQ(readWholeFile(path), content);
  { std::ofstream(path, std::ios::binary); }
  EXPECT_EQ(readWholeFile(path), "");
  EXPECT_EQ(readWholeFile(dir.path() + "/missing"), std::nullopt);
  EXPECT_EQ(readWholeFile(dir.path()), std::nullopt) << "a directory";
  // Files whose size the kernel reports as 0 are read to their end all the same.
  std::optional<std::string> status = readWholeFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(joinPath("/data/diag/", "logs"), "/data/diag/logs");
  EXPECT_EQ(joinPath("", "logs"), "logs");
  EXPECT_EQ(joinPath("a", ""), "a");
  // Unlike cleanPath(""), joining two empty parts gives "" and not ".".
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(joinPath("a/b", "../c"), "a/c");
}

class SetupDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing a directory.
    base_ = fs::temp_directory_path() / ("pelorin_paths_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    // With umask 0 the modes seen on disk are exactly the ones the code asked for. TearDown
    // restores the old mask.
    oldMask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(base_);
  }
  static unsigned permsOf(const fs::path& p) {
    struct stat st;
    // 07777 keeps the permission bits plus setuid, setgid and sticky. A stat failure reads as 0,
    // which no expected mode equals.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  fs::path base_;
  LogCapture log_;
  mode_t oldMask_ = 0;
};

TEST_F(SetupDirectories, MakesTheTreeUnderTheGivenDirectory) {
  // The trailing slash on the output directory must not show up doubled in the returned paths.
  RunDirs dirs = setupDirectories((base_ / "d" / "").string(), "20260102_030405");
  EXPECT_EQ(dirs.reportDir, (base_ / "d" / "pelorin_report_20260102_030405").string());
  EXPECT_EQ(dirs.rawDir, dirs.reportDir + "/raw");
  EXPECT_TRUE(fs::is_directory(dirs.rawDir));
  // Private to the user who ran it (the fixture's umask is 0).
  EXPECT_EQ(permsOf(dirs.rawDir), 0700u);
  EXPECT_EQ(permsOf(dirs.reportDir), 0700u);
  EXPECT_EQ(permsOf(base_ / "d" / "logs"), 0700u);
  fs::path logFile = base_ / "d" / "logs" / "pelorin_20260102_030405.log";
  EXPECT_EQ(permsOf(logFile), 0600u);
  EXPECT_FALSE(fs::exists(base_ / "d" / "output"));
  // The log is empty because setupDirectories has switched logging to the new file.
  EXPECT_EQ(log_.text, "");  // nothing logged before the switch reaches the file

  logLine("first entry");
  // Logging is switched back to the capture buffer before the file is read.
  logToBuffer(&log_.text);
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" first entry\n"), std::string::npos);
  // The timestamp prefix is 19 characters plus a space, so the message starts at offset 20.
  EXPECT_EQ(text.str().find("first entry"), 20u);  // "YYYY/MM/DD HH:MM:SS " before it
}

// Runs that share a timestamp get suffixes _2, _3 and so on, on both the report directory and the
// log file.
TEST_F(SetupDirectories, RunsInTheSameSecondGetTheirOwnDirectoryAndLog) {
  const std::string outDir = (base_ / "d").string();
  const std::string stamp = "20260102_030405";
  std::vector<std::string> reports;
  for (int run = 1; run <= 3; ++run) {
    RunDirs dirs = setupDirectories(outDir, stamp);
    logLine("entry of run " + std::to_string(run));
    reports.push_back(dirs.reportDir);
    EXPECT_TRUE(fs::is_directory(dirs.rawDir)) << dirs.rawDir;
  }
  logToBuffer(&log_.text);
  const fs::path d = base_ / "d";
  EXPECT_EQ(reports, (std::vector<std::string>{(d / "pelorin_report_20260102_030405").string(),
                                               (d / "pelorin_report_20260102_030405_2").string(),
                                               (d / "pelorin_report_20260102_030405_3").string()}));
  const struct {
    const char* file;
    const char* entry;
  } logs[] = {{"pelorin_20260102_030405.log", "entry of run 1"},
              {"pelorin_20260102_030405_2.log", "entry of run 2"},
              {"pelorin_20260102_030405_3.log", "entry of run 3"}};
  for (const auto& l : logs) {
    std::ifstream in(d / "logs" / l.file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(l.entry), std::string::npos) << l.file;
    // find equal to rfind means the text occurs exactly once, so each run wrote only to its own
    // log.
    EXPECT_EQ(text.str().find("entry of run"), text.str().rfind("entry of run")) << l.file;
  }
  // A different second starts again without a suffix.
  EXPECT_EQ(claimRunName(d.string(), "20260102_030406"), "20260102_030406");
  EXPECT_TRUE(fs::is_directory(d / "pelorin_report_20260102_030406"));
}

// A path under a regular file makes all three steps fail in turn: the logs directory, the report
// directory, and opening the log file. Each gives its own warning.
TEST_F(SetupDirectories, ThreeWarningsWhenNothingCanBeMade) {
  std::ofstream(base_ / "file") << "x";
  const std::string sub = (base_ / "file" / "sub").string();
  setupDirectories(sub, "20260102_030405");
  logToBuffer(&log_.text);
  const std::string want = "⚠️ [警告] 创建日志目录失败: mkdir " +
                           (base_ / "file").string() + ": Not a directory\n";
  EXPECT_NE(log_.text.find(want), std::string::npos) << log_.text;
  EXPECT_NE(log_.text.find("⚠️ [警告] 创建报告目录失败: mkdir "), std::string::npos)
      << log_.text;
  EXPECT_NE(
      log_.text.find("⚠️ [警告] 打开日志文件失败，将仅输出到控制台: open " +
                     sub + "/logs/pelorin_20260102_030405.log: "),
      std::string::npos)
      << log_.text;
}

// The failing component is the first one, so the error names base_/file and not the 100,000-level
// path.
TEST_F(SetupDirectories, DeepPathIsSafe) {
  // 100,000 levels below a regular file: refused at once, without deep recursion.
  std::ofstream(base_ / "file") << "x";
  std::string deep = (base_ / "file").string();
  for (int i = 0; i < 100000; ++i) deep += "/d";
  setupDirectories(deep, "20260102_030405");
  logToBuffer(&log_.text);
  EXPECT_NE(
      log_.text.find("创建日志目录失败: mkdir " + (base_ / "file").string() + ": Not a directory"),
      std::string::npos);
}

}  // namespace
}  // namespace pelorin
