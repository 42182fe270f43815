// The run log on the console and in the log file, written from many threads
// at once.
#include "util/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/kit.h"
#include "support/log_capture.h"

namespace pelorin {
namespace {

TEST(LogToStdoutAndFile, ConcurrentEntriesArriveWholeOnceAndInOrderInBoth) {
  testing::TempDir dir;
  const std::string consolePath = dir.path() + "/console.txt";
  const std::string filePath = dir.path() + "/run.log";
  std::fflush(stdout);
  int savedStdout = ::dup(1);
  ASSERT_GE(savedStdout, 0);
  int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console, 0);
  ::dup2(console, 1);
  ::close(console);
  int fileFd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::FILE* file = ::fdopen(fileFd, "a");
  ASSERT_NE(file, nullptr);

  constexpr int kThreads = 8, kLines = 1500;
  logToStdoutAndFile(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n)
        if (n % 2)
          logLine("thread " + std::to_string(t) + " line " + std::to_string(n));
        else
          logf("thread {} line {}", t, n);
    });
  for (auto& th : threads) th.join();
  logLine("last");  // written before logLine returns
  std::string consoleText = testing::readFile(consolePath);
  std::string fileText = testing::readFile(filePath);
  logToBuffer(nullptr);
  ::dup2(savedStdout, 1);
  ::close(savedStdout);
  std::fclose(file);

  EXPECT_EQ(consoleText, fileText);
  std::vector<int> next(kThreads, 0);
  size_t pos = 0, lines = 0;
  while (pos < fileText.size()) {
    size_t nl = fileText.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = fileText.substr(pos, nl - pos);
    pos = nl + 1;
    ++lines;
    ASSERT_GT(line.size(), 20u) << line;
    ASSERT_EQ(line[4], '/');
    ASSERT_EQ(line[19], ' ');
    std::string text = line.substr(20);
    if (text == "last") {
      EXPECT_EQ(pos, fileText.size());
      continue;
    }
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(n, next[t]) << line;
    next[t] = n + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines + 1));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
}

// One entry is one line on the terminal: what came from the cluster is shown
// with its controls escaped, and a message past 16 KiB is cut at a
// character boundary with its length said.
TEST(LogLine, EscapedAndCutAtItsCap) {
  const std::string wide = "中";  // three bytes: 16 KiB falls inside one of them
  const struct {
    std::string message, want;
  } cases[] = {
      {"x\x1b]0;PWNED\x07\x1b[2J \u202eexe", "x\\x1b]0;PWNED\\a\\x1b[2J \\u202eexe\n"},
      {"two\nlines", "two\\nlines\n"},
      {std::string(16 * 1024, 'a'), std::string(16 * 1024, 'a') + "\n"},
      {std::string(16 * 1024 + 1, 'a'),
       std::string(16 * 1024, 'a') + " …[已截断，原长 16385 字节]\n"},
      {std::string(16 * 1024 - 1, 'a') + wide + std::string(30'000'000, 'b'),
       std::string(16 * 1024 - 1, 'a') + " …[已截断，原长 30016386 字节]\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    logLine(c.message);
    EXPECT_EQ(log.messages(), c.want) << c.message.substr(0, 40);
    log.text.clear();
    logf("{}", c.message);
    EXPECT_EQ(log.messages(), c.want) << c.message.substr(0, 40);
  }
}

}  // namespace
}  // namespace pelorin
