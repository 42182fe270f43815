/*
 * Checks that streaming runs hand output over in pieces as it arrives, and that those pieces match
 * the captured run's output, exit status and warning text. It also checks that a streaming run's
 * time limit still kills the command promptly.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "exec/runner.h"
#include "support/log_capture.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;

// The streamed pieces make up exactly what the captured run returns, with the
// same outcome and the same warnings.
TEST(RunnerStreaming, PiecesAddUpToTheCapturedOutput) {
  LogCapture log;
  // The 300000 'x' bytes plus the 5 bytes of "tail\n" make the 300005 checked below, and exit 3
  // gives a failure status to report.
  const std::string line = "head -c 300000 /dev/zero | tr '\\0' 'x'; printf 'tail\\n'; exit 3";
  std::string pieces;
  size_t count = 0;
  ProcessOutcome streamed = runProcessStreaming({"sh", "-c", line}, 5, [&](std::string_view p) {
    pieces.append(p);
    ++count;
  });
  ProcessOutcome captured = runProcess({"sh", "-c", line}, 5);
  EXPECT_EQ(pieces, captured.output);
  EXPECT_EQ(pieces.size(), 300005u);
  EXPECT_GT(count, 1u) << "handed over as it arrives, not at the end";
  // The streaming outcome keeps no output of its own; everything went to the callback.
  EXPECT_EQ(streamed.output, "");
  EXPECT_EQ(streamed.exitStatus, 3);
  EXPECT_EQ(failureText(streamed), "exit status 3");

  std::string got;
  runCmdStreaming("echo partial; exit 3", 5, [&](std::string_view p) { got.append(p); });
  EXPECT_EQ(got, "partial\n");
  EXPECT_NE(log.text.find(
                "⚠️ [警告] 命令执行失败: echo partial; exit 3 | err=exit status 3\n"),
            std::string::npos)
      << log.text;
}

TEST(RunnerStreaming, TimeLimitStillKillsAndReturnsPromptly) {
  LogCapture log;
  std::string got;
  auto start = Clock::now();
  // The one-second limit kills the sleep, but the line already echoed still reaches the callback.
  runCmdStreaming("echo one; sleep 30", 1, [&](std::string_view p) { got.append(p); });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(got, "one\n");
  EXPECT_NE(log.text.find("⚠️ [警告] 命令执行超时: echo one; sleep 30 | timeout=1s\n"),
            std::string::npos)
      << log.text;
}

}  // namespace
}  // namespace pelorin
