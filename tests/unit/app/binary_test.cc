// The program as a whole, run in a scratch directory with a search path that
// holds only "sh" (so no kubectl can be found) unless a test lends it the
// stand-in kubectl.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/config.h"
#include "support/kit.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

// Outcome of one program run. status is the exit code, or 128 plus the signal number if the child
// was killed, and -1 until set. out and err hold whatever the program wrote to stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Reads a whole file as raw bytes. run uses it to pick up the captured out and err files after the
// child has exited.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists every entry under root, directories included, as a path relative to root, in sorted order.
// Sorting makes positions fixed: config.yaml comes before logs, logs before logs/..., and output
// before output/.... An empty directory gives an empty vector.
std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

class Binary : public ::testing::Test {
 protected:
  // Each test gets its own tree, named by pid and test name, so parallel runs do not share files.
  // remove_all clears anything left over from an earlier run with the same name. bin holds only
  // the sh link, and the environment is only PATH and TZ. TZ=UTC pins the time zone of the
  // timestamps the program prints.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("pelorin_binary_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "io");
    fs::create_directories(root_ / "work");
    fs::create_symlink("/bin/sh", root_ / "bin" / "sh");
    work_ = root_ / "work";
    env_ = {"PATH=" + (root_ / "bin").string(), "TZ=UTC"};
  }
  void TearDown() override { fs::remove_all(root_); }

  /// Runs the program as "./pelorin ARGS" in the work directory.
  RunResult run(const std::vector<std::string>& args, std::string argv0 = "./pelorin") {
    const fs::path outPath = root_ / "io" / "out", errPath = root_ / "io" / "err";
    std::vector<std::string> argvText{argv0};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(work_.c_str()) != 0) ::_exit(126);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(PELORIN_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    RunResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 11 is reported as 139, so a crash can never look like status 0, 1
    // or 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }

  /// Puts `kubectl` (set up in this process) first on the program's search
  /// path, with the usual tools behind it for the stand-in's own use.
  void lend(const pelorin::testing::FakeKubectl& kubectl) {
    // Replaces env_ as a whole, so it must come before the run calls it should affect. The fake's
    // bin comes first on PATH, then the sh directory, then the system directories. FAKE_KUBE_DIR
    // gives the fake its own directory.
    env_ = {"PATH=" + kubectl.dir() + "/bin:" + (root_ / "bin").string() + ":/usr/bin:/bin",
            "TZ=UTC", "FAKE_KUBE_DIR=" + kubectl.dir()};
  }

  fs::path root_, work_;
  std::vector<std::string> env_;
};

// Exact usage text the program writes to stderr, kept beside the tests.
const std::string kUsageFile = PELORIN_SOURCE_DIR "/tests/unit/app/testdata/usage_pelorin.txt";

// -v wins over -n, -d and an absolute argv0. The program prints three lines to stdout (version,
// build time, seven-hex-digit commit), writes nothing to stderr, exits 0, and creates no out
// directory.
TEST_F(Binary, VersionPrintsThreeLinesAndMakesNothing) {
  RunResult r = run({"-n", "x", "-v", "-d", "out"}, "/some/where/pelorin");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::regex want(
      "pelorin version v1\\.1\\.3\n"
      "build time: \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}[+-]\\d{4}\n"
      "git commit: [0-9a-f]{7}\n");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  EXPECT_TRUE(listTree(work_).empty());
}

// -h wins over -v: usage goes to stderr with an empty stdout and status 0. Each flag error exits 2
// and writes its one line followed by the same usage text.
TEST_F(Binary, HelpAndErrorRows) {
  const std::string usage = slurp(kUsageFile);
  ASSERT_FALSE(usage.empty());
  RunResult help = run({"-v", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, usage);

  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-t", "abc"}, "invalid value \"abc\" for flag -t: parse error"},
      {{"-t", std::string(100, '7')},
       "invalid value \"" + std::string(100, '7') + "\" for flag -t: value out of range"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-v=2"}, "invalid boolean value \"2\" for -v: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + "\n" + usage);
  }
  // None of the help or error runs may leave anything in the work directory.
  EXPECT_TRUE(listTree(work_).empty());

  // The usage example line uses "./" plus the base name of argv0, so ./bin/tool shows as ./tool.
  RunResult named = run({"-h"}, "./bin/tool");
  EXPECT_NE(named.err.find("  ./tool -n default -p user\n"), std::string::npos);
}

// With no arguments and no config.yaml, the program prints usage and a notice, writes the 312-byte
// default file, and stops there with status 0.
TEST_F(Binary, FirstStartWritesTheDefaultFileOnly) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, slurp(kUsageFile));
  EXPECT_EQ(
      r.out,
      "\n⚠️ [提示] 未检测到参数及默认的 config.yaml，已自动生成。请修改配置或使用参数运行。\n");
  EXPECT_EQ(listTree(work_), std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(fs::file_size(work_ / "config.yaml"), 312u);
  struct stat st;
  ASSERT_EQ(::stat((work_ / "config.yaml").c_str(), &st), 0);
  // Both sides are masked with 022 so that the process umask cannot make a 0644 file fail the
  // check.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);

  // The same command again finds the file and starts a run.
  RunResult again = run({});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("▶ [1/6]"), std::string::npos) << again.out;
}

TEST_F(Binary, RunWithoutKubectlEndsAfterStageOne) {
  // "0x0c" is taken as hexadecimal, so the banner must show 12 as the actual concurrency.
  RunResult r = run({"-m", "deep", "-t", "0x0c"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prefix = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ";
  const std::string rule = prefix + "=========================================================\n";
  const std::string title = prefix + " 🚀 Pelorin \\(v1\\.1\\.3\\)\n";
  // Expected order: rule, title, mode line and rule; then title and rule again; then the context
  // (unknown, since no kubectl is found), the permission pre-check, stage 1/6, and the
  // no-matching-Pod ending. Every line carries the time prefix.
  std::regex head(
      rule + title + prefix + " 采集模式: deep \\| CPU核心数: \\d+ \\| 实际并发数: 12\n" + rule +
      title + rule + "[\\s\\S]*" + prefix + " 🎯 kubectl 上下文: \\(未知\\)\n" + prefix +
      " 🔐 权限预检 \\(kubectl auth can-i\\)\\.\\.\\.\n[\\s\\S]*" + prefix +
      "▶ \\[1/6\\] 🌐 解析集群拓扑、资源配额与精准过滤 Pod\\.\\.\\.\n" + "[\\s\\S]*" + prefix +
      "  └─ ⚠️ 未找到符合过滤条件的 Pod，任务结束。\n");
  EXPECT_TRUE(std::regex_match(r.out, head)) << r.out;

  // The missing config.yaml was written on the way; logs/ and output/ exist.
  EXPECT_EQ(fs::file_size(work_ / "config.yaml"), 312u);
  std::vector<std::string> tree = listTree(work_);
  // Six entries: config.yaml, logs, the log file, output, the report directory and its raw
  // directory. The sort puts them at indexes 0 to 5 in that order.
  ASSERT_EQ(tree.size(), 6u) << ::testing::PrintToString(tree);
  EXPECT_EQ(tree[1], "logs");
  EXPECT_TRUE(std::regex_match(tree[2], std::regex("logs/pelorin_\\d{8}_\\d{6}\\.log")));
  EXPECT_EQ(tree[3], "output");
  EXPECT_TRUE(std::regex_match(tree[4], std::regex("output/pelorin_report_\\d{8}_\\d{6}")));
  EXPECT_EQ(tree[5], tree[4] + "/raw");
  // The log file holds exactly what went to the console from the banner on.
  EXPECT_EQ(slurp(work_ / tree[2]), r.out);
  EXPECT_EQ(r.out.find("=="), 20u);
}

TEST_F(Binary, OutputDirectoryFlagAndDefaultThreads) {
  // -d moves both logs and the report under diag/x. A non-positive -t such as -3 falls back to
  // half the CPU count, at least 1: 8 CPUs give 4 and 1 CPU gives 1.
  RunResult r = run({"-d", "diag/x", "-t", "-3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(work_ / "diag" / "x" / "logs"));
  EXPECT_FALSE(fs::exists(work_ / "output"));
  EXPECT_FALSE(fs::exists(work_ / "logs"));
  int reports = 0;
  for (const auto& e : fs::directory_iterator(work_ / "diag" / "x"))
    if (e.path().filename().string().rfind("pelorin_report_", 0) == 0) {
      ++reports;
      EXPECT_TRUE(fs::is_directory(e.path() / "raw"));
    }
  EXPECT_EQ(reports, 1);
  int cpus = 0;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("CPU核心数: (\\d+) \\| 实际并发数: (\\d+)")));
  cpus = std::stoi(m[1]);
  EXPECT_EQ(std::stoi(m[2]), std::max(1, cpus / 2));
}

TEST_F(Binary, ExplicitlyNamedMissingFileIsFatal) {
  // "./config.yaml" is not the same string as the default name, so it counts as an explicitly
  // named file. Its absence is fatal: status 1, a timestamped error on stderr, and nothing is
  // created.
  RunResult r = run({"-c", "./config.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ❌ \\[错误\\] "
                                         "指定的配置文件不存在: \\./config\\.yaml\n")))
      << r.err;
  EXPECT_TRUE(listTree(work_).empty());

  // "-c config.yaml" is the default name: written, and the run goes on.
  RunResult named = run({"-c", "config.yaml"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(fs::file_size(work_ / "config.yaml"), 312u);
  EXPECT_TRUE(fs::exists(work_ / "logs"));
}

TEST_F(Binary, DefaultFileThatCannotBeWrittenIsOnlyAWarning) {
  // A dangling link counts as missing, and no file is written through it
  // (it would land wherever the link points).
  fs::create_symlink("elsewhere.yaml", work_ / "config.yaml");
  RunResult r = run({"-m", "auto"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(
      r.err.find(" ⚠️ [警告] 初始化默认配置文件失败: write file config.yaml: "
                 "Too many levels of symbolic links\n"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(work_ / "elsewhere.yaml"));
  EXPECT_NE(r.out.find("▶ [1/6]"), std::string::npos);
}

TEST_F(Binary, HostileConfigFileDoesNotStopTheRun) {
  // The 2 << 20 (2097152) byte line is longer than the per-line limit for config files. Scanning
  // fails with a warning, and the run still reaches stage 1.
  std::string text = "target_namespace: ok\n" + std::string(2 << 20, '\x01') + "\n";
  for (int i = 0; i < 256; ++i) text.push_back(static_cast<char>(i));
  std::ofstream(work_ / "bad.yaml", std::ios::binary) << text;
  RunResult r = run({"-c", "bad.yaml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("⚠️ [警告] 扫描配置文件失败 [bad.yaml]: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("▶ [1/6]"), std::string::npos);

  // A directory given to -c opens but cannot be scanned; this too is only a warning.
  RunResult dir = run({"-c", "."});
  EXPECT_EQ(dir.status, 0);
  EXPECT_NE(dir.err.find("扫描配置文件失败 [.]"), std::string::npos) << dir.err;
}

// Each refused value exits 2 before any output directory or kubectl call. stderr holds one line: a
// 20-character time prefix followed by the error.
TEST_F(Binary, RefusedConfigValueEndsTheRunBeforeAnyClusterCall) {
  pelorin::testing::FakeKubectl kubectl;
  lend(kubectl);
  struct Case {
    std::vector<std::string> args;
    std::string file, text, line;
  } cases[] = {
      {{"-c", "a.yaml"},
       "a.yaml",
       "fgc_danger: abc\n",
       "配置文件 a.yaml 第 1 行: fgc_danger 的值 \"abc\" 无效，应为大于 0 的整数"},
      {{"-c", "b.yaml", "-n", "shop"},
       "b.yaml",
       "# tuned\ntcp_wait_warn: 50.5\n",
       "配置文件 b.yaml 第 2 行: tcp_wait_warn 的值 \"50.5\" 无效，应为大于等于 0 的整数"},
      {{"-c", "c.yaml"},
       "c.yaml",
       "sample_interval: 3\r\nsample_count: -3\r\n",
       "配置文件 c.yaml 第 2 行: sample_count 的值 \"-3\" 无效，应为大于 0 的整数"},
      // No argument and a config.yaml that exists: read, and refused.
      {{},
       "config.yaml",
       std::string(kDefaultConfigText) + "node_cpu_danger_pct: 101\n",
       "配置文件 config.yaml 第 16 行: node_cpu_danger_pct 的值 \"101\" 无效，"
       "应为介于 0 到 100 之间的数"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    std::ofstream(work_ / c.file, std::ios::binary) << c.text;
    files.push_back(c.file);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    ASSERT_GE(r.err.size(), 20u) << c.line;
    EXPECT_TRUE(std::regex_match(r.err.substr(0, 20),
                                 std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ")))
        << r.err;
    EXPECT_EQ(r.err.substr(20), "❌ [错误] " + c.line + "\n");
  }
  // No case reached kubectl, and the work directory holds only the written config files: no logs
  // or output.
  EXPECT_EQ(kubectl.calls().size(), 0u) << ::testing::PrintToString(kubectl.callLines());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(listTree(work_), files) << "no log or report directory";

  // The same stand-in is reached once the value is fixed.
  std::ofstream(work_ / "a.yaml", std::ios::binary) << "fgc_danger: 2\n";
  RunResult fixed = run({"-c", "a.yaml"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  ASSERT_FALSE(kubectl.calls().empty());
  // The run's first contact names its context, before any listing; only
  // the start of its kubectl proxy (which this stand-in cannot be) comes before.
  std::vector<std::vector<std::string>> calls = kubectl.calls();
  ASSERT_GE(calls.size(), 2u);
  // The first call recorded is the proxy start. The second asks for the current context, before
  // any listing call.
  EXPECT_EQ(calls[0].at(0), "proxy");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"config", "current-context"}));
}

}  // namespace
}  // namespace pelorin
