#include "exec/runner.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "util/log.h"
#include "support/log_capture.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;

class Runner : public testing::Test {
 protected:
  LogCapture log_;
};

TEST_F(Runner, StandardErrorIsDiscardedUnlessJoined) {
  EXPECT_EQ(runCmd("echo oops >&2"), "");
  EXPECT_EQ(runCmd("echo oops >&2 2>&1"), "");
  EXPECT_EQ(runCmd("(echo oops >&2) 2>&1"), "oops\n");
  EXPECT_EQ(runCmdWithTimeout("(echo oops >&2) 2>&1", 5), "oops\n");
  EXPECT_EQ(runCmd("printf 'a\\n\\n b '"), "a\n\n b ");  // neither trimmed nor split
  EXPECT_EQ(log_.text, "");
}

TEST_F(Runner, FailuresAreLoggedWithTheirStatus) {
  EXPECT_EQ(runCmd("false"), "");
  EXPECT_NE(log_.text.find(" ⚠️ [警告] 命令执行失败: false | err=exit status 1\n"), std::string::npos)
      << log_.text;
  log_.text.clear();
  EXPECT_EQ(runCmdWithTimeout("echo partial; exit 3", 5), "partial\n");
  EXPECT_NE(log_.text.find("⚠️ [警告] 命令执行失败: echo partial; exit 3 | err=exit status 3\n"),
            std::string::npos)
      << log_.text;
  log_.text.clear();
  runCmd("kill -9 $$");
  EXPECT_NE(log_.text.find("| err=signal: killed\n"), std::string::npos) << log_.text;
  log_.text.clear();
  std::string noStdin = runCmdWithTimeout("cat; echo done", 5);  // stdin is the null device
  EXPECT_EQ(noStdin, "done\n");
}

TEST_F(Runner, TimeLimitReturnsTheLinesSoFar) {
  auto start = Clock::now();
  std::string out = runCmdWithTimeout("echo one; echo two; sleep 30", 1);
  auto took = Clock::now() - start;
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_NE(log_.text.find("⚠️ [警告] 命令执行超时: echo one; echo two; sleep 30 | timeout=1s\n"),
            std::string::npos)
      << log_.text;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));  // near the limit, far from the sleep
}

TEST_F(Runner, TimeLimitKillsTheWholeGroup) {
  // The grandchild keeps the output pipe open and outlives its shell unless
  // the whole process group is killed.
  const std::string marker = "pelorin_orphan_marker_" + std::to_string(::getpid());
  auto start = Clock::now();
  std::string out =
      runCmdWithTimeout("sh -c 'echo started; sleep 37; : " + marker + "' & wait", 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out, "started\n");
  EXPECT_NE(log_.text.find("命令执行超时"), std::string::npos);
  // "[p]..." matches the grandchild's command line but not pgrep's own shell.
  std::string left;
  for (int i = 0; i < 20; ++i) {
    left = runCmd("pgrep -f '[p]" + marker.substr(1) + "' || true");
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(left, "") << "orphan left behind";
  if (!left.empty()) runCmd("pkill -f '[p]" + marker.substr(1) + "' || true");
}

TEST_F(Runner, WriteFileReportsTheReason) {
  const std::string path = "/nonexistent_pelorin_dir/x/metrics.json";
  auto err = writeFileLogged(path, "data", 0644);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "write file " + path + ": No such file or directory");
  EXPECT_EQ(log_.text, "");  // the caller logs it

  auto dir = std::filesystem::temp_directory_path() /
             ("pelorin_write_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "f.txt").string();
  EXPECT_FALSE(writeFileLogged(file, "long old content", 0644).has_value());
  EXPECT_FALSE(writeFileLogged(file, "new", 0644).has_value());
  EXPECT_EQ(std::filesystem::file_size(file), 3u);  // truncated, not overwritten in place
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelorin
