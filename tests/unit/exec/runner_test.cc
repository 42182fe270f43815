#include "exec/runner.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <csignal>

#include "support/log_capture.h"
#include "util/interrupt.h"
#include "util/log.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;

class Runner : public testing::Test {
 protected:
  LogCapture log_;
};

// An output past its cap is kept up to there and marked; the command is
// stopped instead of being read to its end.
TEST_F(Runner, OutputPastItsCapIsCutAndMarked) {
  const auto started = Clock::now();
  ProcessOutcome o =
      runProcess({"sh", "-c", "yes line | head -c 2000000; sleep 20"}, 30, true, 1000);
  EXPECT_TRUE(o.cut);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  std::string lines;
  while (lines.size() < 1000) lines += "line\n";
  EXPECT_EQ(o.output, lines.substr(0, 1000) + std::string(kOutputCutMark));
  std::string streamed;
  ProcessOutcome s = runProcessStreaming({"sh", "-c", "yes line | head -c 5000"}, 30,
                                         [&](std::string_view piece) { streamed.append(piece); });
  EXPECT_FALSE(s.cut);
  EXPECT_EQ(streamed.size(), 5000u);
  EXPECT_EQ(runCmdWithTimeout("yes | head -c 3000", 10, 100).size(), 100 + kOutputCutMark.size());
  EXPECT_NE(log_.text.find("命令输出超过 64 MiB 上限，已截断: yes | head -c 3000"),
            std::string::npos)
      << log_.text;
}

// Once the run is interrupted, every live child is stopped and none starts
// (in a child process: the interruption is for the whole process).
TEST_F(Runner, InterruptionStopsEveryChildAndStartsNone) {
  EXPECT_EXIT(
      {
        std::thread stopper([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          noteInterrupt(SIGINT);
          stopAllChildren();
        });
        const auto started = Clock::now();
        ProcessOutcome slow = runProcess({"sh", "-c", "sleep 30"}, 60);
        const bool prompt = Clock::now() - started < std::chrono::seconds(10);
        stopper.join();
        ProcessOutcome late = runProcess({"true"}, 5);
        const bool ok = prompt && slow.signal == SIGKILL && !late.started &&
                        late.startError == "interrupted" && runInterrupted() &&
                        !sleepUnlessInterrupted(std::chrono::seconds(30));
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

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
  EXPECT_NE(log_.text.find(" ⚠️ [警告] 命令执行失败: false | err=exit status 1\n"),
            std::string::npos)
      << log_.text;
  log_.text.clear();
  EXPECT_EQ(runCmdWithTimeout("echo partial; exit 3", 5), "partial\n");
  EXPECT_NE(log_.text.find(
                "⚠️ [警告] 命令执行失败: echo partial; exit 3 | err=exit status 3\n"),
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
  EXPECT_NE(log_.text.find(
                "⚠️ [警告] 命令执行超时: echo one; echo two; sleep 30 | timeout=1s\n"),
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
  std::string out = runCmdWithTimeout("sh -c 'echo started; sleep 37; : " + marker + "' & wait", 1);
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

  auto dir =
      std::filesystem::temp_directory_path() / ("pelorin_write_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "f.txt").string();
  EXPECT_FALSE(writeFileLogged(file, "long old content", 0644).has_value());
  EXPECT_FALSE(writeFileLogged(file, "new", 0644).has_value());
  EXPECT_EQ(std::filesystem::file_size(file), 3u);  // truncated, not overwritten in place
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelorin
